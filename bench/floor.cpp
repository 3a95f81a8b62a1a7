// The floor of a conversion: only what the conversion must do, with nothing of the program's
// own around it. The same opens and locks, the directory handles and the proof that the data
// file's directory holds it, one pread and one pwrite per record, the permissions and access
// list, the flush, and the swap on handles with its checks before and after the trade.
// Usage: floor NAME, in the directory that gets "newdata.dat" and "oldfile.dat".
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {
bool holds(int directory, const char* name, const struct stat& file) {
  struct stat found;
  return fstatat(directory, name, &found, AT_SYMLINK_NOFOLLOW) == 0 && found.st_dev == file.st_dev &&
         found.st_ino == file.st_ino;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* name = argv[1];
  int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int data = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (data < 0 || here < 0 || flock(data, LOCK_EX | LOCK_NB) != 0) return 1;
  struct stat status, workStatus;
  char path[4096], dataPath[64];
  std::snprintf(dataPath, sizeof dataPath, "/proc/self/fd/%d", data);
  ssize_t length = readlink(dataPath, path, sizeof path - 1);
  if (length <= 0 || fstat(data, &status) != 0) return 1;
  path[length] = '\0';
  char* slash = std::strrchr(path, '/');
  *slash = '\0';
  int directory = open(path[0] ? path : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const char* dataName = slash + 1;
  if (directory < 0 || !holds(directory, dataName, status) || flock(here, LOCK_EX | LOCK_NB) != 0) return 1;
  int work = openat(here, "newdata.dat", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (work < 0 || flock(work, LOCK_EX | LOCK_NB) != 0 || fstat(work, &workStatus) != 0) return 1;
  long q = status.st_size / 176, r = status.st_size % 176;
  long count = q + ((r > 88 || (r == 88 && q % 2 == 1)) ? 1 : 0);
  char old[176], converted[322];
  for (long n = 0; n < count; ++n) {
    ssize_t got = pread(data, old, sizeof old, n * 176);
    if (got < 0) return 1;
    std::memset(old + got, 0, sizeof old - static_cast<std::size_t>(got));
    std::memset(converted, ' ', sizeof converted);
    std::memcpy(converted, old, 113);
    std::memcpy(converted + 117, old + 117, 18);
    converted[189] = old[135];
    std::memcpy(converted + 190, old + 136, 40);
    if (pwrite(work, converted, sizeof converted, n * 322) != sizeof converted) return 1;
  }
  fgetxattr(data, "system.posix_acl_access", nullptr, 0);
  fremovexattr(work, "system.posix_acl_access");
  if (fchmod(work, status.st_mode & 0777) != 0 || fsync(work) != 0) return 1;
  if (!holds(directory, dataName, status) || !holds(here, "newdata.dat", workStatus)) return 1;
  if (linkat(AT_FDCWD, dataPath, here, "oldfile.dat", AT_SYMLINK_FOLLOW) != 0) return 1;
  if (!holds(directory, dataName, status) || !holds(here, "newdata.dat", workStatus)) return 1;
  if (renameat2(here, "newdata.dat", directory, dataName, RENAME_EXCHANGE) != 0) return 1;
  if (!holds(here, "newdata.dat", status) || !holds(directory, dataName, workStatus)) return 1;
  if (unlinkat(here, "newdata.dat", 0) != 0) return 1;
  return fsync(here) == 0 ? 0 : 1;
}
