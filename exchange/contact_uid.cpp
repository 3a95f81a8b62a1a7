#include "contact_uid.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <vector>

#include "byte_words.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// The namespace of MARMOT contacts: a UUID of its own, made once at random, so that no other
// system's names give the same UUIDs.
constexpr std::array<std::uint8_t, 16> ContactNamespace{0x6b, 0x1f, 0x3c, 0x52, 0x9e, 0x04, 0x4d, 0x8a,
                                                        0xa1, 0x77, 0x2c, 0x5e, 0x90, 0xd3, 0x46, 0xb8};

// FIPS 180-4: one block of 64 bytes into the hash.
void hashBlock(std::uint32_t h[5], const std::uint8_t* block) {
  std::uint32_t w[80];
  for (std::size_t i = 0; i < 16; ++i) {
    w[i] = std::uint32_t{block[i * 4]} << 24 | std::uint32_t{block[i * 4 + 1]} << 16 |
           std::uint32_t{block[i * 4 + 2]} << 8 | std::uint32_t{block[i * 4 + 3]};
  }
  for (std::size_t i = 16; i < 80; ++i) w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  auto round = [&](std::uint32_t f, std::uint32_t k, std::uint32_t word) {
    std::uint32_t next = std::rotl(a, 5) + f + e + k + word;
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = next;
  };
  for (std::size_t i = 0; i < 20; ++i) round((b & c) | (~b & d), 0x5A827999, w[i]);
  for (std::size_t i = 20; i < 40; ++i) round(b ^ c ^ d, 0x6ED9EBA1, w[i]);
  for (std::size_t i = 40; i < 60; ++i) round((b & c) | (b & d) | (c & d), 0x8F1BBCDC, w[i]);
  for (std::size_t i = 60; i < 80; ++i) round(b ^ c ^ d, 0xCA62C1D6, w[i]);
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

#if defined(__x86_64__)
// The same block through the processor's SHA extensions, four rounds an instruction: the words of
// the message schedule four at a time in Message, the fifth state word in the top lane of E.
template <int Function>
__attribute__((target("sha,ssse3,sse4.1"))) inline void fourRounds(int group, __m128i& abcd, __m128i (&e)[2],
                                                                   __m128i (&message)[4]) {
  __m128i& current = e[group % 2];
  current = group == 0 ? _mm_add_epi32(current, message[0]) : _mm_sha1nexte_epu32(current, message[group % 4]);
  e[(group + 1) % 2] = abcd;
  if (group >= 3 && group <= 18)
    message[(group + 1) % 4] = _mm_sha1msg2_epu32(message[(group + 1) % 4], message[group % 4]);
  abcd = _mm_sha1rnds4_epu32(abcd, current, Function);
  if (group >= 1 && group <= 16)
    message[(group + 3) % 4] = _mm_sha1msg1_epu32(message[(group + 3) % 4], message[group % 4]);
  if (group >= 2 && group <= 17) message[(group + 2) % 4] = _mm_xor_si128(message[(group + 2) % 4], message[group % 4]);
}

__attribute__((target("sha,ssse3,sse4.1"))) void hashBlockWithExtensions(std::uint32_t h[5],
                                                                         const std::uint8_t* block) {
  const __m128i bigEndian = _mm_set_epi64x(0x0001020304050607, 0x08090a0b0c0d0e0f);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e[2] = {_mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0), _mm_setzero_si128()};
  const __m128i abcdBefore = abcd, eBefore = e[0];
  __m128i message[4];
  for (int i = 0; i < 4; ++i) {
    message[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), bigEndian);
  }
  // Unrolled, so that every index is known and the message words stay in registers.
#pragma GCC unroll 5
  for (int group = 0; group < 5; ++group) fourRounds<0>(group, abcd, e, message);
#pragma GCC unroll 5
  for (int group = 5; group < 10; ++group) fourRounds<1>(group, abcd, e, message);
#pragma GCC unroll 5
  for (int group = 10; group < 15; ++group) fourRounds<2>(group, abcd, e, message);
#pragma GCC unroll 5
  for (int group = 15; group < 20; ++group) fourRounds<3>(group, abcd, e, message);
  e[0] = _mm_sha1nexte_epu32(e[0], eBefore);
  abcd = _mm_add_epi32(abcd, abcdBefore);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e[0], 3));
}
#endif

void hashBlockOf(std::uint32_t h[5], const std::uint8_t* block, Sha1Way way) {
#if defined(__x86_64__)
  if (way == Sha1Way::Extensions) return hashBlockWithExtensions(h, block);
#endif
  (void)way;
  hashBlock(h, block);
}

// The decimal digits of a number, written at out; a number has at most 20 characters.
constexpr std::size_t NumberLength = 20;
char* putNumber(char* out, std::int64_t number) { return std::to_chars(out, out + NumberLength, number).ptr; }

}  // namespace

