// The two record layouts of a MARMOT data file, the one place that knows their fields and widths.
// Fields are runs of bytes back to back, with no length, terminator or separator.
#pragma once

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

#include "field_view.h"

// The 176-byte record with 11 fields.
inline constexpr std::array<std::int16_t, 11> OldRecordWidths{30, 30, 1, 30, 15, 2, 5, 4, 18, 1, 40};
inline constexpr std::int16_t OldRecordLength = 176;

// The 322-byte record with 15 fields.
inline constexpr std::array<std::int16_t, 15> NewRecordWidths{30, 30, 1, 30, 15, 2, 5, 4, 24, 24, 24, 1, 40, 46, 46};
inline constexpr std::int16_t NewRecordLength = 322;

static_assert(std::accumulate(OldRecordWidths.begin(), OldRecordWidths.end(), 0) == OldRecordLength);
static_assert(std::accumulate(NewRecordWidths.begin(), NewRecordWidths.end(), 0) == NewRecordLength);

struct OldRecord {
  FieldView LastName, FirstName, MiddleInitial, Street, Town, State, Zip, Field8, Phone, Field10, Notes;
};

struct NewRecord {
  FieldView LastName, FirstName, MiddleInitial, Street, Town, Field6, Zip, Field8, Phone, Field10, Field11, Field12,
      Notes, Field14, Field15;
};

// The named fields of views laid in field order with the widths above.
inline OldRecord oldRecordFields(const std::vector<FieldView>& v) {
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]};
}

inline NewRecord newRecordFields(const std::vector<FieldView>& v) {
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14]};
}
