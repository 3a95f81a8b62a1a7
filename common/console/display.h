// Where the screen is shown: the controlling terminal, written directly, or, for a process
// without one, the standard error as plain lines. The screen model hands its moves to this piece,
// which alone knows how a move looks on the way out.
#pragma once

#include <string>
#include <string_view>

#include "os_files.h"

enum class DisplayKind { Terminal, PlainLines, Nowhere };

struct Display {
  DisplayKind Kind = DisplayKind::Nowhere;
  int Handle = -1;
  int Width = 80;       // the terminal's width when it was opened, 80 when it cannot be read
  std::string Pending;  // bytes not yet handed to the system
};

// The controlling terminal when the process has one, else the standard error.
Display openDisplay();
// The standard error as plain lines, 80 columns wide.
Display standardErrorDisplay();

void showText(Display& display, std::string_view bytes);
void showLineEnd(Display& display);
void showClear(Display& display);
void flushDisplay(Display& display);

// Writes the text to the standard output, as the answers to "--help" and "--version" go.
OsError showOnStandardOutput(std::string_view text);
// Whether the display is a terminal and the standard error leads somewhere else, a log or a
// pipe, which then gets a copy of the error report.
bool standardErrorIsElsewhere(const Display& display);
void showOnStandardError(std::string_view text);
