// Any name: the walk of it, to a file and to a directory, over a tree of names that differ in case,
// of links and of a link of /proc, ends without a crash, and what it says it found is so: the
// file it opened is the one it found, under the entry it gives in the directory it gives, and a
// name that ends in no link ends in an entry that equals its last component but for case.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "os_names.h"

namespace {
std::string Scratch;

std::string_view lastComponent(std::string_view name) {
  while (name.ends_with('/')) name.remove_suffix(1);
  std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Whether the name's own components climb above where it starts (its links do not: none of the
// tree's leads out of it).
bool climbsOut(std::string_view name) {
  int depth = 0;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = std::min(name.find('/', start), name.size());
    std::string_view component = name.substr(start, end - start);
    if (component == "..")
      --depth;
    else if (!component.empty() && component != ".")
      ++depth;
    if (depth < 0) return true;
    start = end + 1;
  }
  return false;
}

// The handles the process has open. The walk keeps one for each directory it lists, which in
// this tree are a few; any more is a handle that a way out of the walk left open.
int openHandles() {
  int count = 0;
  for (int handle = 0; handle < 4096; ++handle) count += fcntl(handle, F_GETFD) >= 0 ? 1 : 0;
  return count;
}
int HandlesAtStart = -1;

bool sameFile(const struct stat& a, const OsFileStatus& b) {
  return static_cast<std::uint64_t>(a.st_dev) == b.Device && static_cast<std::uint64_t>(a.st_ino) == b.Inode;
}

void check(std::string_view name, const WalkedName& walked, bool toDirectory) {
  struct stat status;
  int directory = walked.Directory.Handle;
  if (walked.End == WalkEnd::Found && toDirectory) {
    // The directory itself, found.
    if (fstat(directory, &status) != 0 || !sameFile(status, walked.Status) || !S_ISDIR(status.st_mode)) std::abort();
  }
  if (walked.End == WalkEnd::Found && !toDirectory) {
    // The file, under its entry in the directory that holds it.
    if (fstatat(directory, walked.Entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(status, walked.Status))
      std::abort();
    if (fstat(walked.Opened, &status) != 0 || !sameFile(status, walked.Status) || !S_ISREG(status.st_mode))
      std::abort();
    if (fstat(walked.Pinned, &status) != 0 || !sameFile(status, walked.Status)) std::abort();
    if (!walked.FromLink && !equalIgnoringCase(walked.Entry, lastComponent(name))) std::abort();
  }
  if (walked.End == WalkEnd::Missing && toDirectory) {
    // Where the missing entry would be: a directory that holds nothing of that name.
    if (fstat(directory, &status) != 0 || !S_ISDIR(status.st_mode)) std::abort();
    if (fstatat(directory, walked.Entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) std::abort();
  }
  if (walked.End == WalkEnd::Refused && !walked.Error) std::abort();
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
  symlink("Link/Sub/", "Chain");
  symlink("/proc/self/cwd", "Here");
  symlink("Loop", "Loop");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  if (name.find('\0') != std::string::npos) return 0;  // no name on Linux holds a zero byte
  // Names that lead out of the tree would walk whatever the machine holds.
  if (name.starts_with('/') || climbsOut(name)) return 0;
  check(name, osWalkName(name), false);
  check(name, osWalkDirectoryName(name), true);
  static int runs = 0;
  if (++runs % 1000 == 1) {
    int handles = openHandles();
    if (HandlesAtStart < 0) HandlesAtStart = handles;
    if (handles > HandlesAtStart + 32) std::abort();
  }
  return 0;
}
