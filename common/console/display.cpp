#include "display.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "os_files.h"

namespace {
// ECMA-48 sequences that the terminal form uses.
constexpr std::string_view CarriageReturnLineFeed = "\r\n";
constexpr std::string_view CursorHome = "\x1b[H";
constexpr std::string_view EraseDisplay = "\x1b[2J";
constexpr int DefaultWidth = 80;
}  // namespace

Display standardErrorDisplay() { return Display{DisplayKind::PlainLines, STDERR_FILENO, DefaultWidth, {}}; }

Display openDisplay() {
  int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return standardErrorDisplay();
  winsize size{};
  int width = ioctl(terminal, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : DefaultWidth;
  return Display{DisplayKind::Terminal, terminal, width, {}};
}

void showText(Display& display, std::string_view bytes) {
  if (display.Kind != DisplayKind::Nowhere) display.Pending += bytes;
}

void showLineEnd(Display& display) {
  if (display.Kind == DisplayKind::Terminal) display.Pending += CarriageReturnLineFeed;
  if (display.Kind == DisplayKind::PlainLines) display.Pending += '\n';
}

void showClear(Display& display) {
  if (display.Kind == DisplayKind::Terminal) {
    display.Pending += CursorHome;
    display.Pending += EraseDisplay;
  }
}

void flushDisplay(Display& display) {
  // A screen that takes nothing more loses its text, never the files.
  if (display.Handle >= 0) osWriteAll(display.Handle, display.Pending);
  display.Pending.clear();
}

OsError showOnStandardOutput(std::string_view text) { return osWriteAll(STDOUT_FILENO, text); }

bool standardErrorIsElsewhere(const Display& display) {
  if (display.Kind != DisplayKind::Terminal) return false;
  // Only the controlling terminal itself answers with its session; a descriptor opened from
  // /dev/tty does not carry that terminal's device number.
  return tcgetsid(STDERR_FILENO) < 0;
}

void showOnStandardError(std::string_view text) { osWriteAll(STDERR_FILENO, text); }
