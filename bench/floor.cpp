// The floor of a conversion: only what the conversion must do, with nothing of the program's
// own around it. The same opens and locks, one pread and one pwrite per record, the permissions,
// the flush and the swap that keeps the data file's name.
// Usage: floor NAME, in the directory that gets "newdata.dat" and "oldfile.dat".
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* name = argv[1];
  int data = open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (data < 0 || here < 0 || flock(data, LOCK_EX | LOCK_NB) != 0 || flock(here, LOCK_EX | LOCK_NB) != 0) return 1;
  int work = open("newdata.dat", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat status;
  if (work < 0 || fstat(data, &status) != 0) return 1;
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
  if (fchmod(work, status.st_mode & 0777) != 0 || fsync(work) != 0 || close(work) != 0 || close(data) != 0) return 1;
  if (linkat(AT_FDCWD, name, AT_FDCWD, "oldfile.dat", 0) != 0) return 1;
  if (renameat2(AT_FDCWD, "newdata.dat", AT_FDCWD, name, RENAME_EXCHANGE) != 0) return 1;
  if (unlink("newdata.dat") != 0) return 1;
  return fsync(here) == 0 ? 0 : 1;
}
