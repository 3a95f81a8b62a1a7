#include "console.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "error_numbers.h"
#include "keyboard.h"
#include "os_files.h"
#include "record_file.h"
#include "screen.h"
#include "text_helpers.h"
#include "version.h"
#include "whole_number.h"

namespace {
// Until the program starts, as in tests of the library, the screen is the standard error.
Screen TheScreen = newScreen(standardErrorDisplay());
std::vector<std::string> Arguments;
bool KeyLookAhead = false;

[[noreturn]] void endProcess(int status) {
  closeAllFiles(Location::CloseAtProgramEnd);
  // The shell's prompt starts on a line of its own.
  if (TheScreen.CursorColumn != 1) showLineEnd(TheScreen.Output);
  flushDisplay(TheScreen.Output);
  restoreTerminal();
  std::exit(status);
}

// The break key ends the program as a normal end does, dropping the keys typed so far.
void actOnBreakRequest() {
  if (!breakRequested()) return;
  KeyLookAhead = false;
  discardTypedKeys();
  clearBreakRequest();
  programEnd();
}

// Memory set aside at the start and given back when memory runs out, so that the report can
// still be made.
constexpr std::size_t MemoryReserveSize = 64 * 1024;
char* MemoryReserve = nullptr;

// The fatal error report on the screen, starting on a line of its own.
void showFatalReport(std::string_view report) {
  printLineEnd(TheScreen);
  writeText(TheScreen, report);
  // The next clear takes the report off the terminal; a log of the standard error keeps it.
  if (standardErrorIsElsewhere(TheScreen.Output)) showOnStandardError(concatenate({report, "\n"}));
}

// Wherever an allocation fails, the program ends with error 7.
void onNoMemory() {
  delete[] MemoryReserve;
  MemoryReserve = nullptr;
  // A second failure while the report is made ends the process rather than coming back here.
  std::set_new_handler(nullptr);
  fatalError(ErrorNumber::NoMemory, Location::AllocateMemory);
}

// The platform's exit status for a command line that the program does not take.
constexpr int UsageErrorStatus = 2;

// Ends the run before it has begun, the platform's way: the program's name and the message on
// the standard error, and the status.
[[noreturn]] void endBeforeStart(const ProgramAbout& about, int status, std::string_view message) {
  showOnStandardError(concatenate({about.Name, ": ", message, "\n"}));
  std::exit(status);
}

[[noreturn]] void answer(const ProgramAbout& about, std::string_view text) {
  if (OsError error = showOnStandardOutput(text)) endBeforeStart(about, 1, "write error: " + osErrorText(error));
  std::exit(0);
}

// An argument as the user typed it, quoted, with its control bytes shown as \xHH so that it
// cannot drive the terminal.
std::string quoted(std::string_view argument) {
  constexpr std::string_view Digits = "0123456789abcdef";
  std::string shown = "'";
  for (char c : argument) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += concatenate({"\\x", Digits.substr(byte >> 4, 1), Digits.substr(byte & 0xF, 1)});
    } else {
      shown += c;
    }
  }
  return shown + "'";
}

// "--help" and "--version" follow the platform's convention: the answer goes to the standard
// output, and no screen is cleared and no file touched. So does the refusal of an argument.
void answerCommandLine(const ProgramAbout& about) {
  std::string tail = commandTail();
  if (tail == "--help") answer(about, about.Usage);
  if (tail == "--version") answer(about, versionText(about.Name));
  if (!about.TakesArguments && !Arguments.empty()) {
    endBeforeStart(about, UsageErrorStatus,
                   concatenate({"unrecognized argument ", quoted(Arguments.front()), "\nTry '", about.Name,
                                " --help' for more information."}));
  }
}
}  // namespace

void programStart(int argc, char** argv, BreakKey breakKey, const ProgramAbout& about) {
  installFatalEnd(FatalEnd{showFatalReport, endProcess});
  // Before anything else asks for memory, so that no memory anywhere is error 7.
  MemoryReserve = new (std::nothrow) char[MemoryReserveSize];
  std::set_new_handler(onNoMemory);
  Arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  answerCommandLine(about);
  osOpenClosedStandardStreams();
  ignoreWriteSignals();
  setRoundingToNearestEven();
  TheScreen = newScreen(openDisplay());
  useKeyboard(TheScreen.Output.Kind == DisplayKind::Terminal ? TheScreen.Output.Handle : -1);
  if (breakKey == BreakKey::Taken) catchBreakKey();
  actOnBreakRequest();
  KeyLookAhead = false;
  clearBreakRequest();
}

void programEnd() { endProcess(0); }

void printText(std::string_view text) {
  actOnBreakRequest();
  printText(TheScreen, text);
}

void printLineEnd() {
  printLineEnd(TheScreen);
  flushScreen();
}

void clearScreen() { clearScreen(TheScreen); }

bool keyWaiting() {
  // The first test takes the terminal's input before the screen shows what asks for a key.
  if (!KeyLookAhead) KeyLookAhead = takeKey();
  flushScreen();
  return KeyLookAhead;
}

void awaitKeyboard() {
  flushScreen();
  sleepUntilInput();
}

void flushScreen() { flushDisplay(TheScreen.Output); }

std::string commandTail() {
  std::string tail;
  for (const std::string& argument : Arguments) {
    if (&argument != &Arguments.front()) tail += ' ';
    tail += argument;
  }
  return leftTrim(tail);
}
