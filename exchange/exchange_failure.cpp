#include "exchange_failure.h"

#include <unistd.h>

#include <cstdlib>
#include <new>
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

// Memory set aside at the start and given back when memory runs out, so that the report can
// still be made.
constexpr std::size_t MemoryReserveSize = 64 * 1024;
char* MemoryReserve = nullptr;

void onNoMemory() {
  delete[] MemoryReserve;
  MemoryReserve = nullptr;
  // A second failure while the report is made ends the process without a report rather than
  // coming back here.
  std::set_new_handler([] { std::_Exit(CannotRead); });
  failProgram(CannotRead, "", "out of memory");
}

}  // namespace

void failWhenMemoryRunsOut() {
  MemoryReserve = new (std::nothrow) char[MemoryReserveSize];
  std::set_new_handler(onNoMemory);
}

void setProgramName(std::string_view name) { ProgramName = name; }

void writeOutput(std::string_view bytes) {
  if (OsError error = osWriteAll(STDOUT_FILENO, bytes)) failProgram(CannotRead, "standard output", osErrorText(error));
}

void failProgram(int status, std::string_view subject, std::string_view reason) {
  writeReport(status == WrongUsage, subject, reason);
  std::exit(status);
}

void tellProgram(std::string_view subject, std::string_view reason) { writeReport(false, subject, reason); }
