#include "os_directories.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os_calls.h"
#include "path_rule.h"

namespace {

// Calls that a file system may not do at all: a hard link on a file system without them, an
// exchange of names on one that cannot.
struct UnsupportedRow {
  int Code;
  OsCall Call;
};

constexpr UnsupportedRow UnsupportedTable[] = {
    // No hard links here, or none that this user may make of a file that is not the user's.
    {EPERM, OsCall::Link},
    {EOPNOTSUPP, OsCall::Link},
    {ENOSYS, OsCall::Link},
    // No exchange of names, or no rename that refuses to replace.
    {EINVAL, OsCall::Exchange},
    {EOPNOTSUPP, OsCall::Exchange},
    {ENOSYS, OsCall::Exchange},
    {EINVAL, OsCall::Rename},
    {ENOSYS, OsCall::Rename},
    // No files of no name.
    {EOPNOTSUPP, OsCall::Create},
    {EISDIR, OsCall::Create},
    {EINVAL, OsCall::Create},
};

// The file that a signal which ends the program removes first, kept where its handler may read
// it: no allocation, and a flag set only once the rest is in place.
struct RemovedAtSignal {
  int Directory = -1;
  char Name[NAME_MAX + 1] = {};
  dev_t Device = 0;
  ino_t Inode = 0;
};
RemovedAtSignal Removed;
volatile sig_atomic_t RemoveAtSignal = 0;
constexpr int EndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Only calls that a signal handler may make: fstatat, unlinkat, raise.
void removeThenEnd(int signal) {
  if (RemoveAtSignal != 0) {
    struct stat now;
    if (fstatat(Removed.Directory, Removed.Name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == Removed.Device &&
        now.st_ino == Removed.Inode) {
      unlinkat(Removed.Directory, Removed.Name, 0);
    }
  }
  // SA_RESETHAND gave the signal its default action back on the way in: raised again, it ends
  // the program as it would have without this handler.
  raise(signal);
}

sigset_t endingSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : EndingSignals) sigaddset(&signals, signal);
  return signals;
}

void catchEndingSignals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  for (int signal : EndingSignals) {
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = removeThenEnd;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    action.sa_mask = endingSignals();
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace

OsDirectory osDirectoryAgain(const OsDirectory& directory, OsError& error) {
  OsOpened again = osDuplicate(directory.Handle);
  error = again.Error;
  return OsDirectory{std::move(again.Handle), directory.Readable};
}

OsDirectory osOpenCurrentDirectory(OsError& error) {
  int handle = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle >= 0) return OsDirectory{OsHandle(handle), true};
  // Searched but not read: names in it can still be used.
  if (errno == EACCES) handle = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) error = lastError();
  return OsDirectory{OsHandle(handle), false};
}

OsOpened osOpenIn(const OsDirectory& directory, const std::string& name, Access access, Follow follow) {
  return opened(openat(directory.Handle, name.c_str(), openFlags(access, follow)));
}

OsOpened osCreateIn(const OsDirectory& directory, const std::string& name, std::uint32_t mode) {
  return opened(openat(directory.Handle, name.c_str(), CreateFlags, mode));
}

