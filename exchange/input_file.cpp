#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "exchange_failure.h"
#include "os_directories.h"
#include "os_names.h"

namespace {
[[noreturn]] void failRead(const InputFile& file) { failProgram(CannotRead, file.Name, std::strerror(errno)); }
}  // namespace

InputFile openInput(const std::string& name) {
  InputFile file;
  file.Name = name;
  bool standardInput = name == "-";
  // Names are found by the case rule that newfmt follows: "MARMOT.DAT" finds "marmot.dat".
  OsError error;
  std::string path = standardInput ? name : resolveName(name, error);
  if (error) failProgram(CannotRead, name, osErrorText(error));
  file.Handle = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file.Handle < 0) failRead(file);
  struct stat status;
  if (fstat(file.Handle, &status) != 0) failRead(file);
  if (S_ISDIR(status.st_mode)) failProgram(CannotRead, name, std::strerror(EISDIR));
  // The standard input is what the caller made it; a name must lead to a regular file.
  if (!S_ISREG(status.st_mode) && !standardInput) failProgram(CannotRead, name, "not a regular file");
  // Read as usual from here on: a regular file never waits.
  if (!standardInput && fcntl(file.Handle, F_SETFL, O_RDONLY) != 0) failRead(file);
  file.Seekable = S_ISREG(status.st_mode);
  if (file.Seekable) {
    off_t start = lseek(file.Handle, 0, SEEK_CUR);
    if (start < 0) failRead(file);
    file.Start = start;
  }
  file.Length = status.st_size > file.Start ? status.st_size - file.Start : 0;
  // A length of 0 is the truth only when there is no byte to read there.
  if (file.Seekable && status.st_size == 0) {
    char byte;
    ssize_t got;
    while ((got = pread(file.Handle, &byte, 1, static_cast<off_t>(file.Start))) < 0 && errno == EINTR) {
    }
    if (got < 0) failRead(file);
    file.LengthUnknown = got > 0;
    file.Seekable = got == 0;
  }
  return file;
}

std::size_t readInput(InputFile& file, char* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = read(file.Handle, bytes + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failRead(file);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  file.Position += static_cast<std::int64_t>(done);
  if (done < count && file.Seekable && file.Position < file.Length) {
    failProgram(CannotRead, file.Name,
                "the file ended after " + std::to_string(file.Position) + " of its " + std::to_string(file.Length) +
                    " bytes; it was cut short while it was read");
  }
  return done;
}

void rewindInput(InputFile& file) { skipInput(file, 0); }

void skipInput(InputFile& file, std::int64_t bytes) {
  auto at = static_cast<off_t>(file.Start + bytes);
  if (lseek(file.Handle, at, SEEK_SET) != at) failRead(file);
  file.Position = bytes;
}

InputFile openInputIn(const OsDirectory& directory, const std::string& entry, const std::string& shownName) {
  InputFile file;
  file.Name = shownName;
  OsStatus named = osStatusIn(directory, entry, Follow::NoLinks);
  if (named.Error) failProgram(CannotRead, shownName, osErrorText(named.Error));
  if (named.Found && named.Found->Kind == NameKind::SymbolicLink) {
    failProgram(CannotRead, shownName, "a symbolic link; only the directory's own files are read");
  }
  OsOpened opened = osOpenIn(directory, entry, Access::ReadOnly, Follow::NoLinks);
  if (opened.Error) failProgram(CannotRead, shownName, osErrorText(opened.Error));
  file.Handle = opened.Handle;
  struct stat status;
  if (fstat(file.Handle, &status) != 0) failRead(file);
  if (!S_ISREG(status.st_mode)) failProgram(CannotRead, shownName, "not a regular file");
  if (fcntl(file.Handle, F_SETFL, O_RDONLY) != 0) failRead(file);
  file.Seekable = true;
  file.Length = status.st_size;
  return file;
}
