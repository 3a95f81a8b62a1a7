// A contact's UID for address books: a name-based UUID (RFC 9562, version 5) made from the
// contact's names alone and the count of earlier contacts of the file with the same names. So a
// contact keeps its UID when other records are deleted, added or moved, when its phone, address
// or notes change, and when its file is converted to the new layout; only a change of its names,
// or of the contacts with equal names before it, changes it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contact_fields.h"

using Sha1Digest = std::array<std::uint8_t, 20>;

// The way a block goes into the hash: the plain code, or the processor's SHA extensions. Both
// give the same digest; the extensions only where fastestSha1Way() gives them, as a processor
// without them stops at their first instruction.
enum class Sha1Way { Plain, Extensions };
Sha1Way fastestSha1Way();

Sha1Digest sha1(std::string_view bytes, Sha1Way way = fastestSha1Way());

// Where each contact field is among fields of these names, in the order of ContactFieldNames; a
// contact field that is not among them has the number of names, and no bytes.
using ContactIndexes = std::array<std::size_t, ContactFieldNames.size()>;
ContactIndexes contactIndexes(std::span<const std::string_view> names);

// The contact fields of a record, by name, with their padding dropped.
struct ContactField {
  std::string_view Name;
  std::string_view Bytes;
};

using ContactNames = std::span<const std::string_view, UidNameFields>;

// The text of a contact's names that its count and its UID are made of: each name as its length,
// a colon, its bytes and a semicolon, so that no two different sets of names give the same text
// ("5:Smith;4:John;1:Q;"). It is made in the storage, which it lives in; made once for both.
std::string_view namesText(ContactNames names, std::string& storage);

// How many contacts of a file so far had each text of names: a table of open addressing, whose
// slots point into one store of the texts, so that a contact costs no allocation of its own and a
// lookup mostly one slot. A slot with no contacts is free.
struct NameSlot {
  std::uint64_t Hash = 0;
  std::size_t Offset = 0;  // of the text in Texts
  std::size_t Length = 0;
  std::int64_t Contacts = 0;
};
struct NameCounts {
  std::vector<NameSlot> Slots;  // a power of two of them, at most half of them taken
  std::size_t Taken = 0;
  std::string Texts;
};
// How many earlier contacts had these names; this contact is counted for the ones after it.
std::int64_t countEarlierNames(NameCounts& counts, std::string_view namesText);
// The same count, with no contact counted.
std::int64_t contactsNamed(const NameCounts& counts, std::string_view namesText);

// "urn:uuid:" and the UUID in its usual form, of the contact's names without their padding and
// the number of earlier contacts with the same names.
std::string contactUid(std::span<const ContactField> fields, std::int64_t earlierWithSameNames);
// The same of the text of the names, appended.
void appendContactUid(std::string& uid, std::string_view namesText, std::int64_t earlierWithSameNames);

// A UUID as the UIDs of this program have it: lower-case hexadecimal in its usual groups, of
// version 5 (name-based) and the variant of RFC 9562.
inline constexpr std::size_t ContactUuidLength = 36;
bool isContactUuid(std::string_view text);
