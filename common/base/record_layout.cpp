/*
 * Judges which of the two record layouts a file holds and turns old records into new ones. Whole
 * records go through testNewRecords and a cut last one through testNewRecordPart; both gather into
 * one NewLayoutTest, which layoutVerdict weighs together with the file's length. The test rests on
 * convertRecord leaving blanks at the places in NewRecordBlankRuns, so the two must change
 * together.
 */
#include "record_layout.h"

#include <bit>
#include <cstring>
#include <string>

#include "text_helpers.h"

std::int64_t oldRecordCount(std::int64_t length) {
  std::int64_t whole = length / OldRecordLength, rest = length % OldRecordLength;
  // A rest of exactly 88 bytes goes to the even count: 264 bytes are 1.5 records and give 2, and
  // 440 bytes are 2.5 and also give 2.
  bool partCounts = rest > OldRecordLength / 2 || (rest == OldRecordLength / 2 && whole % 2 == 1);
  return whole + (partCounts ? 1 : 0);
}

bool isWholeNewRecords(std::int64_t length) { return length > 0 && length % NewRecordLength == 0; }

// Each flag only ever changes one way, so a file can be passed in several pieces; after the first
// misfit the remaining records are skipped.
void testNewRecords(NewLayoutTest& test, std::string_view wholeRecords) {
  constexpr auto length = static_cast<std::size_t>(NewRecordLength);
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

void testNewRecordPart(NewLayoutTest& test, std::string_view part) {
  for (BlankRun run : NewRecordBlankRuns) {
    auto offset = static_cast<std::size_t>(run.Offset);
    // Runs are in ascending offset order, so the first one past the end stops the loop. With 137
    // bytes, substr cuts the run at 135 to two bytes and the run at 141 ends the loop.
    if (offset >= part.size()) break;
    std::string_view bytes = part.substr(offset, static_cast<std::size_t>(run.Length));
    if (bytes.find_first_not_of(' ') != std::string_view::npos) test.EveryRecordFits = false;
  }
  if (part.find_first_not_of(' ') != std::string_view::npos) test.SomeByteNotBlank = true;
}

LayoutVerdict layoutVerdict(std::int64_t length, const NewLayoutTest& wholeFile) {
  if (!isWholeNewRecords(length) || !wholeFile.EveryRecordFits) return LayoutVerdict::Old;
  // Asked before the old length is tried, so a blank file is AllBlank even at a length that fits
  // both layouts.
  if (!wholeFile.SomeByteNotBlank) return LayoutVerdict::AllBlank;
  // The two lengths first meet at 28336 bytes, which is 161 old or 88 new records.
  if (length % OldRecordLength == 0) return LayoutVerdict::BothLengths;
  return LayoutVerdict::New;
}

void convertRecord(const OldRecord& old, const NewRecord& converted) {
  // The texts of the new fields that no old field fills, made once.
  static const std::string Of18 = repeatChar(18, " ");
  static const std::string Of46 = repeatChar(46, " ");
  assignField(converted.LastName, fieldText(old.LastName));
  assignField(converted.FirstName, fieldText(old.FirstName));
  assignField(converted.MiddleInitial, fieldText(old.MiddleInitial));
  assignField(converted.Street, fieldText(old.Street));
  assignField(converted.Town, fieldText(old.Town));
  // Same place and width as the old state; a blank would lose every contact's state.
  assignField(converted.Field6, fieldText(old.State));
  assignField(converted.Zip, fieldText(old.Zip));
  assignField(converted.Field8, "    ");
  // The old phone has 18 bytes and the new field 24; assignField blanks the other six, the run at
  // 135.
  assignField(converted.Phone, fieldText(old.Phone));
  assignField(converted.Field10, Of18);
  assignField(converted.Field11, Of18);
  assignField(converted.Field12, fieldText(old.Field10));
  assignField(converted.Notes, fieldText(old.Notes));
  assignField(converted.Field14, Of46);
  assignField(converted.Field15, Of46);
}

bool mayBeConversion(LayoutVerdict verdict) {
  return verdict == LayoutVerdict::New || verdict == LayoutVerdict::BothLengths;
}

namespace {
bool isPadding(char c) { return c == ' ' || c == '\0'; }
}  // namespace

// The bytes are looked at eight at a time from the end: a blank (0x20) and a zero byte are the
// bytes with no bit but 0x20.
std::string_view withoutPadding(std::string_view bytes) {
  constexpr std::uint64_t NotPaddingBits = 0xDFDFDFDFDFDFDFDF;
  std::size_t end = bytes.size();
  for (; end >= 8; end -= 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + end - 8, 8);
    if (std::uint64_t kept = word & NotPaddingBits) {
      // The byte last in the file is the word's highest on a little-endian processor.
      int paddingBits = std::endian::native == std::endian::little ? std::countl_zero(kept) : std::countr_zero(kept);
      // The division keeps whole padding bytes only: for "Smith" and three blanks on a
      // little-endian processor, 25 zero bits lead, 25 / 8 is 3, and five bytes stay.
      return bytes.substr(0, end - static_cast<std::size_t>(paddingBits / 8));
    }
  }
  while (end > 0 && isPadding(bytes[end - 1])) --end;
  return bytes.substr(0, end);
}

bool isAllPadding(std::string_view bytes) {
  for (char c : bytes) {
    if (!isPadding(c)) return false;
  }
  return true;
}
