// The screen model: the fit rule, wrapping, the scrolling window above line 25, and what the
// display is handed for each move.

#include <gtest/gtest.h>

#include "screen.h"

namespace {

Screen screenOf(int width, DisplayKind kind = DisplayKind::Terminal) { return newScreen(Display{kind, -1, width, {}}); }

// The text must not be longer than width: the subtraction is unsigned, so it would wrap to a huge
// count and the string constructor would throw.
std::string padded(const std::string& text, int width) {
  return text + std::string(static_cast<std::size_t>(width) - text.size(), ' ');
}

struct Cursor {
  int Line, Column;
  bool operator==(const Cursor&) const = default;
};
Cursor cursorOf(const Screen& screen) { return {screen.CursorLine, screen.CursorColumn}; }

TEST(Screen, StartsBlankWithTheCursorAtTheStartOfLine24) {
  Screen screen = screenOf(80);
  // The parentheses around the Cursor keep the macro from splitting its arguments at the comma
  // inside the braces.
  EXPECT_EQ(cursorOf(screen), (Cursor{24, 1}));
  for (int line = 1; line <= 25; ++line) EXPECT_EQ(screenLine(screen, line), std::string(80, ' '));
}

TEST(Screen, ATextThatDoesNotFitTheRestOfTheLineStartsOnTheNext) {
  Screen screen = screenOf(80);
  clearScreen(screen);
  printText(screen, std::string(39, 'a'));
  ASSERT_EQ(cursorOf(screen), (Cursor{1, 40}));
  // 41 columns are left, too few for 60 characters, but an empty line holds them, so the whole
  // text moves down.
  printText(screen, std::string(60, 'b'));
  EXPECT_EQ(screenLine(screen, 1), padded(std::string(39, 'a'), 80));
  EXPECT_EQ(screenLine(screen, 2), padded(std::string(60, 'b'), 80));
  EXPECT_EQ(cursorOf(screen), (Cursor{2, 61}));
}

TEST(Screen, ATextLongerThanALineStartsAtTheCursorAndWraps) {
  Screen screen = screenOf(80);
  clearScreen(screen);
  printText(screen, std::string(39, 'a'));
  printText(screen, std::string(100, 'b'));
  EXPECT_EQ(screenLine(screen, 1), std::string(39, 'a') + std::string(41, 'b'));
  EXPECT_EQ(screenLine(screen, 2), padded(std::string(59, 'b'), 80));
  EXPECT_EQ(cursorOf(screen), (Cursor{2, 60}));
}

TEST(Screen, ARecordOf176BytesTakesTwoFullRowsAnd16Characters) {
  Screen screen = screenOf(80);
  clearScreen(screen);
  std::string record;
  // 26 does not divide 80, so the rows start with different letters (A, C, E) and a repeated row
  // would show.
  for (int i = 0; i < 176; ++i) record += static_cast<char>('A' + i % 26);
  printText(screen, record);
  printLineEnd(screen);
  EXPECT_EQ(screenLine(screen, 1), record.substr(0, 80));
  EXPECT_EQ(screenLine(screen, 2), record.substr(80, 80));
  EXPECT_EQ(screenLine(screen, 3), padded(record.substr(160), 80));
  EXPECT_EQ(cursorOf(screen), (Cursor{4, 1}));
}

TEST(Screen, ATextOfExactlyTheWidthAndALineEndLeaveAnEmptyLine) {
  Screen screen = screenOf(40);
  clearScreen(screen);
  // Drops what the clear queued, so the last check sees only the printed text.
  screen.Output.Pending.clear();
  printText(screen, std::string(40, 'w'));
  EXPECT_EQ(cursorOf(screen), (Cursor{2, 1}));
  printLineEnd(screen);
  printText(screen, "next");
  EXPECT_EQ(screenLine(screen, 2), std::string(40, ' '));
  EXPECT_EQ(screenLine(screen, 3), padded("next", 40));
  EXPECT_EQ(screen.Output.Pending, std::string(40, 'w') + "\r\n\r\nnext");
}

TEST(Screen, TheWindowScrollsAndLine25StaysPut) {
  Screen screen = screenOf(80);
  screen.Cells[24] = padded("line 25", 80);
  clearScreen(screen);
  screen.Cells[24] = padded("line 25", 80);
  for (int n = 1; n <= 30; ++n) {
    printText(screen, "row " + std::to_string(n));
    printLineEnd(screen);
  }
  // 30 lines and a line end after the last: the window shows rows 8 to 30 and a blank line 24.
  for (int line = 1; line <= 23; ++line)
    EXPECT_EQ(screenLine(screen, line), padded("row " + std::to_string(line + 7), 80));
  EXPECT_EQ(screenLine(screen, 24), std::string(80, ' '));
  EXPECT_EQ(screenLine(screen, 25), padded("line 25", 80));
  EXPECT_EQ(cursorOf(screen), (Cursor{24, 1}));
}

TEST(Screen, ALineEndAloneGivesAnEmptyLineAndAnEmptyTextWritesNothing) {
  Screen screen = screenOf(80);
  clearScreen(screen);
  printText(screen, "");
  EXPECT_EQ(cursorOf(screen), (Cursor{1, 1}));
  printLineEnd(screen);
  printLineEnd(screen);
  EXPECT_EQ(cursorOf(screen), (Cursor{3, 1}));
}

TEST(Screen, ClearBlanksAll25LinesAndHomesTheCursor) {
  Screen screen = screenOf(80);
  screen.Cells[24] = padded("line 25", 80);
  printText(screen, "text");
  clearScreen(screen);
  for (int line = 1; line <= 25; ++line) EXPECT_EQ(screenLine(screen, line), std::string(80, ' '));
  EXPECT_EQ(cursorOf(screen), (Cursor{1, 1}));
}

TEST(Screen, TheDisplayGetsTextLineEndsAndClearsInItsOwnForm) {
  Screen terminal = screenOf(80, DisplayKind::Terminal);
  Screen plain = screenOf(80, DisplayKind::PlainLines);
  // Pointers let the loop change both screens themselves, not copies.
  for (Screen* screen : {&terminal, &plain}) {
    clearScreen(*screen);
    printText(*screen, "Writing");
    printLineEnd(*screen);
    printText(*screen, std::string(85, 'x'));
  }
  // The wrap after 80 characters reaches each display as its own line end; the clear sends plain
  // lines nothing.
  EXPECT_EQ(terminal.Output.Pending, "\x1b[H\x1b[2JWriting\r\n" + std::string(80, 'x') + "\r\nxxxxx");
  EXPECT_EQ(plain.Output.Pending, "Writing\n" + std::string(80, 'x') + "\nxxxxx");
}

}  // namespace
