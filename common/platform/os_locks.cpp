#include "os_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "os_calls.h"

OsError osHoldLock(int handle) {
  // A handle of its own, never closed: the lock lasts until the process ends, even after the
  // record file's handle is closed before the renames.
  OsHandle held(fcntl(handle, F_DUPFD_CLOEXEC, 0));
  if (held < 0) return lastError();
  if (flock(held, LOCK_EX | LOCK_NB) != 0) return lastError();
  held.release();
  return {};
}

bool osLockedElsewhere(int handle) {
  // The handle is an open of its own, so its lock meets every other process's and none of this
  // one's; it is given back at once.
  if (flock(handle, LOCK_EX | LOCK_NB) == 0) return flock(handle, LOCK_UN) != 0;
  return errno == EWOULDBLOCK;
}

bool osTakeLock(int handle) { return flock(handle, LOCK_EX | LOCK_NB) == 0; }