OsOpened osCreateRemovedAtSignalsIn(const OsDirectory& directory, const std::string& name, std::uint32_t mode,
                                    OsFileStatus& status) {
  if (name.size() >= sizeof Removed.Name) return {OsHandle(), OsError{ENAMETOOLONG}};
  catchEndingSignals();
  sigset_t ending = endingSignals(), before;
  sigprocmask(SIG_BLOCK, &ending, &before);
  OsOpened made = osCreateIn(directory, name, mode);
  struct stat madeStatus;
  if (!made.Error && fstat(made.Handle, &madeStatus) != 0) {
    // The name is left: without the status, nothing proves that it still holds this file.
    made.Error = lastError();
    made.Handle.reset();
  }
  if (!made.Error) {
    status = statusFrom(madeStatus);
    RemoveAtSignal = 0;
    Removed.Directory = directory.Handle;
    name.copy(Removed.Name, name.size());
    Removed.Name[name.size()] = '\0';
    Removed.Device = madeStatus.st_dev;
    Removed.Inode = madeStatus.st_ino;
    RemoveAtSignal = 1;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return made;
}

void osKeepAtSignals() { RemoveAtSignal = 0; }

OsOpened osCreateUnnamedIn(const OsDirectory& directory) {
  return opened(openat(directory.Handle, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
}

OsStatus osStatusIn(const OsDirectory& directory, const std::string& name, Follow follow) {
  struct stat status;
  int flags = follow == Follow::NoLinks ? AT_SYMLINK_NOFOLLOW : 0;
  if (fstatat(directory.Handle, name.c_str(), &status, flags) == 0) return {statusFrom(status), {}};
  if (errno == ENOENT) return {};
  return {std::nullopt, lastError()};
}

OsHolding osNameHolds(const OsDirectory& directory, const std::string& name, const OsFileStatus& file) {
  OsStatus now = osStatusIn(directory, name, Follow::NoLinks);
  return {now.Found && now.Found->Device == file.Device && now.Found->Inode == file.Inode, now.Error};
}

bool osSameDirectory(const OsDirectory& a, const OsDirectory& b, OsError& error) {
  struct stat statusA, statusB;
  if (fstat(a.Handle, &statusA) != 0 || fstat(b.Handle, &statusB) != 0) {
    error = lastError();
    return false;
  }
  return statusA.st_dev == statusB.st_dev && statusA.st_ino == statusB.st_ino;
}

OsError osMayRenameIn(const OsDirectory& directory, const std::string& name) {
  if (faccessat(directory.Handle, ".", W_OK | X_OK, AT_EACCESS) != 0) return lastError();
  struct stat folder, file;
  if (fstat(directory.Handle, &folder) != 0 ||
      fstatat(directory.Handle, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
    return lastError();
  }
  return stickyLetsRename(statusFrom(folder), statusFrom(file), geteuid()) ? OsError{} : OsError{EPERM};
}

OsError osLinkOpenFile(int handle, const OsDirectory& directory, const std::string& name) {
  // The system's name of the handle leads to the open file itself, whatever its names lead to now.
  return done(linkat(AT_FDCWD, handlePath(handle).c_str(), directory.Handle, name.c_str(), AT_SYMLINK_FOLLOW));
}

bool osLinkProtected(int handle, OsError& error) {
  struct stat status;
  if (fstat(handle, &status) != 0) {
    error = lastError();
    return false;
  }
  if (status.st_uid == geteuid()) return false;
  if (faccessat(AT_FDCWD, handlePath(handle).c_str(), R_OK | W_OK, AT_EACCESS) == 0) return false;
  if (errno == EACCES || errno == EPERM || errno == EROFS) return true;
  error = lastError();
  return false;
}

OsError osExchange(const OsDirectory& directoryA, const std::string& nameA, const OsDirectory& directoryB,
                   const std::string& nameB) {
  return done(renameat2(directoryA.Handle, nameA.c_str(), directoryB.Handle, nameB.c_str(), RENAME_EXCHANGE));
}

OsError osRenameNoReplace(const OsDirectory& fromDirectory, const std::string& from, const OsDirectory& toDirectory,
                          const std::string& to) {
  if (renameat2(fromDirectory.Handle, from.c_str(), toDirectory.Handle, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  OsError error = lastError();
  if (!osCallUnsupported(error, OsCall::Rename)) return error;
  // The file system or the kernel knows no such rename; a hard link refuses an existing target
  // as well.
  if (OsError linked = done(linkat(fromDirectory.Handle, from.c_str(), toDirectory.Handle, to.c_str(), 0))) {
    return linked;
  }
  if (OsError removed = osRemoveName(fromDirectory, from)) {
    // The new name is taken back, so that the file keeps the one name it had; where that fails
    // too, the file has both names, and that failure is the one told.
    OsError undone = done(unlinkat(toDirectory.Handle, to.c_str(), 0));
    return undone ? undone : removed;
  }
  return {};
}

OsError osRemoveName(const OsDirectory& directory, const std::string& name) {
  return done(unlinkat(directory.Handle, name.c_str(), 0));
}

OsError osReplaceName(const OsDirectory& directory, const std::string& from, const std::string& to) {
  return done(renameat(directory.Handle, from.c_str(), directory.Handle, to.c_str()));
}

bool osNameTaken(OsError error) { return error.Code == EEXIST; }

bool osNameMissing(OsError error) { return error.Code == ENOENT; }

bool osCallUnsupported(OsError error, OsCall call) {
  for (const UnsupportedRow& row : UnsupportedTable) {
    if (row.Code == error.Code && row.Call == call) return true;
  }
  return false;
}
