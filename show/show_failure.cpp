#include "show_failure.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "os_files.h"

void writeOutput(std::string_view bytes) {
  if (OsError error = osWriteAll(STDOUT_FILENO, bytes))
    failShow(CannotRead, "standard output", std::strerror(error.Code));
}

void failShow(int status, std::string_view subject, std::string_view reason) {
  std::string line = "marmot-show: ";
  if (!subject.empty()) line.append(subject).append(": ");
  line.append(reason);
  if (status == WrongUsage && subject.empty()) line += "\nTry 'marmot-show --help' for more information.";
  line += '\n';
  osWriteAll(STDERR_FILENO, line);
  std::exit(status);
}
