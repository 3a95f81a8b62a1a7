/*
 * Builds each report as one string and hands it to the standard error in one call, then ends the
 * run or returns to the caller. The program's name is shared by all reports; until setProgramName
 * replaces it, they begin with the default.
 */
#include "exchange_failure.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "os_files.h"
#include "text_decoder.h"

namespace {

// A view, not a copy: the bytes given to setProgramName must stay alive as long as a report may be
// written.
std::string_view ProgramName = "marmot";

void writeReport(bool wrongUsage, std::string_view subject, std::string_view reason) {
  // A name or an option as the user typed it is shown with its controls escaped, so that it
  // cannot drive the terminal.
  std::string line(ProgramName);
  line += ": ";
  std::string shown;
  if (!subject.empty()) {
    appendValidUtf8(subject, shown);
    appendEscapedControls(shown, line);
    line += ": ";
  }
  shown.clear();
  appendValidUtf8(reason, shown);
  appendEscapedControls(shown, line);
  // A wrong input file also has status 2, but its subject is not empty, so it gets no help line.
  if (wrongUsage && subject.empty()) {
    line += "\nTry '";
    line += ProgramName;
    line += " --help' for more information.";
  }
  line += '\n';
  osWriteAll(STDERR_FILENO, line);
}

}  // namespace

void setProgramName(std::string_view name) { ProgramName = name; }

void writeOutput(std::string_view bytes) {
  if (OsError error = osWriteAll(STDOUT_FILENO, bytes)) failProgram(CannotRead, "standard output", osErrorText(error));
}

void failProgram(int status, std::string_view subject, std::string_view reason) {
  writeReport(status == WrongUsage, subject, reason);
  std::exit(status);
}

void tellProgram(std::string_view subject, std::string_view reason) { writeReport(false, subject, reason); }
