// The fields that make a contact, the one table that the writers, the UID and the readers use.
// Their names are those of the record layouts' fields; the unnamed fields (field8 and the like)
// are not among them, and travel under a property or column of their own name.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "record_layout.h"

// Its names first, as a UID is made of them.
inline constexpr std::array<std::string_view, 9> ContactFieldNames{
    "last_name", "first_name", "middle_initial", "street", "town", "state", "zip", "phone", "notes"};

// Where each one is in that table.
enum ContactFieldIndex : std::size_t {
  ContactLastName,
  ContactFirstName,
  ContactMiddleInitial,
  ContactStreet,
  ContactTown,
  ContactState,
  ContactZip,
  ContactPhone,
  ContactNotes,
};

// The names that make a UID: the first three contact fields (last name, first name, middle
// initial), which are the first three fields of both layouts.
inline constexpr std::size_t UidNameFields = 3;

namespace contact_fields_detail {
template <std::size_t Count>
constexpr bool inLayout(const std::array<std::string_view, Count>& layout) {
  return std::all_of(ContactFieldNames.begin(), ContactFieldNames.end(), [&](std::string_view name) {
    return std::find(layout.begin(), layout.end(), name) != layout.end();
  });
}
template <std::size_t Count>
constexpr bool namesFirst(const std::array<std::string_view, Count>& layout) {
  return std::equal(ContactFieldNames.begin(), ContactFieldNames.begin() + UidNameFields, layout.begin());
}
}  // namespace contact_fields_detail

static_assert(contact_fields_detail::inLayout(OldRecordFieldNames) &&
                  contact_fields_detail::inLayout(NewRecordFieldNames),
              "every contact field is a field of both layouts");
static_assert(contact_fields_detail::namesFirst(OldRecordFieldNames) &&
                  contact_fields_detail::namesFirst(NewRecordFieldNames),
              "the names are the first fields of both layouts");
