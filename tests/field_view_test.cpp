// Field views and the assignment rule.

#include <gtest/gtest.h>

#include "field_view.h"
#include "record_layout.h"

using namespace std::string_literals;

namespace {

// The widths 2, 15 and 3 add up to the buffer's 20 bytes, so the views start at offsets 0, 2 and
// 17. The '#' bytes on both sides of the middle view show any write that strays outside it.
TEST(FieldView, AssignmentPadsWithBlanksCutsAndTouchesNothingOutsideItsWindow) {
  std::string buffer(20, '#');
  const std::int16_t widths[] = {2, 15, 3};
  std::vector<FieldView> views = layFieldViews(buffer, widths, Location::DefineOldRecord);

  assignField(views[1], "Houma");
  EXPECT_EQ(buffer, "##Houma          ###");
  // The 20 characters are cut to the first 15, and the "###" behind them stays.
  assignField(views[1], "Twenty characters!!!");
  EXPECT_EQ(buffer, "##Twenty characte###");
  assignField(views[1], "");
  EXPECT_EQ(buffer, "##"s + std::string(15, ' ') + "###");
  // The explicit length 2 is needed, since a string built from the literal alone would end at its
  // zero byte.
  assignField(views[0], std::string("\0\xff", 2));
  EXPECT_EQ(fieldText(views[0]), std::string("\0\xff", 2));
  buffer.replace(17, 3, "abc");
  EXPECT_EQ(fieldText(views[2]), "abc") << "a view shows its buffer's current bytes";
}

TEST(FieldView, ViewsOverATextStartBlankAndTakeTheWholeText) {
  std::string text = "old content";
  std::vector<FieldView> fields =
      defineFieldViewsOverText(text, OldRecordLength, OldRecordWidths, Location::DefineComposition);
  EXPECT_EQ(text, std::string(176, ' '));
  OldRecord record = oldRecordFields(fields);
  // The widths before the notes, 30+30+1+30+15+2+5+4+18+1, give 136; the town starts at 30+30+1+30
  // = 91.
  EXPECT_EQ(record.Notes.Offset, 136);
  EXPECT_EQ(record.Field10.Offset, 135);
  assignField(record.Town, "Houma");
  EXPECT_EQ(text.substr(91, 15), "Houma          ");

  std::string target(176, '\0');
  // A single view as wide as the record takes all its fields in one assignment.
  const std::int16_t whole[] = {176};
  FieldView all = layFieldViews(target, whole, Location::DefineRecordView)[0];
  assignField(all, text);
  EXPECT_EQ(target, text);
}

TEST(FieldViewDeathTest, ViewsPastTheEndOrOfNegativeWidthEndTheProgram) {
  std::string buffer(10, ' ');
  // 4+6 fills the 10 bytes exactly and is accepted; 4+7 needs an eleventh and ends with 50.
  const std::int16_t exact[] = {4, 6};
  EXPECT_EQ(layFieldViews(buffer, exact, Location::DefineOldRecord).size(), 2u);
  const std::int16_t oneMore[] = {4, 7};
  EXPECT_EXIT(layFieldViews(buffer, oneMore, Location::DefineOldRecord), testing::ExitedWithCode(50), "Error 50");
  const std::int16_t negative[] = {4, -1};
  EXPECT_EXIT(layFieldViews(buffer, negative, Location::DefineOldRecord), testing::ExitedWithCode(5), "Error 5");
  EXPECT_EXIT(defineFieldViewsOverText(buffer, -1, exact, Location::DefineComposition), testing::ExitedWithCode(5),
              "Error 5");
  // The widths fit here, so the length alone is what gets refused, with 15 where a negative length
  // gives 5.
  EXPECT_EXIT(defineFieldViewsOverText(buffer, 32751, exact, Location::DefineComposition), testing::ExitedWithCode(15),
              "Error 15");
}

}  // namespace
