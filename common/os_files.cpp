#include "os_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {

OsError lastError() { return OsError{errno}; }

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
};

OsFileStatus statusFrom(const struct stat& status) {
  return OsFileStatus{.Device = static_cast<std::uint64_t>(status.st_dev),
                      .Inode = static_cast<std::uint64_t>(status.st_ino),
                      .Size = status.st_size,
                      .ModifiedSeconds = status.st_mtim.tv_sec,
                      .ModifiedNanoseconds = status.st_mtim.tv_nsec,
                      .Owner = status.st_uid,
                      .Group = status.st_gid,
                      .Mode = status.st_mode & 07777u,
                      .Links = static_cast<std::uint64_t>(status.st_nlink)};
}

int openFlags(Access access, Follow follow) {
  int flags = access == Access::ReadWrite ? O_RDWR : access == Access::WriteOnly ? O_WRONLY : O_RDONLY;
  if (follow == Follow::NoLinks) flags |= O_NOFOLLOW;
  return flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
}

// O_EXCL: a name that appeared meanwhile, or a dangling link, is never followed or emptied.
constexpr int CreateFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

OsOpened opened(int handle) { return handle < 0 ? OsOpened{-1, lastError()} : OsOpened{handle, {}}; }

OsError done(int result) { return result == 0 ? OsError{} : lastError(); }

// The system's own name for an open file, through which a link can be made to that very file.
std::string handlePath(int handle) { return "/proc/self/fd/" + std::to_string(handle); }

// The access control list of a file, as the system stores it: a version word, then entries of a
// tag, the permissions and an id.
constexpr const char* AccessListAttribute = "system.posix_acl_access";
constexpr std::size_t AccessListHeader = 4, AccessListEntry = 8;
constexpr std::uint16_t OwningGroupTag = 0x04, OtherTag = 0x20;

// A little-endian word of the list.
std::uint16_t wordAt(const std::string& list, std::size_t at) {
  auto low = static_cast<unsigned char>(list[at]), high = static_cast<unsigned char>(list[at + 1]);
  return static_cast<std::uint16_t>(low | high << 8);
}

// The permissions that the list gives the entry of the tag.
std::uint16_t permissionsOf(const std::string& list, std::uint16_t tag) {
  for (std::size_t at = AccessListHeader; at + AccessListEntry <= list.size(); at += AccessListEntry) {
    if (wordAt(list, at) == tag) return wordAt(list, at + 2);
  }
  return 0;
}

// The same list with the permissions of the tag's entry limited to the bits.
std::string withPermissionsLimited(std::string list, std::uint16_t tag, std::uint16_t bits) {
  for (std::size_t at = AccessListHeader; at + AccessListEntry <= list.size(); at += AccessListEntry) {
    if (wordAt(list, at) != tag) continue;
    list[at + 2] = static_cast<char>(wordAt(list, at + 2) & bits);
    list[at + 3] = 0;
  }
  return list;
}

// The file's access control list; nothing when it has none or its file system knows none.
std::optional<std::string> accessListOf(int handle, OsError& error) {
  while (true) {
    ssize_t size = fgetxattr(handle, AccessListAttribute, nullptr, 0);
    if (size < 0) {
      if (errno != ENODATA && errno != ENOTSUP) error = lastError();
      return std::nullopt;
    }
    std::string list(static_cast<std::size_t>(size), '\0');
    ssize_t got = fgetxattr(handle, AccessListAttribute, list.data(), list.size());
    if (got >= 0) return list.substr(0, static_cast<std::size_t>(got));
    if (errno != ERANGE) {  // grown meanwhile: ask again
      error = lastError();
      return std::nullopt;
    }
  }
}

}  // namespace

OsOpened osOpen(const std::string& path, Access access, Follow follow) {
  return opened(open(path.c_str(), openFlags(access, follow)));
}

OsOpened osCreate(const std::string& path, std::uint32_t mode) { return opened(open(path.c_str(), CreateFlags, mode)); }

HandleKind osHandleKind(int handle) {
  struct stat status;
  if (fstat(handle, &status) != 0) return HandleKind::Other;
  if (S_ISREG(status.st_mode)) return HandleKind::RegularFile;
  if (S_ISDIR(status.st_mode)) return HandleKind::Directory;
  if (S_ISCHR(status.st_mode)) return HandleKind::CharacterDevice;
  return HandleKind::Other;
}

// A replaced file differs in inode, a rewritten one in size or modification time. Owner, mode and
// link count are not compared, so a chmod or a further name leaves the version the same.
bool sameFileVersion(const OsFileStatus& a, const OsFileStatus& b) {
  return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size && a.ModifiedSeconds == b.ModifiedSeconds &&
         a.ModifiedNanoseconds == b.ModifiedNanoseconds;
}

