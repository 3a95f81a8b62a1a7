// What every piece of the platform layer shares: a failed call's code, a status in our terms, the
// flags that say what an open means, and the system's name of an open file. Only the platform's
// own files include it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "os_types.h"

inline OsError lastError() { return OsError{errno}; }

inline OsFileStatus statusFrom(const struct stat& status) {
  return OsFileStatus{.Device = static_cast<std::uint64_t>(status.st_dev),
                      .Inode = static_cast<std::uint64_t>(status.st_ino),
                      .Size = status.st_size,
                      .ModifiedSeconds = status.st_mtim.tv_sec,
                      .ModifiedNanoseconds = status.st_mtim.tv_nsec,
                      .Owner = status.st_uid,
                      .Group = status.st_gid,
                      .Mode = status.st_mode & 07777u,
                      .Links = static_cast<std::uint64_t>(status.st_nlink),
                      .Kind = S_ISREG(status.st_mode)   ? NameKind::RegularFile
                              : S_ISLNK(status.st_mode) ? NameKind::SymbolicLink
                                                        : NameKind::Other};
}

inline int openFlags(Access access, Follow follow) {
  int flags = access == Access::ReadWrite ? O_RDWR : access == Access::WriteOnly ? O_WRONLY : O_RDONLY;
  if (follow == Follow::NoLinks) flags |= O_NOFOLLOW;
  return flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
}

// O_EXCL: a name that appeared meanwhile, or a dangling link, is never followed or emptied.
inline constexpr int CreateFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

inline OsOpened opened(int handle) {
  return handle < 0 ? OsOpened{OsHandle(), lastError()} : OsOpened{OsHandle(handle), {}};
}

inline OsError done(int result) { return result == 0 ? OsError{} : lastError(); }

// The system's own name for an open file, through which a link can be made to that very file.
inline std::string handlePath(int handle) { return "/proc/self/fd/" + std::to_string(handle); }
