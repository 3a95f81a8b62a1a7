// The record layouts' arithmetic: how many old records a length holds, and what new records say
// about whether a file is already a conversion.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "record_layout.h"

namespace {

TEST(OldRecordCount, APartRecordCountsWhenMoreThanHalfAndAHalfRoundsToTheEvenCount) {
  struct Case {
    std::int64_t Length;
    std::int64_t Count;
  };
  // clang-format off
  const Case cases[] = {
      {0, 0},
      {87, 0}, {88, 0}, {89, 1},                     // no whole record: a half rounds to 0
      {176, 1}, {176 + 87, 1}, {176 + 88, 2}, {176 + 89, 2},
      {352, 2}, {352 + 87, 2}, {352 + 88, 2}, {352 + 89, 3},
      {176 * 499 + 88, 500}, {176 * 500 + 88, 500}, {176 * 500 + 175, 501},
      {176 * (std::int64_t{1} << 33) + 88, std::int64_t{1} << 33},  // beyond 32 bits
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(oldRecordCount(c.Length), c.Count) << "length " << c.Length;
}

TEST(NewRecordLength, OnlyWholeRecordsAndAtLeastOne) {
  for (std::int64_t length : {322, 644, 322 * 500}) EXPECT_TRUE(isWholeNewRecords(length)) << length;
  for (std::int64_t length : {0, 1, 176, 321, 323, 643, 176 * 322 + 1})
    EXPECT_FALSE(isWholeNewRecords(length)) << length;
  EXPECT_TRUE(isWholeNewRecords(std::int64_t{322} << 32));
}

// A record as a conversion writes it: every byte set, but blanks at 113..116, 135..188 and
// 230..321, so that each byte on either side of a blank run is not blank.
std::string convertedRecord(char fill = 'x') {
  std::string record(NewRecordLength, fill);
  for (auto [first, last] : {std::pair{113, 116}, std::pair{135, 188}, std::pair{230, 321}}) {
    for (int at = first; at <= last; ++at) record[static_cast<std::size_t>(at)] = ' ';
  }
  return record;
}

std::string with(std::string record, int at, char byte) {
  record[static_cast<std::size_t>(at)] = byte;
  return record;
}

struct FileCase {
  std::string Title;
  std::vector<std::string> Records;
  LayoutVerdict Verdict;
};

TEST(NewLayoutTest, AFileIsAConversionWhenEveryRecordIsBlankWhereAConversionWritesBlanks) {
  const std::string blank(NewRecordLength, ' ');
  using enum LayoutVerdict;
  std::vector<FileCase> cases = {
      {"one converted record", {convertedRecord()}, New},
      {"converted records and a blank one", {blank, convertedRecord('a'), blank, convertedRecord('b')}, New},
      {"blank throughout", {blank, blank, blank}, AllBlank},
      {"zero bytes throughout", {std::string(NewRecordLength, '\0')}, Old},
      {"a later record that does not fit",
       {convertedRecord(), convertedRecord(), with(convertedRecord(), 230, 'y')},
       Old},
      {"a first record that does not fit", {with(blank, 321, 'y'), convertedRecord(), blank}, Old},
      {"88 converted records, also 161 old ones", std::vector<std::string>(88, convertedRecord()), BothLengths},
  };
  // Each end of each blank run is looked at.
  for (int at : {113, 116, 135, 140, 141, 188, 230, 321}) {
    cases.push_back({"a byte at " + std::to_string(at), {with(convertedRecord(), at, 'y')}, Old});
  }
  cases.push_back({"a zero byte at 113", {with(convertedRecord(), 113, '\0')}, Old});

  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.Title);
    std::string file;
    for (const std::string& record : c.Records) file += record;
    NewLayoutTest atOnce;
    testNewRecords(atOnce, file);
    EXPECT_EQ(layoutVerdict(static_cast<std::int64_t>(file.size()), atOnce), c.Verdict);

    // Read in parts, a record at a time, the file gives the same answer.
    NewLayoutTest inParts;
    for (const std::string& record : c.Records) testNewRecords(inParts, record);
    EXPECT_EQ(layoutVerdict(static_cast<std::int64_t>(file.size()), inParts), c.Verdict);
    EXPECT_EQ(inParts.EveryRecordFits, atOnce.EveryRecordFits);
  }
}

}  // namespace

// A field's padding is its trailing blanks and zero bytes, however the two mix and wherever the
// field's last other byte is; the bytes before it stay, padding bytes among them. Bytes that share
// bits with a blank (0x80, 0xA0, 0xDF, 0xE0) are no padding.
TEST(FieldPadding, IsTheTrailingBlanksAndZeroBytes) {
  const char lastBytes[] = {'a', '\x01', '\x80', '\xA0', '\xDF', '\xE0', '\xFF', '!'};
  const std::string paddings[] = {" ", std::string(1, '\0'), std::string(" \0", 2)};
  for (std::size_t length = 0; length <= 40; ++length) {
    for (const std::string& padding : paddings) {
      std::string field(length, ' ');
      for (std::size_t i = 0; i < length; ++i) field[i] = padding[i % padding.size()];
      EXPECT_EQ(withoutPadding(field), "") << length;
      EXPECT_TRUE(isAllPadding(field)) << length;
      for (std::size_t last = 0; last < length; ++last) {
        for (char lastByte : lastBytes) {
          std::string kept = field;
          kept[last] = lastByte;
          if (last > 0) kept[0] = 'x';
          EXPECT_EQ(withoutPadding(kept), kept.substr(0, last + 1)) << length << " bytes, the last kept at " << last;
          EXPECT_FALSE(isAllPadding(kept));
          if (testing::Test::HasFailure()) return;
        }
      }
    }
  }
}