OsStatus osStatusOf(int handle) {
  struct stat status;
  if (fstat(handle, &status) != 0) return {std::nullopt, lastError()};
  return {statusFrom(status), {}};
}

// Missing stands for any failure of lstat, a directory that may not be searched included;
// osNameStatus tells these apart.
NameKind osNameKind(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return NameKind::Missing;
  if (S_ISREG(status.st_mode)) return NameKind::RegularFile;
  if (S_ISLNK(status.st_mode)) return NameKind::SymbolicLink;
  return NameKind::Other;
}

OsStatus osNameStatus(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) == 0) return {statusFrom(status), {}};
  if (errno == ENOENT) return {};
  return {std::nullopt, lastError()};
}

OsCount osFileSize(int handle) {
  struct stat status;
  if (fstat(handle, &status) != 0) return {0, lastError()};
  return {status.st_size, {}};
}

OsCount osReadAt(int handle, char* bytes, std::size_t count, std::uint64_t offset) {
  ssize_t got = pread(handle, bytes, count, static_cast<off_t>(offset));
  return got < 0 ? OsCount{0, lastError()} : OsCount{got, {}};
}

OsCount osWriteAt(int handle, const char* bytes, std::size_t count, std::uint64_t offset) {
  ssize_t put = pwrite(handle, bytes, count, static_cast<off_t>(offset));
  return put < 0 ? OsCount{0, lastError()} : OsCount{put, {}};
}

std::string osErrorText(OsError error) { return std::strerror(error.Code); }

OsError osWriteAll(int handle, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(handle, bytes.data() + done, bytes.size() - done);
    // An interrupted write took nothing, so the same bytes are offered again.
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return lastError();
    // A write of 0 sets no errno, and trying again could loop forever, so the code is given here.
    if (put == 0) return OsError{EIO};
    done += static_cast<std::size_t>(put);
  }
  return {};
}

OsError osTruncate(int handle, std::int64_t length) { return done(ftruncate(handle, static_cast<off_t>(length))); }

OsError osFlush(int handle) { return done(fsync(handle)); }

OsError osClose(int handle) { return done(close(handle)); }

OsOpened osDuplicate(int handle) { return opened(fcntl(handle, F_DUPFD_CLOEXEC, 0)); }

std::string osDirectoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // For "/a" the substr below would give an empty string instead of the root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::uint32_t osEffectiveUser() { return geteuid(); }

OsDirectory osOpenDirectory(const std::string& path, OsError& error) {
  int handle = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle >= 0) return OsDirectory{handle, true};
  // Searched but not read: names in it can still be used.
  if (errno == EACCES) handle = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) error = lastError();
  return OsDirectory{handle, false};
}

OsOpened osOpenIn(const OsDirectory& directory, const std::string& name, Access access, Follow follow) {
  return opened(openat(directory.Handle, name.c_str(), openFlags(access, follow)));
}

OsOpened osCreateIn(const OsDirectory& directory, const std::string& name, std::uint32_t mode) {
  return opened(openat(directory.Handle, name.c_str(), CreateFlags, mode));
}

OsStatus osStatusIn(const OsDirectory& directory, const std::string& name, Follow follow) {
  struct stat status;
  int flags = follow == Follow::NoLinks ? AT_SYMLINK_NOFOLLOW : 0;
  if (fstatat(directory.Handle, name.c_str(), &status, flags) == 0) return {statusFrom(status), {}};
  if (errno == ENOENT) return {};
  return {std::nullopt, lastError()};
}

