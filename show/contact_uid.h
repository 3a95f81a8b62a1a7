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

// The way a block goes into the hash: the plain code, or the processor's SHA extensions. Both
// give the same digest; the extensions only where fastestSha1Way() gives them, as a processor
// without them stops at their first instruction.
enum class Sha1Way { Plain, Extensions };
Sha1Way fastestSha1Way();

Sha1Digest sha1(std::string_view bytes, Sha1Way way = fastestSha1Way());

// The fields that make a contact, in the order the UID takes them; the layouts' unnamed fields
// are not among them. A vCard is made of the same fields.
inline constexpr std::array<std::string_view, 9> ContactFieldNames{
    "last_name", "first_name", "middle_initial", "street", "town", "state", "zip", "phone", "notes"};

// Where each contact field is among fields of these names, in the order of ContactFieldNames; a
// contact field that is not among them has the number of names, and no bytes.
using ContactIndexes = std::array<std::size_t, ContactFieldNames.size()>;
ContactIndexes contactIndexes(std::span<const std::string_view> names);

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