Sha1Way fastestSha1Way() {
#if defined(__x86_64__)
  // CPUID: SSSE3 and SSE4.1 in leaf 1 (ECX bits 9 and 19), the SHA extensions in leaf 7 (EBX bit 29).
  static const Sha1Way way = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & (1u << 9)) == 0 || (c & (1u << 19)) == 0) return Sha1Way::Plain;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || (b & (1u << 29)) == 0) return Sha1Way::Plain;
    return Sha1Way::Extensions;
  }();
  return way;
#else
  return Sha1Way::Plain;
#endif
}

namespace {
// The last part of a message, fewer than 64 bytes at the start of tail, with its padding: 0x80,
// zero bytes up to 8 bytes before a block's end, then the length of the whole message in bits.
// The tail has room for the 64 bytes more that the padding may take.
void hashLastPart(std::uint32_t h[5], std::uint8_t* tail, std::size_t rest, std::uint64_t messageLength, Sha1Way way) {
  tail[rest] = 0x80;
  const std::size_t tailLength = rest + 1 + 8 <= 64 ? 64 : 128;
  std::memset(tail + rest + 1, 0, tailLength - 8 - (rest + 1));
  const std::uint64_t bits = messageLength * 8;
  for (std::size_t i = 0; i < 8; ++i) tail[tailLength - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  for (std::size_t at = 0; at < tailLength; at += 64) hashBlockOf(h, tail + at, way);
}

constexpr std::uint32_t Sha1Start[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

Sha1Digest digestOf(const std::uint32_t h[5]) {
  Sha1Digest digest{};
  for (std::size_t i = 0; i < 20; ++i) digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}
}  // namespace

// FIPS 180-4.
Sha1Digest sha1(std::string_view bytes, Sha1Way way) {
  std::uint32_t h[5] = {Sha1Start[0], Sha1Start[1], Sha1Start[2], Sha1Start[3], Sha1Start[4]};
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t whole = bytes.size() / 64 * 64;
  for (std::size_t at = 0; at < whole; at += 64) hashBlockOf(h, data + at, way);
  std::uint8_t tail[128];
  const std::size_t rest = bytes.size() - whole;
  std::memcpy(tail, data + whole, rest);
  hashLastPart(h, tail, rest, bytes.size(), way);
  return digestOf(h);
}

namespace {
// Makes the buffer at least that long; it keeps its length from one contact to the next.
char* roomFor(std::string& buffer, std::size_t length) {
  if (buffer.size() < length) buffer.resize(length);
  return buffer.data();
}
}  // namespace

std::string_view namesText(ContactNames names, std::string& storage) {
  std::size_t most = 0;
  for (std::string_view bytes : names) most += NumberLength + bytes.size() + 2;
  char* const start = roomFor(storage, most);
  char* out = start;
  for (std::string_view bytes : names) {
    out = putNumber(out, static_cast<std::int64_t>(bytes.size()));
    *out++ = ':';
    // An empty name may have no bytes to point at, which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    out += bytes.size();
    *out++ = ';';
  }
  return std::string_view(start, static_cast<std::size_t>(out - start));
}

namespace {
// A hash of the text eight bytes at a time, each word mixed in by a multiplication, and the
// result mixed once more so that its low bits, which pick the slot, depend on every byte.
std::uint64_t hashOfText(std::string_view text) {
  constexpr std::uint64_t Mix = 0x9E3779B97F4A7C15;
  std::uint64_t hash = text.size() * Mix;
  std::size_t at = 0;
  for (; at + WordBytes <= text.size(); at += WordBytes) hash = (hash ^ loadWord(text.data() + at)) * Mix;
  std::uint64_t last = 0;
  std::memcpy(&last, text.data() + at, text.size() - at);
  hash = (hash ^ last) * Mix;
  hash ^= hash >> 29;
  hash *= 0xBF58476D1CE4E5B9;
  return hash ^ hash >> 32;
}

// The slot of the text, or the free slot where it goes.
std::size_t slotIndex(const NameCounts& counts, std::string_view text, std::uint64_t hash) {
  const std::size_t mask = counts.Slots.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const NameSlot& slot = counts.Slots[at];
    if (slot.Contacts == 0) return at;
    if (slot.Hash == hash && std::string_view(counts.Texts).substr(slot.Offset, slot.Length) == text) return at;
  }
}

NameSlot& slotOf(NameCounts& counts, std::string_view text, std::uint64_t hash) {
  return counts.Slots[slotIndex(counts, text, hash)];
}

// Twice the slots, each taken one moved to where it goes among them.
void growSlots(NameCounts& counts) {
  std::vector<NameSlot> old = std::move(counts.Slots);
  counts.Slots.assign(old.empty() ? 1024 : old.size() * 2, NameSlot{});
  const std::size_t mask = counts.Slots.size() - 1;
  for (const NameSlot& slot : old) {
    if (slot.Contacts == 0) continue;
    std::size_t at = slot.Hash & mask;
    while (counts.Slots[at].Contacts != 0) at = (at + 1) & mask;
    counts.Slots[at] = slot;
  }
}
}  // namespace

std::int64_t countEarlierNames(NameCounts& counts, std::string_view namesText) {
  if ((counts.Taken + 1) * 2 > counts.Slots.size()) growSlots(counts);
  const std::uint64_t hash = hashOfText(namesText);
  NameSlot& slot = slotOf(counts, namesText, hash);
  if (slot.Contacts == 0) {
    slot = {hash, counts.Texts.size(), namesText.size(), 0};
    counts.Texts.append(namesText);
    ++counts.Taken;
  }
  return slot.Contacts++;
}

std::int64_t contactsNamed(const NameCounts& counts, std::string_view namesText) {
  if (counts.Slots.empty()) return 0;
  return counts.Slots[slotIndex(counts, namesText, hashOfText(namesText))].Contacts;
}

namespace {
// The two hexadecimal digits of each byte, as the UUID's text has them.
constexpr std::array<std::array<char, 2>, 256> HexPairs = [] {
  constexpr char Digits[] = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t byte = 0; byte < 256; ++byte) pairs[byte] = {Digits[byte >> 4], Digits[byte & 0xF]};
  return pairs;
}();
}  // namespace