NameKind osNameKindIn(const OsDirectory& directory, const std::string& name) {
  struct stat status;
  if (fstatat(directory.Handle, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return NameKind::Missing;
  if (S_ISREG(status.st_mode)) return NameKind::RegularFile;
  if (S_ISLNK(status.st_mode)) return NameKind::SymbolicLink;
  return NameKind::Other;
}

bool osMayWriteIn(const OsDirectory& directory, const std::string& name) {
  return faccessat(directory.Handle, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

bool osSameDirectory(const OsDirectory& a, const OsDirectory& b) {
  struct stat statusA, statusB;
  if (fstat(a.Handle, &statusA) != 0 || fstat(b.Handle, &statusB) != 0) return false;
  return statusA.st_dev == statusB.st_dev && statusA.st_ino == statusB.st_ino;
}

OsError osMayRenameIn(const OsDirectory& directory, const std::string& name) {
  if (faccessat(directory.Handle, ".", W_OK | X_OK, AT_EACCESS) != 0) return lastError();
  struct stat folder, file;
  if (fstat(directory.Handle, &folder) != 0 ||
      fstatat(directory.Handle, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
    return lastError();
  }
  uid_t user = geteuid();
  bool mayUnstick = user == 0 || folder.st_uid == user || file.st_uid == user;
  return (folder.st_mode & S_ISVTX) == 0 || mayUnstick ? OsError{} : OsError{EPERM};
}

OsError osLinkOpenFile(int handle, const OsDirectory& directory, const std::string& name) {
  // The system's name of the handle leads to the open file itself, whatever its names lead to now.
  return done(linkat(AT_FDCWD, handlePath(handle).c_str(), directory.Handle, name.c_str(), AT_SYMLINK_FOLLOW));
}

bool osLinkProtected(int handle) {
  struct stat status;
  if (fstat(handle, &status) != 0 || status.st_uid == geteuid()) return false;
  return faccessat(AT_FDCWD, handlePath(handle).c_str(), R_OK | W_OK, AT_EACCESS) != 0;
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
    unlinkat(toDirectory.Handle, to.c_str(), 0);
    return removed;
  }
  return {};
}

OsError osRemoveName(const OsDirectory& directory, const std::string& name) {
  return done(unlinkat(directory.Handle, name.c_str(), 0));
}

bool osNameTaken(OsError error) { return error.Code == EEXIST; }

bool osCallUnsupported(OsError error, OsCall call) {
  for (const UnsupportedRow& row : UnsupportedTable) {
    if (row.Code == error.Code && row.Call == call) return true;
  }
  return false;
}

OsError osHoldLock(int handle) {
  // A handle of its own, never closed: the lock lasts until the process ends, even after the
  // record file's handle is closed before the renames.
  int held = fcntl(handle, F_DUPFD_CLOEXEC, 0);
  if (held < 0) return lastError();
  if (flock(held, LOCK_EX | LOCK_NB) != 0) {
    OsError error = lastError();
    close(held);
    return error;
  }
  return {};
}

bool osLockedElsewhere(int handle) {
  // The handle is an open of its own, so its lock meets every other process's and none of this
  // one's; it is given back at once.
  if (flock(handle, LOCK_EX | LOCK_NB) == 0) return flock(handle, LOCK_UN) != 0;
  return errno == EWOULDBLOCK;
}

OsError osTakeGuards(int handle, int model) {
  struct stat from, own;
  if (fstat(model, &from) != 0 || fstat(handle, &own) != 0) return lastError();
  // The owner first: a change of owner clears set-id bits, and only root may give a file away. A
  // user may give a group that the user is a member of.
  bool groupGiven = own.st_gid == from.st_gid;
  if (geteuid() == 0) {
    if (fchown(handle, from.st_uid, from.st_gid) != 0) return lastError();
    groupGiven = true;
  } else if (!groupGiven) {
    if (fchown(handle, static_cast<uid_t>(-1), from.st_gid) == 0) {
      groupGiven = true;
    } else if (errno != EPERM) {
      return lastError();
    }
  }
  OsError error;
  std::optional<std::string> list = accessListOf(model, error);
  if (error) return error;
  mode_t mode = from.st_mode & 0777;
  // What a member of the data file's group, matched by no named entry, may do: the group bits,
  // which are the mask where the file has a list, limit the list's owning-group entry.
  auto groupClass = static_cast<std::uint16_t>((mode >> 3) & 07u);
  if (list) groupClass &= permissionsOf(*list, OwningGroupTag);
  if (!groupGiven) {
    // The converted file has another group, so the data file's group falls to the other class:
    // that class never gets more than the group had, or a 0604 file whose group was shut out
    // would become readable by that group as "other". The mask alone would not do: it can grant
    // what the owning-group entry denies.
    mode &= ~mode_t{07} | groupClass;
    if (list) *list = withPermissionsLimited(*list, OtherTag, groupClass);
  }
  if (list) {
    // Where the group could not be given, the file's own group gets nothing; named users and
    // groups keep what the list gives them.
    if (!groupGiven) *list = withPermissionsLimited(*list, OwningGroupTag, 0);
    if (fsetxattr(handle, AccessListAttribute, list->data(), list->size(), 0) != 0) {
      if (errno != ENOTSUP) return lastError();
      // No lists here: the group bits say what the owning group may do, and no more.
      mode = (mode & ~mode_t{070}) | mode_t{groupGiven ? groupClass : std::uint16_t{0}} << 3;
    }
  } else {
    // A list inherited from the directory's default would grant what the data file does not.
    if (fremovexattr(handle, AccessListAttribute) != 0 && errno != ENODATA && errno != ENOTSUP) return lastError();
    if (!groupGiven) mode &= ~mode_t{070};
  }
  // With a list the system keeps its owner, mask and other entries as these bits say.
  return done(fchmod(handle, mode));
}

void osOpenClosedStandardStreams() {
  // Upward order matters: with 0 and 2 closed, 0 is filled first, so the open for 2 cannot land on
  // 0.
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one.
    int handle = open("/dev/null", O_RDWR);
    if (handle >= 0 && handle != stream) close(handle);
  }
}
