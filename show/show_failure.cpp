#include "show_failure.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

void failShow(int status, std::string_view subject, std::string_view reason) {
  std::string line = "marmot-show: ";
  if (!subject.empty()) line.append(subject).append(": ");
  line.append(reason);
  if (status == WrongUsage && subject.empty()) line += "\nTry 'marmot-show --help' for more information.";
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t put = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  std::exit(status);
}
