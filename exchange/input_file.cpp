#include "input_file.h"

#include <cerrno>

#include "exchange_failure.h"
#include "os_directories.h"
#include "os_names.h"
#include "path_rule.h"
#include "walk_failure.h"

namespace {

[[noreturn]] void failRead(const InputFile& file, OsError error) {
  failProgram(CannotRead, file.Name, osErrorText(error));
}

// The length of a regular file from where its reading starts. A length of 0 is the truth only
// when there is no byte to read there: the files of /proc have bytes but no length.
void takeLength(InputFile& file, const OsFileStatus& status) {
  file.Length = status.Size > file.Start ? status.Size - file.Start : 0;
  if (status.Size != 0) return;
  char byte;
  OsCount got = osReadAt(file.Handle, &byte, 1, static_cast<std::uint64_t>(file.Start));
  if (got.Error) failRead(file, got.Error);
  file.LengthUnknown = got.Bytes > 0;
  file.Seekable = got.Bytes == 0;
}

// The standard input is what the caller made it: a regular file, read from where it stands, or a
// stream.
InputFile openStandardInput() {
  InputFile file;
  file.Name.assign(1, '-');  // "-", assigned so that GCC 12 sees no overlap (its -Wrestrict)
  // A handle of its own on it, so that the input's end closes that and leaves the stream open.
  OsOpened own = osDuplicate(StandardInput);
  if (own.Error) failRead(file, own.Error);
  file.Handle = std::move(own.Handle);
  OsStatus status = osStatusOf(file.Handle);
  if (status.Error) failRead(file, status.Error);
  if (osHandleKind(file.Handle) == HandleKind::Directory) failRead(file, OsError{EISDIR});
  file.Seekable = status.Found->Kind == NameKind::RegularFile;
  if (!file.Seekable) return file;
  OsCount start = osPosition(file.Handle);
  if (start.Error) failRead(file, start.Error);
  file.Start = start.Bytes;
  takeLength(file, *status.Found);
  return file;
}

}  // namespace

[[noreturn]] void failWalkedName(const std::string& name, const WalkedName& walked) {
  if (walked.End == WalkEnd::NotAFile) {
    // A directory says so, as the system's other programs tell it; anything else is no file.
    WalkedName directory = osWalkDirectoryName(name);
    if (directory.End == WalkEnd::Found) failProgram(CannotRead, name, osErrorText(OsError{EISDIR}));
  }
  failProgram(CannotRead, name, walkFailureText(walked, WalkedFor::File));
}

InputFile openInput(const std::string& name) {
  if (name == "-") return openStandardInput();
  // The walk finds the name by the case rule that newfmt follows ("MARMOT.DAT" finds
  // "marmot.dat"), and opens only a regular file, without waiting, so a FIFO with no writer or a
  // device cannot hold the run.
  WalkedName walked = osWalkName(name);
  if (walked.End != WalkEnd::Found) failWalkedName(name, walked);
  InputFile file;
  file.Name = name;
  file.Handle = std::move(walked.Opened);
  // Read as usual from here on: a regular file never waits.
  if (OsError error = osWaitingReads(file.Handle)) failRead(file, error);
  file.Seekable = true;
  takeLength(file, walked.Status);
  return file;
}

std::size_t readInput(InputFile& file, char* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    OsCount got = osRead(file.Handle, bytes + done, count - done);
    if (got.Error) failRead(file, got.Error);
    if (got.Bytes == 0) break;
    done += static_cast<std::size_t>(got.Bytes);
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
  if (OsError error = osSeek(file.Handle, static_cast<std::uint64_t>(file.Start + bytes))) failRead(file, error);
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
  file.Handle = std::move(opened.Handle);
  OsStatus status = osStatusOf(file.Handle);
  if (status.Error) failRead(file, status.Error);
  if (status.Found->Kind != NameKind::RegularFile) failProgram(CannotRead, shownName, "not a regular file");
  // The step from the directory into the very file opened, as the walk judges each of its steps:
  // another user's directory holds only that user's files for this one to read.
  OsStatus folder = osStatusOf(directory.Handle);
  if (folder.Error) failRead(file, folder.Error);
  if (!mayStep(*folder.Found, *status.Found, osEffectiveUser())) {
    WalkedName refused;
    refused.End = WalkEnd::UnsafeStep;
    failProgram(CannotRead, shownName, walkFailureText(refused, WalkedFor::File));
  }
  if (OsError error = osWaitingReads(file.Handle)) failRead(file, error);
  file.Seekable = true;
  file.Length = status.Found->Size;
  return file;
}