void appendContactUid(std::string& uid, std::string_view namesText, std::int64_t earlierWithSameNames) {
  // The name: the contact's names, then the count of earlier contacts with the same names, so
  // that two contacts of equal names get different UIDs. It is made where it is hashed, with room
  // for its padding, so that most names go into the hash as one block and no byte is copied
  // twice; the buffer is kept from one UID to the next.
  static thread_local std::string name;
  const std::size_t most = ContactNamespace.size() + namesText.size() + NumberLength;
  auto* start = reinterpret_cast<std::uint8_t*>(roomFor(name, most + 128));
  std::memcpy(start, ContactNamespace.data(), ContactNamespace.size());
  std::memcpy(start + ContactNamespace.size(), namesText.data(), namesText.size());
  char* text = reinterpret_cast<char*>(start + ContactNamespace.size() + namesText.size());
  const auto length = static_cast<std::size_t>(putNumber(text, earlierWithSameNames) - reinterpret_cast<char*>(start));
  std::uint32_t h[5] = {Sha1Start[0], Sha1Start[1], Sha1Start[2], Sha1Start[3], Sha1Start[4]};
  const Sha1Way way = fastestSha1Way();
  const std::size_t whole = length / 64 * 64;
  for (std::size_t at = 0; at < whole; at += 64) hashBlockOf(h, start + at, way);
  hashLastPart(h, start + whole, length - whole, length, way);
  // The UUID is the first 16 bytes of the digest, the first four words of the hash, with the
  // version in the top four bits of byte 6 and the variant in the top two bits of byte 8.
  h[1] = (h[1] & 0xFFFF0FFF) | 0x00005000;  // version 5
  h[2] = (h[2] & 0x3FFFFFFF) | 0x80000000;  // the variant of RFC 9562
  // Where the two digits of each byte go, past "urn:uuid:" and the hyphens.
  constexpr std::uint8_t DigitsAt[16] = {9, 11, 13, 15, 18, 20, 23, 25, 28, 30, 33, 35, 37, 39, 41, 43};
  char form[] = "urn:uuid:xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  for (std::size_t i = 0; i < 16; ++i) {
    const auto byte = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    std::memcpy(form + DigitsAt[i], HexPairs[byte].data(), 2);
  }
  uid.append(form, sizeof form - 1);
}

ContactIndexes contactIndexes(std::span<const std::string_view> names) {
  ContactIndexes indexes;
  for (std::size_t c = 0; c < ContactFieldNames.size(); ++c) {
    indexes[c] = static_cast<std::size_t>(std::find(names.begin(), names.end(), ContactFieldNames[c]) - names.begin());
  }
  return indexes;
}

std::string contactUid(std::span<const ContactField> fields, std::int64_t earlierWithSameNames) {
  std::vector<std::string_view> fieldNames;
  for (const ContactField& field : fields) fieldNames.push_back(field.Name);
  ContactIndexes indexes = contactIndexes(fieldNames);
  std::array<std::string_view, UidNameFields> names;
  for (std::size_t c = 0; c < UidNameFields; ++c) {
    if (indexes[c] < fields.size()) names[c] = fields[indexes[c]].Bytes;
  }
  std::string uid, storage;
  appendContactUid(uid, namesText(names, storage), earlierWithSameNames);
  return uid;
}

bool isContactUuid(std::string_view text) {
  if (text.size() != ContactUuidLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return text[14] == '5' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}
