// A contact's UID for address books: a name-based UUID (RFC 9562, version 5) made from the
// record's number and its contact fields, so that the same file gives the same UIDs in every
// run, two equal records at different numbers get different ones, and a contact keeps its UID
// when its file is converted to the new layout.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

using Sha1Digest = std::array<std::uint8_t, 20>;

bool haveSha1Extensions();

// SHA-1 over bytes given in pieces: no copy of the whole message is made.
struct Sha1State {
  std::uint32_t H[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::uint8_t Block[64] = {};
  std::size_t Held = 0;      // bytes of Block waiting for the rest of their block
  std::uint64_t Length = 0;  // bytes given so far
  // Through the processor's SHA extensions where it has them; the same digest either way.
  bool UseExtensions = haveSha1Extensions();
};
void addToSha1(Sha1State& state, std::string_view bytes);
Sha1Digest sha1Digest(Sha1State& state);
Sha1Digest sha1(std::string_view bytes);

// The fields that make a contact, in the order the UID takes them; the layouts' unnamed fields
// are not among them. A vCard is made of the same fields.
inline constexpr std::array<std::string_view, 9> ContactFieldNames{
    "last_name", "first_name", "middle_initial", "street", "town", "state", "zip", "phone", "notes"};

// The contact fields of a record, by name, with their padding dropped.
struct ContactField {
  std::string_view Name;
  std::string_view Bytes;
};

// "urn:uuid:" and the UUID in its usual form.
std::string contactUid(std::int64_t recordNumber, std::span<const ContactField> fields);
// The same, appended, from the bytes of the contact fields in the order of ContactFieldNames.
void appendContactUid(std::string& uid, std::int64_t recordNumber,
                      std::span<const std::string_view, ContactFieldNames.size()> contactBytes);
