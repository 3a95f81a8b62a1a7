// The text helpers at their edges.

#include <gtest/gtest.h>

#include "text_helpers.h"

namespace {

// A number of zero or more starts with a space where a negative one has its minus, so 7 and -7
// both take two characters.
TEST(TextHelpers, NumberToTextHasASignPositionAndNoPadding) {
  // 32768, 59049 and 100000 are past a signed 16-bit integer, so the values are held as long and
  // must come out whole, not wrapped.
  const std::pair<long, const char*> cases[] = {
      {0, " 0"},         {7, " 7"},         {-7, "-7"},          {1, " 1"},          {32, " 32"},
      {243, " 243"},     {1024, " 1024"},   {3125, " 3125"},     {7776, " 7776"},    {16807, " 16807"},
      {32768, " 32768"}, {59049, " 59049"}, {100000, " 100000"}, {-32768, "-32768"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(numberToText(value), text) << value;
}

TEST(TextHelpers, PartsTrimsAndRepeats) {
  // The count runs from the end: of seven characters the last four stay, and the space, the 1 and
  // the first 0 go.
  EXPECT_EQ(rightPart(" 100000", 4), "0000");
  // A count past the length gives the whole text without padding, so the sign position survives
  // and the next check has to trim it.
  EXPECT_EQ(rightPart(" 1", 4), " 1");
  EXPECT_EQ(leftTrim(rightPart(" 1", 4)), "1");
  EXPECT_EQ(rightPart("abc", 0), "");
  EXPECT_EQ(leftTrim("   "), "");
  // Only spaces are trimmed, so the leading tab also keeps the space behind it.
  EXPECT_EQ(leftTrim("\t x"), "\t x");
  EXPECT_EQ(leftTrim("  a b "), "a b ");
  EXPECT_EQ(middlePart("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 20, 1), "T");
  // Positions start at 1. One past the 26 letters is still allowed and gives an empty text, while
  // position 0 ends the program.
  EXPECT_EQ(middlePart("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 27, 1), "");
  EXPECT_EQ(middlePart("ABC", 2, 0), "");
  // A length that runs past the end is cut there.
  EXPECT_EQ(middlePart("ABC", 2, 9), "BC");
  EXPECT_EQ(repeatChar(18, " "), std::string(18, ' '));
  // Only the first character of the text is repeated.
  EXPECT_EQ(repeatChar(3, "ab"), "aaa");
  EXPECT_EQ(repeatChar(0, "a"), "");
  EXPECT_EQ(concatenate({"1 318-", "243", "-", "2768"}), "1 318-243-2768");
  // The explicit length keeps the zero byte; measured as a C string, the literal would be empty.
  EXPECT_EQ(concatenate({"", std::string_view("\0", 1), ""}), std::string(1, '\0'));
  EXPECT_EQ(middlePart(std::string("a\0b", 3), 2, 1), std::string(1, '\0'));
}

// Only A to Z meet their lower case: the bytes 32 apart that are no letters ('@' and '`', '[' and
// '{', '^' and '~'), the letters of other encodings (Latin-1's 0xC0 and 0xE0) and a zero byte
// stay themselves, and lengths must agree.
TEST(TextHelpers, EqualIgnoringAsciiCaseFoldsOnlyTheAsciiLetters) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view A, B;
    bool Equal;
  };
  // clang-format off
  const Case cases[] = {
      {"",            "",             true},
      {"BEGIN:VCARD", "begin:vcard",  true},
      {"Quoted-Printable", "QUOTED-PRINTABLE", true},
      {"AZaz",        "azAZ",         true},
      {"utf-8",       "UTF-8",        true},
      {"UTF-8",       "UTF8",         false},
      {"UID",         "UIDX",         false},
      {"UID",         "UI",           false},
      {"",            "a",            false},
      {"@",           "`",            false},
      {"[",           "{",            false},
      {"^",           "~",            false},
      {"_",           "\x7F",        false},
      {"\xC0",        "\xE0",         false},
      {"\xC9",        "\xE9",         false},
      {"a\0b"sv,      "A\0B"sv,       true},
      {"a\0b"sv,      "a b",          false},
      {"\0"sv,        " ",            false},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Each pair is compared both ways round, so a fold or length check that treats one side
    // differently shows up.
    EXPECT_EQ(equalIgnoringAsciiCase(c.A, c.B), c.Equal) << c.A << " / " << c.B;
    EXPECT_EQ(equalIgnoringAsciiCase(c.B, c.A), c.Equal) << c.B << " / " << c.A;
  }
}

// EXPECT_EXIT runs each call in a child process and matches its exit code and standard error; the
// number after pgm-ctr differs by helper.
TEST(TextHelpersDeathTest, BadArgumentsEndTheProgramWithError5) {
  EXPECT_EXIT(rightPart("abc", -1), testing::ExitedWithCode(5), "Error 5 at pgm-ctr: 31");
  EXPECT_EXIT(middlePart("abc", 0, 1), testing::ExitedWithCode(5), "Error 5 at pgm-ctr: 32");
  EXPECT_EXIT(middlePart("abc", 1, -1), testing::ExitedWithCode(5), "Error 5 at pgm-ctr: 32");
  EXPECT_EXIT(repeatChar(-1, " "), testing::ExitedWithCode(5), "Error 5 at pgm-ctr: 33");
  // An empty text has no first character to repeat, whereas a count of 0 is fine.
  EXPECT_EXIT(repeatChar(3, ""), testing::ExitedWithCode(5), "Error 5 at pgm-ctr: 33");
}

}  // namespace
