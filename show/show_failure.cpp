#include "show_failure.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

bool writeAll(int handle, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(handle, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

void failShow(int status, std::string_view subject, std::string_view reason) {
  std::string line = "marmot-show: ";
  if (!subject.empty()) line.append(subject).append(": ");
  line.append(reason);
  if (status == WrongUsage && subject.empty()) line += "\nTry 'marmot-show --help' for more information.";
  line += '\n';
  writeAll(STDERR_FILENO, line);
  std::exit(status);
}
