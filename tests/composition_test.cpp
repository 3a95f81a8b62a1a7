// The name tables and the composition of test records.

#include <gtest/gtest.h>

#include "composition.h"
#include "whole_number.h"

namespace {

TEST(NameTables, LoadInTextOrder) {
  NameTables tables = loadNameTables();
  EXPECT_EQ(nameEntry(tables, NameTable::Surnames, 1), "Jackson");
  EXPECT_EQ(nameEntry(tables, NameTable::Surnames, 12), "Jackson");
  EXPECT_EQ(nameEntry(tables, NameTable::Surnames, 20), "Washington");
  EXPECT_EQ(nameEntry(tables, NameTable::GivenNames, 20), "Homer");
  EXPECT_EQ(nameEntry(tables, NameTable::Streets, 13), "Elm");
  EXPECT_EQ(nameEntry(tables, NameTable::Towns, 16), "Homer");
  EXPECT_EQ(nameEntry(tables, NameTable::Towns, 20), "Vicksburg");
  for (const auto& table : tables.Entries) {
    for (const std::string& word : table) {
      EXPECT_GE(word.size(), 3u);
      EXPECT_LE(word.size(), 11u);
    }
  }
}

TEST(NameTables, TheBuiltInListIsEightLinesEndingInCarriageReturnsAndTheEndMark) {
  EXPECT_EQ(BuiltInList.find('\n'), std::string_view::npos);
  EXPECT_EQ(std::count(BuiltInList.begin(), BuiltInList.end(), '\r'), 8);
  EXPECT_TRUE(BuiltInList.ends_with("Vicksburg\r\x1A"));
  EXPECT_EQ(std::count(BuiltInList.begin(), BuiltInList.end(), ','), 72);
}

TEST(Composition, TheTenDigitGroups) {
  const char* groups[][3] = {{"0001", "70001", "001"}, {"0032", "70032", "032"}, {"0243", "70243", "243"},
                             {"1024", "71024", "024"}, {"3125", "73125", "125"}, {"7776", "77776", "776"},
                             {"6807", "76807", "807"}, {"2768", "72768", "768"}, {"9049", "79049", "049"},
                             {"0000", "70000", "000"}};
  for (std::int16_t d = 1; d <= 10; ++d) {
    EXPECT_EQ(digitGroupOf(d, 4), groups[d - 1][0]) << d;
    EXPECT_EQ("7" + digitGroupOf(d, 4), groups[d - 1][1]) << d;
    EXPECT_EQ(digitGroupOf(d, 3), groups[d - 1][2]) << d;
  }
}

struct Fields {
  std::string LastName, FirstName, MiddleInitial, Street, Town, State, Zip, Field8, Phone, Field10, Notes;
};

Fields fieldsOf(const OldRecord& r) {
  auto text = [](const FieldView& view) { return std::string(fieldText(view)); };
  return {text(r.LastName), text(r.FirstName), text(r.MiddleInitial), text(r.Street), text(r.Town),
          text(r.State),    text(r.Zip),       text(r.Field8),        text(r.Phone),  text(r.Field10),
          text(r.Notes)};
}

std::string padded(const std::string& text, std::size_t width) { return text + std::string(width - text.size(), ' '); }

TEST(Composition, TheFirstTwoRecordsFieldByField) {
  setRoundingToNearestEven();
  std::string composition;
  OldRecord record =
      oldRecordFields(defineFieldViewsOverText(composition, OldRecordLength, OldRecordWidths, Location::DefineComposition));
  NameTables tables = loadNameTables();
  RandomSource source;

  composeRecord(record, tables, source);
  Fields first = fieldsOf(record);
  EXPECT_EQ(first.LastName, padded("Willington", 30));
  EXPECT_EQ(first.FirstName, padded("Fay", 30));
  EXPECT_EQ(first.MiddleInitial, "J");
  EXPECT_EQ(first.Street, padded("Jefferson", 30));
  EXPECT_EQ(first.Town, padded("Houma", 15));
  EXPECT_EQ(first.State, "La");
  EXPECT_EQ(first.Zip, "73125");
  EXPECT_EQ(first.Field8, "0000");
  EXPECT_EQ(first.Phone, padded("1 318-243-2768", 18));
  EXPECT_EQ(first.Field10, " ");
  EXPECT_EQ(first.Notes, padded("......Notes go here......", 40));
  // Nine draws and one redraw: the sixth value rounds to 0 in the draw for the zip code.
  RandomSource tenDraws;
  for (int i = 0; i < 10; ++i) nextRandom(tenDraws);
  EXPECT_EQ(source.State, tenDraws.State);

  composeRecord(record, tables, source);
  Fields second = fieldsOf(record);
  EXPECT_EQ(second.LastName, padded("Rothchild", 30));
  EXPECT_EQ(second.FirstName, padded("Ray", 30));
  EXPECT_EQ(second.MiddleInitial, "F");
  EXPECT_EQ(second.Street, padded("Maplewood", 30));
  EXPECT_EQ(second.Town, padded("Houma", 15));
  EXPECT_EQ(second.State, "La");
  EXPECT_EQ(second.Zip, "76807");
  EXPECT_EQ(second.Field8, "3125");
  EXPECT_EQ(second.Phone, padded("1 318-000-0032", 18));
  EXPECT_EQ(second.Field10, " ");
}

TEST(Composition, FiveHundredRecordsTake4678Values) {
  setRoundingToNearestEven();
  std::string composition;
  OldRecord record =
      oldRecordFields(defineFieldViewsOverText(composition, OldRecordLength, OldRecordWidths, Location::DefineComposition));
  NameTables tables = loadNameTables();
  RandomSource source;
  for (int n = 0; n < 500; ++n) composeRecord(record, tables, source);

  RandomSource counted;
  for (int i = 0; i < 4678; ++i) nextRandom(counted);
  EXPECT_EQ(source.State, counted.State);
}

TEST(Composition, AnIndexIsNeverZeroNorAboveItsBound) {
  setRoundingToNearestEven();
  RandomSource source;
  std::array<int, 21> seen{};
  for (int i = 0; i < 20000; ++i) {
    std::int16_t index = drawIndex(20, source);
    ASSERT_GE(index, 1);
    ASSERT_LE(index, 20);
    ++seen[static_cast<std::size_t>(index)];
  }
  // The last index comes from a band half as wide as the others.
  EXPECT_LT(seen[20], seen[19] * 3 / 4);
  EXPECT_GT(seen[20], seen[19] / 4);
}

}  // namespace
