// The text screen: 25 lines of Width columns with a cursor. Lines 1 to 24 are the window that
// output goes to and that scrolls; line 25 is left alone by everything but a clear. The model
// lives in memory and hands every move to its display.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "display.h"

inline constexpr int ScreenLines = 25;
inline constexpr int WindowLines = 24;

struct Screen {
  int Width = 80;
  std::array<std::string, ScreenLines> Cells;  // line 1 is Cells[0]
  int CursorLine = WindowLines;
  int CursorColumn = 1;
  Display Output;
};

Screen newScreen(Display output);

// Writes the text at the cursor: a text that does not fit the rest of the line but fits a whole
// line starts on the next one; a longer one wraps.
void printText(Screen& screen, std::string_view text);
// Writes the bytes at the cursor, wrapping at the last column, without the fit rule.
void writeText(Screen& screen, std::string_view text);
void printLineEnd(Screen& screen);
void clearScreen(Screen& screen);

// Line n of the screen (from 1), Width bytes.
const std::string& screenLine(const Screen& screen, int line);
