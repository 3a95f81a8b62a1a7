#include "os_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os_calls.h"

OsOpened osCreateMemoryFile() { return opened(memfd_create("marmot-records", MFD_CLOEXEC)); }

OsError osCopyFile(int from, int to) {
  char bytes[64 * 1024];
  std::uint64_t offset = 0;
  while (true) {
    OsCount got = osReadAt(from, bytes, sizeof bytes, offset);
    if (got.Error) return got.Error;
    if (got.Bytes == 0) return {};
    if (OsError error = osWriteAll(to, std::string_view(bytes, static_cast<std::size_t>(got.Bytes)))) return error;
    offset += static_cast<std::uint64_t>(got.Bytes);
  }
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

std::string osNameOfOpenFile(int handle, OsError& error) {
  std::string name(4096, '\0');
  ssize_t length = readlink(handlePath(handle).c_str(), name.data(), name.size());
  if (length < 0) {
    error = lastError();
    return {};
  }
  name.resize(static_cast<std::size_t>(length));
  return name;
}

OsStatus osStatusOf(int handle) {
  struct stat status;
  if (fstat(handle, &status) != 0) return {std::nullopt, lastError()};
  return {statusFrom(status), {}};
}

OsCount osFileSize(int handle) {
  struct stat status;
  if (fstat(handle, &status) != 0) return {0, lastError()};
  return {status.st_size, {}};
}

OsCount osReadAt(int handle, char* bytes, std::size_t count, std::uint64_t offset) {
  ssize_t got;
  while ((got = pread(handle, bytes, count, static_cast<off_t>(offset))) < 0 && errno == EINTR) {
  }
  return got < 0 ? OsCount{0, lastError()} : OsCount{got, {}};
}

OsCount osRead(int handle, char* bytes, std::size_t count) {
  ssize_t got;
  while ((got = read(handle, bytes, count)) < 0 && errno == EINTR) {
  }
  return got < 0 ? OsCount{0, lastError()} : OsCount{got, {}};
}

OsCount osPosition(int handle) {
  off_t at = lseek(handle, 0, SEEK_CUR);
  return at < 0 ? OsCount{0, lastError()} : OsCount{at, {}};
}

OsError osSeek(int handle, std::uint64_t offset) {
  return lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0 ? lastError() : OsError{};
}

OsError osWaitingReads(int handle) {
  int flags = fcntl(handle, F_GETFL);
  if (flags < 0) return lastError();
  return done(fcntl(handle, F_SETFL, flags & ~O_NONBLOCK));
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
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return lastError();
    if (put == 0) return OsError{EIO};
    done += static_cast<std::size_t>(put);
  }
  return {};
}

OsError osTruncate(int handle, std::int64_t length) { return done(ftruncate(handle, static_cast<off_t>(length))); }

OsError osFlush(int handle) {
  // An interrupted flush has written nothing that a second one would not write again.
  int result;
  while ((result = fsync(handle)) != 0 && errno == EINTR) {
  }
  return done(result);
}

OsError osStartFlush(int handle, std::int64_t offset, std::int64_t length) {
  return done(sync_file_range(handle, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE));
}

OsError osFlushFileSystem(int handle) { return done(syncfs(handle)); }

OsError osClose(OsHandle handle) { return done(close(handle.release())); }

OsOpened osDuplicate(int handle) { return opened(fcntl(handle, F_DUPFD_CLOEXEC, 3)); }

void OsHandle::reset(int value) noexcept {
  // A failing close of a handle that was only read from, or whose writes were flushed and
  // checked, loses nothing; the handles that write say their close's failure through osClose.
  if (Value >= 0) close(Value);
  Value = value;
}

std::string osDirectoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::uint32_t osEffectiveUser() { return geteuid(); }

OsError osRandomBytes(char* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = getrandom(bytes + done, count - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return lastError();
    done += static_cast<std::size_t>(got);
  }
  return {};
}

bool osIsTerminal(int handle) { return isatty(handle) == 1; }

void osOpenClosedStandardStreams() {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one.
    int handle = open("/dev/null", O_RDWR);
    if (handle >= 0 && handle != stream) close(handle);
  }
}
