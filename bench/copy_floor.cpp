// The floor of an export and of an import: the input read and the finished output written, and
// nothing else. It reads INPUT whole, front to back in large pieces, and then writes FINISHED
// (the output that a first, checked run of the program measured made) whole: to the standard
// output as an export writes, or, with --new-file=NAME, as an import writes its data file: into a
// file of no name in NAME's directory, flushed to the disk, linked as NAME and the directory
// flushed. The bytes of FINISHED go from the page cache to the destination with sendfile, one
// copy, as a write from the program's own memory would make.
// Usage: copy_floor [--new-file=NAME] INPUT FINISHED
#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::size_t PieceSize = 1024 * 1024;

bool readWhole(const char* name) {
  int file = open(name, O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  std::vector<char> piece(PieceSize);
  ssize_t got;
  while ((got = read(file, piece.data(), piece.size())) > 0) {
  }
  close(file);
  return got == 0;
}

bool writeAll(int to, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t done = write(to, bytes, count);
    if (done <= 0) return false;
    bytes += done;
    count -= static_cast<std::size_t>(done);
  }
  return true;
}

// FINISHED's bytes to the handle: by sendfile, or read and written where the destination takes no
// sendfile.
bool copyTo(int to, const char* finished) {
  int from = open(finished, O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (from < 0 || fstat(from, &status) != 0) return false;
  off_t offset = 0;
  while (offset < status.st_size) {
    ssize_t done = sendfile(to, from, &offset, static_cast<std::size_t>(status.st_size - offset));
    if (done < 0 && (errno == EINVAL || errno == ENOSYS) && offset == 0) break;
    if (done <= 0) return false;
  }
  if (offset < status.st_size) {
    std::vector<char> piece(PieceSize);
    ssize_t got;
    while ((got = read(from, piece.data(), piece.size())) > 0) {
      if (!writeAll(to, piece.data(), static_cast<std::size_t>(got))) return false;
    }
    if (got < 0) return false;
  }
  close(from);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string newFile;
  int first = 1;
  if (argc > 1 && std::string(argv[1]).rfind("--new-file=", 0) == 0) {
    newFile = argv[1] + std::string("--new-file=").size();
    first = 2;
  }
  if (argc - first != 2) {
    std::fprintf(stderr, "usage: copy_floor [--new-file=NAME] INPUT FINISHED\n");
    return 2;
  }
  if (!readWhole(argv[first])) return 1;
  if (newFile.empty()) return copyTo(STDOUT_FILENO, argv[first + 1]) ? 0 : 1;

  const std::size_t slash = newFile.rfind('/');
  const std::string directoryName = slash == std::string::npos ? "." : newFile.substr(0, slash + 1);
  int directory = open(directoryName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return 1;
  int data = openat(directory, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
  if (data < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    // A file system without files of no name: a hidden file renamed without replacing, as
    // marmot-import writes there.
    const std::string hidden =
        (slash == std::string::npos ? "" : directoryName) + ".copy-floor-" + std::to_string(getpid()) + ".tmp";
    data = open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (data < 0 || !copyTo(data, argv[first + 1]) || fsync(data) != 0) return 1;
    if (renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, newFile.c_str(), RENAME_NOREPLACE) != 0) return 1;
  } else {
    if (data < 0 || !copyTo(data, argv[first + 1]) || fsync(data) != 0) return 1;
    const std::string link = "/proc/self/fd/" + std::to_string(data);
    if (linkat(AT_FDCWD, link.c_str(), AT_FDCWD, newFile.c_str(), AT_SYMLINK_FOLLOW) != 0) return 1;
  }
  close(data);
  return fsync(directory) == 0 ? 0 : 1;
}
