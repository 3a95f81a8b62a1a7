// The list reader over small list texts: plain and quoted items, blanks, tabs and the end mark.

#include <gtest/gtest.h>

#include "list_reader.h"

namespace {

std::vector<std::string> items(std::string_view text, int count) {
  ListReader reader{text};
  std::vector<std::string> read;
  for (int i = 0; i < count; ++i) read.push_back(readListItem(reader));
  return read;
}

using Items = std::vector<std::string>;

TEST(ListReader, ReadsEveryKindOfItem) {
  const std::pair<std::string_view, Items> cases[] = {
      {"a,b,c\r\x1A", {"a", "b", "c"}},
      {"  Elm ,x\r\x1A", {"Elm", "x"}},           // leading and trailing blanks go
      {"\t a\t ,b\r\x1A", {"a\t", "b"}},          // tabs lead away, but trail on
      {"a,,b\r\x1A", {"a", "", "b"}},             // two commas: an empty item
      {"\r\ra\r\x1A", {"", "", "a"}},             // an empty line: one empty item
      {"\"x, y \",z\r\x1A", {"x, y ", "z"}},      // commas and blanks inside quotes
      {"\"q\" junk, next\r\x1A", {"q", "next"}},  // after the closing quote, up to the comma
      {"\"q\"junk\rnext\r\x1A", {"q", "next"}},   // or up to the carriage return
      {"\"open\rnext\r\x1A", {"open", "next"}},   // a carriage return ends a quoted item
      {" \"q\" \x1A", {"q"}},                     // an end mark stops the skip, unread
      {"a\x1A", {"a"}},
      {"  \x1A", {""}},
      {"a\"b\",c\r\x1A", {"a\"b\"", "c"}},  // a quote inside a plain item is a byte
      {std::string_view("\0\xff,\x01\r\x1A", 6), {std::string("\0\xff", 2), "\x01"}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(items(text, static_cast<int>(expected.size())), expected) << testing::PrintToString(std::string(text));
  }
}

TEST(ListReaderDeathTest, AnExhaustedListEndsTheProgramWithError4) {
  EXPECT_EXIT(items("a,b\r\x1A", 3), testing::ExitedWithCode(4), "Error 4 at pgm-ctr: 34");
  EXPECT_EXIT(items("a\x1A", 2), testing::ExitedWithCode(4), "Error 4");
  EXPECT_EXIT(items("\"q\"\x1A", 2), testing::ExitedWithCode(4), "Error 4");
  EXPECT_EXIT(items("", 1), testing::ExitedWithCode(4), "Error 4") << "a text without its end mark";
  EXPECT_EXIT(items("a,b", 3), testing::ExitedWithCode(4), "Error 4");
  EXPECT_EXIT(items("\"unclosed", 2), testing::ExitedWithCode(4), "Error 4");
}

}  // namespace
