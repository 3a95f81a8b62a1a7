/*
 * Keeps the screen's text in memory as full-width lines and repeats each change on the display.
 * Text passes from the fit test in printText to writeText, which cuts it at the last column and
 * calls printLineEnd to move down or scroll. Nothing here flushes the display.
 */
#include "screen.h"

#include <algorithm>

namespace {
std::string blankLine(int width) { return std::string(static_cast<std::size_t>(width), ' '); }
// Lines and columns count from 1; the cells from 0.
std::size_t cellIndex(int position) { return static_cast<std::size_t>(position - 1); }
}  // namespace

Screen newScreen(Display output) {
  Screen screen;
  screen.Width = output.Width;
  screen.Cells.fill(blankLine(screen.Width));
  screen.Output = std::move(output);
  return screen;
}

void printLineEnd(Screen& screen) {
  if (screen.CursorLine < WindowLines) {
    ++screen.CursorLine;
  } else {
    std::rotate(screen.Cells.begin(), screen.Cells.begin() + 1, screen.Cells.begin() + WindowLines);
    screen.Cells[WindowLines - 1] = blankLine(screen.Width);
  }
  screen.CursorColumn = 1;
  showLineEnd(screen.Output);
}

void writeText(Screen& screen, std::string_view text) {
  while (!text.empty()) {
    // At column 78 of 80 the room is 3. Filling the last column ends the line at once, so room
    // never reaches 0.
    std::size_t room = static_cast<std::size_t>(screen.Width - screen.CursorColumn + 1);
    std::string_view piece = text.substr(0, room);
    screen.Cells[cellIndex(screen.CursorLine)].replace(cellIndex(screen.CursorColumn), piece.size(), piece);
    showText(screen.Output, piece);
    screen.CursorColumn += static_cast<int>(piece.size());
    text.remove_prefix(piece.size());
    if (screen.CursorColumn > screen.Width) printLineEnd(screen);
  }
}

void printText(Screen& screen, std::string_view text) {
  auto length = static_cast<long>(text.size());
  // From column 75 of 80, 6 bytes end at column 80 and stay; 7 move to the next line.
  if (screen.CursorColumn + length - 1 > screen.Width && length <= screen.Width) printLineEnd(screen);
  writeText(screen, text);
}

void clearScreen(Screen& screen) {
  screen.Cells.fill(blankLine(screen.Width));
  screen.CursorLine = 1;
  screen.CursorColumn = 1;
  showClear(screen.Output);
}

const std::string& screenLine(const Screen& screen, int line) { return screen.Cells[cellIndex(line)]; }
