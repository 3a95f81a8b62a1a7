// The name tables and the composition of test records.

#include <gtest/gtest.h>

#include "composition.h"
#include "text_helpers.h"
#include "whole_number.h"

namespace {

// Checks the word tables and the records composed from them, down to how many random values are
// taken. The first tests look at the loaded entries, the built-in text and the digit groups on
// their own. The record tests go through Generator, whose tables and random source carry over from
// one nextRecord call to the next, so the expected records hold only in that order. Comparing
// source states shows how many values were drawn, which the text of the records alone would not.
TEST(NameTables, LoadInTextOrder) {
  NameTables tables = loadNameTables();
  EXPECT_EQ(nameEntry(tables, NameTable::Surnames, 1), "Jackson");
  // The same word stands at 1 and at 12; a loader that dropped duplicates would shift the later
  // entries.
  EXPECT_EQ(nameEntry(tables, NameTable::Surnames, 12), "Jackson");
  EXPECT_EQ(nameEntry(tables, NameTable::Surnames, 20), "Washington");
  EXPECT_EQ(nameEntry(tables, NameTable::GivenNames, 20), "Homer");
  EXPECT_EQ(nameEntry(tables, NameTable::Streets, 13), "Elm");
  EXPECT_EQ(nameEntry(tables, NameTable::Towns, 16), "Homer");
  EXPECT_EQ(nameEntry(tables, NameTable::Towns, 20), "Vicksburg");
  for (const auto& table : tables.Entries) {
    for (const std::string& word : table) {
      // An entry left empty fails here, whichever table it is in.
      EXPECT_GE(word.size(), 3u);
      EXPECT_LE(word.size(), 11u);
    }
  }
}

TEST(NameTables, TheBuiltInListIsEightLinesEndingInCarriageReturnsAndTheEndMark) {
  EXPECT_EQ(BuiltInList.find('\n'), std::string_view::npos);
  EXPECT_EQ(std::count(BuiltInList.begin(), BuiltInList.end(), '\r'), 8);
  EXPECT_TRUE(BuiltInList.ends_with("Vicksburg\r\x1A"));
  // Each line has one word more than it has commas, so 72 commas over 8 lines make 80 words.
  EXPECT_EQ(std::count(BuiltInList.begin(), BuiltInList.end(), ','), 72);
}

TEST(Composition, TheTenDigitGroups) {
  // Row d holds the last four digits of d to the fifth power, the same behind a 7, and the last
  // three: 7 gives 16807, hence 6807, 76807 and 807.
  const char* groups[][3] = {{"0001", "70001", "001"}, {"0032", "70032", "032"}, {"0243", "70243", "243"},
                             {"1024", "71024", "024"}, {"3125", "73125", "125"}, {"7776", "77776", "776"},
                             {"6807", "76807", "807"}, {"2768", "72768", "768"}, {"9049", "79049", "049"},
                             {"0000", "70000", "000"}};
  for (std::int16_t d = 1; d <= 10; ++d) {
    EXPECT_EQ(digitGroupOf(d, 4), groups[d - 1][0]) << d;
    EXPECT_EQ(concatenate({"7", digitGroupOf(d, 4)}), groups[d - 1][1]) << d;
    EXPECT_EQ(digitGroupOf(d, 3), groups[d - 1][2]) << d;
  }
}

struct Fields {
  std::string LastName, FirstName, MiddleInitial, Street, Town, State, Zip, Field8, Phone, Field10, Notes;
  bool operator==(const Fields&) const = default;
};

void PrintTo(const Fields& f, std::ostream* out) {
  for (const std::string* field : {&f.LastName, &f.FirstName, &f.MiddleInitial, &f.Street, &f.Town, &f.State, &f.Zip,
                                   &f.Field8, &f.Phone, &f.Field10, &f.Notes}) {
    *out << "[" << *field << "]";
  }
}

// The text must not be longer than the width: the subtraction is unsigned and would wrap to a huge
// count.
std::string padded(const std::string& text, std::size_t width) { return text + std::string(width - text.size(), ' '); }

// The generator's composition text with its fields, its tables and a source at its start.
struct Generator {
  std::string Composition;
  OldRecord Record;
  NameTables Tables = loadNameTables();
  RandomSource Source;

  Generator() {
    setRoundingToNearestEven();
    Record = oldRecordFields(
        defineFieldViewsOverText(Composition, OldRecordLength, OldRecordWidths, Location::DefineComposition));
  }

  // Copies each field out as a string, because the next call composes over the same text.
  Fields nextRecord() {
    composeRecord(Record, Tables, Source);
    auto text = [](const FieldView& view) { return std::string(fieldText(view)); };
    const OldRecord& r = Record;
    return {text(r.LastName), text(r.FirstName), text(r.MiddleInitial), text(r.Street),  text(r.Town), text(r.State),
            text(r.Zip),      text(r.Field8),    text(r.Phone),         text(r.Field10), text(r.Notes)};
  }
};

TEST(Composition, TheFirstTwoRecordsFieldByField) {
  const std::string notes = padded("......Notes go here......", 40);
  Generator generator;

  EXPECT_EQ(generator.nextRecord(),
            (Fields{padded("Willington", 30), padded("Fay", 30), "J", padded("Jefferson", 30), padded("Houma", 15),
                    "La", "73125", "0000", padded("1 318-243-2768", 18), " ", notes}));
  // Nine draws and one redraw: the sixth value rounds to 0 in the draw for the zip code.
  RandomSource tenDraws;
  for (int i = 0; i < 10; ++i) nextRandom(tenDraws);
  EXPECT_EQ(generator.Source.State, tenDraws.State);

  EXPECT_EQ(generator.nextRecord(),
            (Fields{padded("Rothchild", 30), padded("Ray", 30), "F", padded("Maplewood", 30), padded("Houma", 15), "La",
                    "76807", "3125", padded("1 318-000-0032", 18), " ", notes}));
}

TEST(Composition, FiveHundredRecordsTake4678Values) {
  Generator generator;
  for (int n = 0; n < 500; ++n) generator.nextRecord();

  RandomSource counted;
  for (int i = 0; i < 4678; ++i) nextRandom(counted);
  // At nine draws a record, 500 records take 4500 values; the other 178 are redraws.
  EXPECT_EQ(generator.Source.State, counted.State);
}

TEST(Composition, AnIndexIsNeverZeroNorAboveItsBound) {
  setRoundingToNearestEven();
  RandomSource source;
  std::array<int, 21> seen{};
  for (int i = 0; i < 20000; ++i) {
    std::int16_t index = drawIndex(20, source);
    // The bounds are asserted, not just expected, because the index goes into the array below.
    ASSERT_GE(index, 1);
    ASSERT_LE(index, 20);
    ++seen[static_cast<std::size_t>(index)];
  }
  // The last index comes from a band half as wide as the others.
  EXPECT_LT(seen[20], seen[19] * 3 / 4);
  // With 0 redrawn, 19 full bands and a half one share 20000 draws: about 1026 for 19 and 513 for
  // 20, well between the limits of about 256 and 769.
  EXPECT_GT(seen[20], seen[19] / 4);
}

}  // namespace
