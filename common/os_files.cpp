#include "os_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "error_numbers.h"
#include "fatal_error.h"

namespace {

OsError lastError() { return OsError{errno}; }

// The errno table: which error number each code of the system stands for. A row that names a
// call applies to that call only; the first row that fits decides.
struct ErrnoRow {
  int Code;
  std::optional<OsCall> Call;
  int Number;
};

constexpr ErrnoRow ErrnoTable[] = {
    {ENOENT, {}, ErrorNumber::FileNotFound},  // or path not found, see translatedError
    {ENOTDIR, {}, ErrorNumber::PathNotFound},
    {ELOOP, {}, ErrorNumber::PathNotFound},
    {EACCES, {}, ErrorNumber::AccessDenied},
    {EPERM, {}, ErrorNumber::AccessDenied},
    {EISDIR, {}, ErrorNumber::AccessDenied},
    {ENOSPC, OsCall::Create, ErrorNumber::AccessDenied},
    {EDQUOT, OsCall::Create, ErrorNumber::AccessDenied},
    {ENOSPC, OsCall::WriteRecord, ErrorNumber::DiskFull},
    {EDQUOT, OsCall::WriteRecord, ErrorNumber::DiskFull},
    {EFBIG, OsCall::WriteRecord, ErrorNumber::DiskFull},
    // Record files keep their handles valid, so a refused handle is one opened without the
    // access the call needs: a read of a write-only file, a write of a read-only one.
    {EBADF, OsCall::ReadRecord, ErrorNumber::AccessDenied},
    {EBADF, OsCall::WriteRecord, ErrorNumber::AccessDenied},
    // A lock that another run holds is a sharing violation.
    {EWOULDBLOCK, OsCall::Lock, ErrorNumber::WriteProtected},
    {EMFILE, {}, ErrorNumber::TooManyFiles},
    {ENFILE, {}, ErrorNumber::TooManyFiles},
    {ENOMEM, {}, ErrorNumber::NoMemory},
    {EXDEV, {}, ErrorNumber::OtherDevice},
    {EROFS, {}, ErrorNumber::WriteProtected},
    {ENXIO, {}, ErrorNumber::UnknownUnit},
    {ENODEV, {}, ErrorNumber::UnknownUnit},
    {EIO, {}, ErrorNumber::GeneralFailure},
    {EBUSY, {}, ErrorNumber::WriteProtected},
    {ETXTBSY, {}, ErrorNumber::WriteProtected},
    {EBADF, {}, ErrorNumber::BadHandle},
};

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
                      .Mode = status.st_mode & 07777u};
}

bool isDirectory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string joinPath(const std::string& directory, std::string_view entry) {
  if (directory.empty()) return std::string(entry);
  if (directory.back() == '/') return directory + std::string(entry);
  return directory + "/" + std::string(entry);
}

// The entries of the directory whose names equal the name when ASCII letters are compared
// without case, in byte order.
std::vector<std::string> entriesLike(const std::string& directory, std::string_view name) {
  std::vector<std::string> alike;
  DIR* entries = opendir(directory.empty() ? "." : directory.c_str());
  if (entries == nullptr) return alike;
  while (const dirent* entry = readdir(entries)) {
    if (equalIgnoringCase(entry->d_name, name)) alike.emplace_back(entry->d_name);
  }
  closedir(entries);
  std::sort(alike.begin(), alike.end());
  return alike;
}

// The entry of the directory that equals the component without regard to ASCII case, the first
// in byte order; the component itself when none does.
std::string matchingEntry(const std::string& directory, std::string_view component) {
  std::vector<std::string> alike = entriesLike(directory, component);
  return alike.empty() ? std::string(component) : alike.front();
}

}  // namespace

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string resolveName(std::string_view name) {
  std::string path = name.starts_with('/') ? "/" : "";
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view component = name.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    std::string exact = joinPath(path, component);
    if (component == "." || component == ".." || osExists(exact)) {
      path = exact;
    } else {
      path = joinPath(path, matchingEntry(path, component));
    }
  }
  if (name.size() > 1 && name.ends_with('/')) path += '/';
  return path;
}

OsOpened osOpen(const std::string& path, Access access, Follow follow) {
  int flags = access == Access::ReadWrite ? O_RDWR : access == Access::WriteOnly ? O_WRONLY : O_RDONLY;
  if (follow == Follow::NoLinks) flags |= O_NOFOLLOW;
  int handle = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  return handle < 0 ? OsOpened{-1, lastError()} : OsOpened{handle, {}};
}

OsOpened osCreate(const std::string& path, std::uint32_t mode) {
  // O_EXCL: a name that appeared meanwhile, or a dangling link, is never followed or emptied.
  int handle = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
  return handle < 0 ? OsOpened{-1, lastError()} : OsOpened{handle, {}};
}

HandleKind osHandleKind(int handle) {
  struct stat status;
  if (fstat(handle, &status) != 0) return HandleKind::Other;
  if (S_ISREG(status.st_mode)) return HandleKind::RegularFile;
  if (S_ISDIR(status.st_mode)) return HandleKind::Directory;
  if (S_ISCHR(status.st_mode)) return HandleKind::CharacterDevice;
  return HandleKind::Other;
}

