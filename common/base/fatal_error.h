// The fatal error report, the one way out of an operation that fails. It sits below every other
// piece of the library, so that any of them can end the program without knowing the console.
//
// The console is above it, so the console tells it, once at the program's start, how its report
// is shown and how the program ends (closing the files, putting the terminal back): a pair of
// plain functions rather than a call into the console, which would make every piece of the
// library depend on the console again. Until the console does so, as in marmot-show and in tests
// of the library, the report is a line on the standard error and the process simply exits.
#pragma once

#include <string>
#include <string_view>

#include "locations.h"

// How the running program shows the report and ends; EndProgram does not return. It may meet a
// further failure on its way out (a close that the system refuses) and is then entered again with
// the first error's number, so each of its steps forgets its work before doing it, as the record
// files are forgotten before they are closed: the second entry goes on where the first stopped.
struct FatalEnd {
  void (*ShowReport)(std::string_view report) = nullptr;
  void (*EndProgram)(int status) = nullptr;
};
void installFatalEnd(const FatalEnd& end);

// The report's text: "Error", the number and, below 241, " at pgm-ctr:" and the location.
std::string fatalErrorReport(int number, Location location);

// Shows "Error N at pgm-ctr: L" and ends the program with the error number as its exit status.
// A failure met while the program is already ending for a fatal error belongs to that ending: it
// shows no report of its own, the ending goes on, and the first error's number stays the status.
[[noreturn]] void fatalError(int number, Location location);
