#include "contact_uid.h"

#include <bit>

namespace {

// The namespace of MARMOT contacts: a UUID of its own, made once at random, so that no other
// system's names give the same UUIDs.
constexpr std::array<std::uint8_t, 16> ContactNamespace{0x6b, 0x1f, 0x3c, 0x52, 0x9e, 0x04, 0x4d, 0x8a,
                                                        0xa1, 0x77, 0x2c, 0x5e, 0x90, 0xd3, 0x46, 0xb8};

// The fields that make a contact, in this order; the layouts' unnamed fields are not among them.
constexpr std::string_view ContactFieldNames[] = {"last_name", "first_name", "middle_initial", "street", "town",
                                                  "state",     "zip",        "phone",          "notes"};

}  // namespace

// FIPS 180-4.
Sha1Digest sha1(std::string_view bytes) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string message(bytes);
  std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  message += static_cast<char>(0x80);
  while (message.size() % 64 != 56) message += '\0';
  for (int shift = 56; shift >= 0; shift -= 8) message += static_cast<char>((bits >> shift) & 0xFF);
  for (std::size_t block = 0; block < message.size(); block += 64) {
    std::uint32_t w[80];
    for (std::size_t i = 0; i < 16; ++i) {
      w[i] = 0;
      for (std::size_t j = 0; j < 4; ++j) w[i] = w[i] << 8 | static_cast<unsigned char>(message[block + i * 4 + j]);
    }
    for (std::size_t i = 16; i < 80; ++i) w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (std::size_t i = 0; i < 80; ++i) {
      std::uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      std::uint32_t next = std::rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = std::rotl(b, 30);
      b = a;
      a = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  Sha1Digest digest{};
  for (std::size_t i = 0; i < 20; ++i) digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

std::string contactUid(std::int64_t recordNumber, std::span<const ContactField> fields) {
  // The name: the record's number, then each contact field as its length and its bytes, so that
  // no two different records give the same name.
  std::string name(ContactNamespace.begin(), ContactNamespace.end());
  name += std::to_string(recordNumber);
  for (std::string_view wanted : ContactFieldNames) {
    std::string_view bytes;
    for (const ContactField& field : fields) {
      if (field.Name == wanted) bytes = field.Bytes;
    }
    name += ';';
    name += std::to_string(bytes.size());
    name += ':';
    name += bytes;
  }
  Sha1Digest digest = sha1(name);
  digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x50);  // version 5
  digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);  // the variant of RFC 9562
  constexpr char Digits[] = "0123456789abcdef";
  std::string uid = "urn:uuid:";
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) uid += '-';
    uid += Digits[digest[i] >> 4];
    uid += Digits[digest[i] & 0xF];
  }
  return uid;
}