bool sameFileVersion(const OsFileStatus& a, const OsFileStatus& b) {
  return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size && a.ModifiedSeconds == b.ModifiedSeconds &&
         a.ModifiedNanoseconds == b.ModifiedNanoseconds;
}

OsFileStatus osStatusOf(int handle) {
  struct stat status {};
  fstat(handle, &status);
  return statusFrom(status);
}

std::optional<OsFileStatus> osStatusAt(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return statusFrom(status);
}

NameKind osNameKind(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return NameKind::Missing;
  if (S_ISREG(status.st_mode)) return NameKind::RegularFile;
  if (S_ISLNK(status.st_mode)) return NameKind::SymbolicLink;
  return NameKind::Other;
}

bool osSamePath(const std::string& pathA, const std::string& pathB) {
  struct stat a, b;
  if (stat(pathA.c_str(), &a) != 0 || stat(pathB.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool osMayWrite(const std::string& path) { return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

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

OsError osTruncate(int handle, std::int64_t length) {
  return ftruncate(handle, static_cast<off_t>(length)) == 0 ? OsError{} : lastError();
}

OsError osFlush(int handle) { return fsync(handle) == 0 ? OsError{} : lastError(); }

OsError osClose(int handle) { return close(handle) == 0 ? OsError{} : lastError(); }

std::string osDirectoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

OsError osFlushDirectory(const std::string& path) {
  int handle = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return lastError();
  OsError error = osFlush(handle);
  close(handle);
  return error;
}

bool osExists(const std::string& path) { return osNameKind(path) != NameKind::Missing; }

bool osIsFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

OsError osRenameNoReplace(const std::string& oldPath, const std::string& newPath) {
  if (renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  OsError error = lastError();
  if (!osCallUnsupported(error, OsCall::Rename)) return error;
  // The file system or the kernel knows no such rename; a hard link refuses an existing target
  // as well.
  if (OsError linked = osLink(oldPath, newPath)) return linked;
  if (OsError removed = osRemoveName(oldPath)) {
    unlink(newPath.c_str());
    return removed;
  }
  return {};
}

OsError osLink(const std::string& oldPath, const std::string& newPath) {
  return linkat(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), 0) == 0 ? OsError{} : lastError();
}

OsError osExchange(const std::string& pathA, const std::string& pathB) {
  return renameat2(AT_FDCWD, pathA.c_str(), AT_FDCWD, pathB.c_str(), RENAME_EXCHANGE) == 0 ? OsError{} : lastError();
}

OsError osRenameReplacing(const std::string& oldPath, const std::string& newPath) {
  return rename(oldPath.c_str(), newPath.c_str()) == 0 ? OsError{} : lastError();
}

OsError osRemoveName(const std::string& path) { return unlink(path.c_str()) == 0 ? OsError{} : lastError(); }

bool osCallUnsupported(OsError error, OsCall call) {
  for (const UnsupportedRow& row : UnsupportedTable) {
    if (row.Code == error.Code && row.Call == call) return true;
  }
  return false;
}

std::string osFinalTarget(const std::string& path) {
  std::string target = path;
  // As many links as the system itself follows; a longer chain is left to fail at the open.
  for (int hop = 0; hop < 40 && osNameKind(target) == NameKind::SymbolicLink; ++hop) {
    char destination[4096];
    ssize_t length = readlink(target.c_str(), destination, sizeof destination);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof destination) break;
    std::string next(destination, static_cast<std::size_t>(length));
    std::string directory = osDirectoryOf(target);
    target = next.starts_with('/') || directory == "." ? next : joinPath(directory, next);
  }
  return target;
}

bool osHasCaseTwin(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  std::vector<std::string> alike = entriesLike(osDirectoryOf(path), name);
  return std::any_of(alike.begin(), alike.end(), [&](const std::string& entry) { return entry != name; });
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

OsError osHoldDirectoryLock(const std::string& path) {
  int handle = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return errno == EACCES ? OsError{} : lastError();
  OsError error = osHoldLock(handle);
  close(handle);
  return error;
}

OsError osTakeOwnerAndMode(int handle, const OsFileStatus& from) {
  // The owner first: a change of owner clears set-id bits, and only root may give a file away.
  if (geteuid() == 0 && fchown(handle, from.Owner, from.Group) != 0) return lastError();
  return fchmod(handle, from.Mode & 0777u) == 0 ? OsError{} : lastError();
}

void osOpenClosedStandardStreams() {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one.
    int handle = open("/dev/null", O_RDWR);
    if (handle >= 0 && handle != stream) close(handle);
  }
}

int translatedError(OsError error, OsCall call, const std::string& path) {
  for (const ErrnoRow& row : ErrnoTable) {
    if (row.Code != error.Code || (row.Call && *row.Call != call)) continue;
    if (row.Number == ErrorNumber::FileNotFound && !isDirectory(osDirectoryOf(path))) {
      return ErrorNumber::PathNotFound;
    }
    return row.Number;
  }
  return ErrorNumber::AccessDenied;
}

void failOs(OsError error, OsCall call, const std::string& path, Location location) {
  fatalError(translatedError(error, call, path), location);
}
