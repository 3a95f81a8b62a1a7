// Running a built program on a pseudo-terminal of its own: the terminal is the run's controlling
// terminal and its standard streams, so a case sees what a user at a terminal would see, needs no
// terminal itself and never touches one that it has.
#pragma once

#include <string>
#include <vector>

#include <sys/resource.h>

// Where the program's standard error leads; its standard input and output are the terminal.
enum class ErrorsTo {
  Terminal,        // the terminal itself, as the session's streams are
  TerminalByName,  // the terminal opened again as /dev/tty, as after 2>/dev/tty
  LogFile,         // the file "log" of the run's directory, as after 2>log
  OtherTerminal,   // a second terminal, not the controlling one
};

struct TerminalOptions {
  ErrorsTo Errors = ErrorsTo::Terminal;
  // The terminal passes the bytes as they are, no line end made "\r\n"; otherwise it is as a new
  // terminal is set up.
  bool Raw = false;
  // Limits of the run's resources; those left at infinity stay as inherited.
  rlim_t Stack = RLIM_INFINITY;
  rlim_t Data = RLIM_INFINITY;
};

struct TerminalRun {
  int ExitStatus = -1;        // 128 + the signal when a signal ended it
  std::string Terminal;       // every byte the program wrote to its terminal
  std::string OtherTerminal;  // the bytes of the second terminal, for ErrorsTo::OtherTerminal
};

// Runs the program in the directory on a terminal of 80 columns and 25 lines, and collects what it
// writes there until no process holds the terminal any more.
TerminalRun runOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& directory, TerminalOptions options = {});
