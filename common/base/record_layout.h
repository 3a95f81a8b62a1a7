// The two record layouts of a MARMOT data file, the one place that knows their fields and widths.
// Fields are runs of bytes back to back, with no length, terminator or separator.
#pragma once

#include <array>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <vector>

#include "field_view.h"

// The 176-byte record with 11 fields.
inline constexpr std::array<std::int16_t, 11> OldRecordWidths{30, 30, 1, 30, 15, 2, 5, 4, 18, 1, 40};
inline constexpr std::int16_t OldRecordLength = 176;

// The 322-byte record with 15 fields.
inline constexpr std::array<std::int16_t, 15> NewRecordWidths{30, 30, 1, 30, 15, 2, 5, 4, 24, 24, 24, 1, 40, 46, 46};
inline constexpr std::int16_t NewRecordLength = 322;

// The fields' names as programs outside the system show them. The new layout's field 6 carries
// the state, and is named so.
inline constexpr std::array<std::string_view, 11> OldRecordFieldNames{
    "last_name", "first_name", "middle_initial", "street",  "town", "state",
    "zip",       "field8",     "phone",          "field10", "notes"};
inline constexpr std::array<std::string_view, 15> NewRecordFieldNames{
    "last_name", "first_name", "middle_initial", "street",  "town",  "state",   "zip",    "field8",
    "phone",     "field10",    "field11",        "field12", "notes", "field14", "field15"};

// The bytes of a new record that a conversion fills with blanks: field 8, the end of the wider
// phone field, fields 10 and 11, and fields 14 and 15.
struct BlankRun {
  std::int16_t Offset;
  std::int16_t Length;
};
inline constexpr std::array<BlankRun, 4> NewRecordBlankRuns{{{113, 4}, {135, 6}, {141, 48}, {230, 92}}};

// The number of records of a file of old records: its length divided by 176, rounded, a half
// record to the even count. A conversion reads a last part record with zero bytes for the rest.
std::int64_t oldRecordCount(std::int64_t length);

// Whether a length is whole records of the new layout, at least one.
bool isWholeNewRecords(std::int64_t length);

// What whole new records read so far say about a file: a conversion writes blanks at the same
// places of every record, and a file that is blank throughout says nothing.
struct NewLayoutTest {
  bool EveryRecordFits = true;  // every record blank wherever a conversion writes blanks
  bool SomeByteNotBlank = false;
};
void testNewRecords(NewLayoutTest& test, std::string_view wholeRecords);
// The same for the first bytes of a record, as a run cut short leaves the last one.
void testNewRecordPart(NewLayoutTest& test, std::string_view part);
// What a whole file's bytes say of its layout, the one answer that the conversion's refusal and
// every look at a file's layout share: old records, records of the new layout as a conversion
// writes them, such records that are also whole old records (which only the user can tell),
// or blanks throughout (no contact in either reading, and converted as old records).
enum class LayoutVerdict { Old, New, BothLengths, AllBlank };
LayoutVerdict layoutVerdict(std::int64_t length, const NewLayoutTest& wholeFile);
// Whether a file of that verdict may be a conversion already, which a conversion refuses.
bool mayBeConversion(LayoutVerdict verdict);

// Trailing blanks and zero bytes are the padding of a fixed-width field; the bytes before the last
// other byte are the field's own, blanks and zero bytes among them.
std::string_view withoutPadding(std::string_view field);
// Whether the bytes are nothing but blanks and zero bytes: a record of padding alone is no contact.
bool isAllPadding(std::string_view bytes);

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

// The conversion of one record, the one that newfmt writes: every one of the 322 bytes of the new
// record is assigned, so nothing of an earlier record survives in it. Old field8 is not carried.
void convertRecord(const OldRecord& old, const NewRecord& converted);
