#include "show_failure.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "os_files.h"
#include "text_decoder.h"

void writeOutput(std::string_view bytes) {
  if (OsError error = osWriteAll(STDOUT_FILENO, bytes)) failShow(CannotRead, "standard output", osErrorText(error));
}

namespace {

void writeReport(bool wrongUsage, std::string_view subject, std::string_view reason) {
  // A name or an option as the user typed it is shown with its controls escaped, so that it
  // cannot drive the terminal.
  std::string line = "marmot-show: ";
  std::string shown;
  if (!subject.empty()) {
    appendValidUtf8(subject, shown);
    appendEscapedControls(shown, line);
    line += ": ";
  }
  shown.clear();
  appendValidUtf8(reason, shown);
  appendEscapedControls(shown, line);
  if (wrongUsage && subject.empty()) line += "\nTry 'marmot-show --help' for more information.";
  line += '\n';
  osWriteAll(STDERR_FILENO, line);
}

}  // namespace

void failShow(int status, std::string_view subject, std::string_view reason) {
  writeReport(status == WrongUsage, subject, reason);
  std::exit(status);
}

void tellShow(std::string_view subject, std::string_view reason) { writeReport(false, subject, reason); }
