// Any name: resolving it against a directory of files whose names differ in case ends without a
// crash and gives a path with the name's components, each the same up to the case of letters.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "os_names.h"

namespace {
std::string Scratch;

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/marmot-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) std::abort();
  Scratch = pattern;
  std::atexit([] { std::filesystem::remove_all(Scratch); });
  for (const char* directory : {"Data", "data", "DATA", "Data/Sub"}) mkdir(directory, 0755);
  for (const char* file : {"MARMOT.DAT", "marmot.dat", "Data/NewData.Dat", "Data/Sub/x", "OLDFILE.DAT"}) {
    close(open(file, O_CREAT | O_WRONLY, 0644));
  }
  symlink("Data", "Link");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  if (name.find('\0') != std::string::npos) return 0;  // no name on Linux holds a zero byte
  OsError error;
  std::string path = resolveName(name, error);
  std::vector<std::string_view> asked = components(name), found = components(path);
  if (asked.size() != found.size() || name.starts_with('/') != path.starts_with('/')) std::abort();
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (!equalIgnoringCase(asked[i], found[i])) std::abort();
  }
  return 0;
}
