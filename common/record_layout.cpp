/*
 * Counts 176-byte records from a length and tests bytes for the 322-byte layout, gathering the
 * result in one NewLayoutTest across successive runs of records.
 */
#include "record_layout.h"

std::int64_t oldRecordCount(std::int64_t length) {
  std::int64_t whole = length / OldRecordLength, rest = length % OldRecordLength;
  // A part of exactly half a record, 88 bytes, rounds to the even count: 264 bytes give 2 records,
  // and so do 440.
  bool partCounts = rest > OldRecordLength / 2 || (rest == OldRecordLength / 2 && whole % 2 == 1);
  return whole + (partCounts ? 1 : 0);
}

bool isWholeNewRecords(std::int64_t length) { return length > 0 && length % NewRecordLength == 0; }

void testNewRecords(NewLayoutTest& test, std::string_view wholeRecords) {
  constexpr auto length = static_cast<std::size_t>(NewRecordLength);
  // A misfit in an earlier call also stops this one; a part record at the end is not looked at.
  for (std::size_t at = 0; at + length <= wholeRecords.size() && test.EveryRecordFits; at += length) {
    std::string_view record = wholeRecords.substr(at, length);
    for (BlankRun run : NewRecordBlankRuns) {
      std::string_view bytes =
          record.substr(static_cast<std::size_t>(run.Offset), static_cast<std::size_t>(run.Length));
      if (bytes.find_first_not_of(' ') != std::string_view::npos) test.EveryRecordFits = false;
    }
    if (!test.SomeByteNotBlank && record.find_first_not_of(' ') != std::string_view::npos) test.SomeByteNotBlank = true;
  }
}

// Blanks alone fit every blank run, so some other byte must be seen too.
bool isConversion(const NewLayoutTest& test) { return test.EveryRecordFits && test.SomeByteNotBlank; }
