#include "fatal_error.h"

#include <cstdio>
#include <cstdlib>

#include "error_numbers.h"

namespace {

void reportOnStandardError(std::string_view report) {
  std::string line = std::string(report) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

[[noreturn]] void exitProcess(int status) { std::exit(status); }

// Constant-initialised, so that a failure during the start of the process finds it set.
FatalEnd Installed{reportOnStandardError, exitProcess};

// Whether the program is ending for a fatal error, and that error's number.
bool Ending = false;
int EndingStatus = 0;

// The installed end, and the process's own exit should it come back.
[[noreturn]] void endWith(int status) {
  Installed.EndProgram(status);
  std::exit(status);
}

}  // namespace

void installFatalEnd(const FatalEnd& end) {
  Installed.ShowReport = end.ShowReport != nullptr ? end.ShowReport : reportOnStandardError;
  Installed.EndProgram = end.EndProgram != nullptr ? end.EndProgram : exitProcess;
}

std::string fatalErrorReport(int number, Location location) {
  // The number has a sign position, a blank above zero, as every number the programs print.
  std::string report = (number < 0 ? "Error" : "Error ") + std::to_string(number);
  int at = static_cast<int>(location);
  if (number < ErrorNumber::FirstInternal && at > 0) report += " at pgm-ctr: " + std::to_string(at);
  return report;
}

void fatalError(int number, Location location) {
  // The user and a script see the error that ended the run, not what its ending met after it.
  if (Ending) endWith(EndingStatus);
  Ending = true;
  EndingStatus = number;
  Installed.ShowReport(fatalErrorReport(number, location));
  // The error number is the exit status, so that a script sees the failure.
  endWith(number);
}
