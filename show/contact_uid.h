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
Sha1Digest sha1(std::string_view bytes);

// The contact fields of a record, by name, with their padding dropped.
struct ContactField {
  std::string_view Name;
  std::string_view Bytes;
};

// "urn:uuid:" and the UUID in its usual form.
std::string contactUid(std::int64_t recordNumber, std::span<const ContactField> fields);
