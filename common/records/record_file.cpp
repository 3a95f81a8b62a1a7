#include "record_file.h"

#include <algorithm>
#include <array>
#include <list>
#include <optional>

#include "error_numbers.h"
#include "fatal_error.h"
#include "os_failure.h"
#include "os_files.h"
#include "os_guards.h"
#include "os_locks.h"
#include "os_names.h"
#include "path_rule.h"
#include "record_layout.h"

namespace {

enum class FileKind { Disk, Device };

struct RecordFile {
  std::int16_t FileNumber = 0;
  std::int16_t RecordLength = 0;
  FileKind Kind = FileKind::Disk;
  Access GrantedAccess = Access::ReadWrite;
  OsHandle Handle;     // none for a device named by a device name
  std::string Path;    // the name as it was found on disk
  std::string Buffer;  // exactly RecordLength bytes
};

// In the order of opening; a list keeps every buffer in place while views look at it.
std::list<RecordFile> OpenFiles;

constexpr std::size_t NameLimit = 255;
constexpr std::int16_t RecordLengthLimit = 32722;

constexpr std::array<std::string_view, 11> DeviceNames{
    "NULL:", "KYBD:", "SCRN:", "CONS:", "LPT1:", "LPT2:", "LPT3:", "COM1:", "COM2:", "COM3:", "COM4:"};

RecordFile* findFile(std::int16_t fileNumber) {
  auto file =
      std::find_if(OpenFiles.begin(), OpenFiles.end(), [&](const RecordFile& f) { return f.FileNumber == fileNumber; });
  return file == OpenFiles.end() ? nullptr : &*file;
}

RecordFile& openFile(std::int16_t fileNumber, Location location) {
  RecordFile* file = findFile(fileNumber);
  if (file == nullptr) fatalError(ErrorNumber::FileNotOpen, location);
  return *file;
}

bool holdsWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// The device test looks at the name in capitals; nothing else does.
std::string inCapitals(std::string_view name) {
  std::string capitals(name);
  for (char& c : capitals) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return capitals;
}

bool isDeviceName(std::string_view capitals) {
  return std::find(DeviceNames.begin(), DeviceNames.end(), capitals.substr(0, 5)) != DeviceNames.end();
}

bool isSerialPort(std::string_view capitals) { return capitals.starts_with("COM") && isDeviceName(capitals); }

// Record n must satisfy n >= 1 and n x L <= 4,294,967,295, taken as unsigned 32-bit numbers.
std::uint64_t recordPosition(const RecordFile& file, std::int32_t recordNumber, Location location) {
  std::uint64_t n = static_cast<std::uint32_t>(recordNumber);
  std::uint64_t length = static_cast<std::uint64_t>(file.RecordLength);
  if (n < 1 || n * length > UINT32_MAX) fatalError(ErrorNumber::BadRecordNumber, location);
  return (n - 1) * length;
}

[[noreturn]] void refuseOpened(RecordFile& file, Location location) {
  file.Handle.reset();
  fatalError(ErrorNumber::AccessDenied, location);
}

// The directory that holds a name's last entry, as the walk found it, and that entry by the
// case rule: the exact spelling, else one that differs from it in case only, else as spelled.
struct NamedEntry {
  OsDirectory Directory;
  OsFileStatus DirectoryStatus;
  std::string Entry;
  bool DirectoryMissing = false;  // nothing holds the name's directory: a device name may stand
};

// The ends of a walk that refuse the name, whatever it was to find: a step that another user could
// redirect (75), a twin on the way (58), a file that another took the name of (70), a call refused.
[[noreturn]] void refuseWalk(const WalkedName& walked, const std::string& name, Location location) {
  if (walked.End == WalkEnd::UnsafeStep || walked.End == WalkEnd::LinkElsewhere) {
    fatalError(ErrorNumber::AccessDenied, location);
  }
  if (walked.End == WalkEnd::AmbiguousOnTheWay) fatalError(ErrorNumber::FileExists, location);
  if (walked.End == WalkEnd::ChangedWhileOpened) fatalError(ErrorNumber::WriteProtected, location);
  failOs(walked.Error, OsCall::Open, name, location);
}

NamedEntry findEntry(const std::string& name, Location location) {
  std::size_t slash = name.find_last_of('/');
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  // A name that ends in a directory names no file to open.
  if (last.empty() || last == "." || last == "..") fatalError(ErrorNumber::AccessDenied, location);
  WalkedName walked = osWalkDirectoryName(osDirectoryOf(name));
  NamedEntry found;
  switch (walked.End) {
    case WalkEnd::Found:
      break;
    case WalkEnd::Missing:
    case WalkEnd::MissingOnTheWay:
    case WalkEnd::NotAFile:
      found.DirectoryMissing = true;
      return found;
    case WalkEnd::UnsafeStep:
    case WalkEnd::LinkElsewhere:
    case WalkEnd::AmbiguousOnTheWay:
    case WalkEnd::ChangedWhileOpened:
    case WalkEnd::Refused:
      refuseWalk(walked, name, location);
  }
  found.Directory = std::move(walked.Directory);
  found.DirectoryStatus = walked.Status;
  OsError error;
  found.Entry = osEntryLike(found.Directory, last, error);
  if (error) failOs(error, OsCall::Open, name, location);
  return found;
}

// A file that only its user can reach, in the directory that the walk of its name found: a link,
// FIFO, socket or device is refused before it is opened, and so is a file that another user's
// directory would lead to (the walk's rule for its last step); another user's file or one with
// other names is refused after. The name must still hold the very file opened, as its only name:
// a hard link put in the name's place before the open and taken away after it would pass every
// look at the handle alone, and have another file written. Opens read and write, else write
// only, else read only; creates the file, under the name as spelled, when it is missing.
void openPrivateFile(RecordFile& file, const NamedEntry& named, const OsFileStatus* existing, Location location) {
  const std::uint32_t user = osEffectiveUser();
  // Root makes it for the owner of another user's directory, and takes that owner's as its own.
  OsError ownerError;
  const MadeOwner owner = osMadeOwnerIn(named.Directory, ownerError);
  if (ownerError) failOs(ownerError, OsCall::Other, file.Path, location);
  auto refuseStep = [&](const OsFileStatus& status) {
    return status.Kind != NameKind::RegularFile || !mayStep(named.DirectoryStatus, status, user);
  };
  if (existing != nullptr && refuseStep(*existing)) fatalError(ErrorNumber::AccessDenied, location);
  OsOpened opened = osOpenIn(named.Directory, named.Entry, Access::ReadWrite, Follow::NoLinks);
  bool created = false;
  if (opened.Error && osNameMissing(opened.Error)) {
    opened = osCreateIn(named.Directory, named.Entry, 0666);
    if (opened.Error) failOs(opened.Error, OsCall::Create, file.Path, location);
    if (OsError error = osGiveMadeOwner(opened.Handle, owner)) failOs(error, OsCall::Other, file.Path, location);
    created = true;
  }
  for (Access fallback : {Access::WriteOnly, Access::ReadOnly}) {
    if (!opened.Error) break;
    file.GrantedAccess = fallback;
    opened = osOpenIn(named.Directory, named.Entry, fallback, Follow::NoLinks);
  }
  if (opened.Error) {
    // A link, or anything else where a file was, appeared meanwhile.
    OsStatus now = osStatusIn(named.Directory, named.Entry, Follow::NoLinks);
    if (now.Found && now.Found->Kind != NameKind::RegularFile) fatalError(ErrorNumber::AccessDenied, location);
    failOs(opened.Error, OsCall::Open, file.Path, location);
  }
  file.Handle = std::move(opened.Handle);
  OsStatus status = osStatusOf(file.Handle);
  if (status.Error) failOs(status.Error, OsCall::Other, file.Path, location);
  if (osHandleKind(file.Handle) != HandleKind::RegularFile || status.Found->Links != 1 ||
      status.Found->Owner != owner.User || (!created && refuseStep(*status.Found))) {
    refuseOpened(file, location);
  }
  // The count of names is taken with the name's own status, in the same moment as the file it holds.
  OsStatus now = osStatusIn(named.Directory, named.Entry, Follow::NoLinks);
  if (now.Error) failOs(now.Error, OsCall::Other, file.Path, location);
  if (!now.Found || now.Found->Device != status.Found->Device || now.Found->Inode != status.Found->Inode ||
      now.Found->Links != 1) {
    refuseOpened(file, location);
  }
}

// The checks that every open makes before it looks at the name, in their order.
RecordFile newRecordFile(std::int16_t fileNumber, std::string_view name, std::int16_t recordLength, Location location) {
  // A longer name is refused rather than cut, which would name another file.
  if (name.empty() || name.size() > NameLimit || holdsWildcard(name)) fatalError(ErrorNumber::BadFileName, location);
  if (recordLength < 1) fatalError(ErrorNumber::BadArgument, location);
  if (findFile(fileNumber) != nullptr) fatalError(ErrorNumber::FileNumberInUse, location);
  if (recordLength > RecordLengthLimit) fatalError(ErrorNumber::TooLong, location);
  RecordFile file;
  file.FileNumber = fileNumber;
  file.RecordLength = recordLength;
  file.Buffer.assign(static_cast<std::size_t>(recordLength), '\0');
  return file;
}

void keepOpen(RecordFile&& file) { OpenFiles.push_back(std::move(file)); }

}  // namespace

std::int16_t firstFreeFileNumber() {
  std::int16_t number = 1;
  while (findFile(number) != nullptr) ++number;
  return number;
}

void openRecordFile(std::int16_t fileNumber, std::string_view name, std::int16_t recordLength, Location location) {
  RecordFile file = newRecordFile(fileNumber, name, recordLength, location);
  std::string capitals = inCapitals(name);
  file.Path = std::string(name);
  NamedEntry named = findEntry(file.Path, location);
  std::optional<OsFileStatus> existing;
  if (!named.DirectoryMissing) {
    OsStatus status = osStatusIn(named.Directory, named.Entry, Follow::NoLinks);
    if (status.Error) failOs(status.Error, OsCall::Open, file.Path, location);
    existing = status.Found;
  }
  // A device name stands for a device only where no file of that name exists.
  if (isDeviceName(capitals) && !existing) {
    if (isSerialPort(capitals)) fatalError(ErrorNumber::SerialPort, location);
    file.Kind = FileKind::Device;
  } else {
    if (named.DirectoryMissing) fatalError(ErrorNumber::PathNotFound, location);
    openPrivateFile(file, named, existing ? &*existing : nullptr, location);
  }
  keepOpen(std::move(file));
}

FoundFile openExistingRecordFile(std::int16_t fileNumber, std::string_view name, std::int16_t recordLength,
                                 Location location) {
  RecordFile file = newRecordFile(fileNumber, name, recordLength, location);
  file.Path = std::string(name);
  file.GrantedAccess = Access::ReadOnly;
  WalkedName walked = osWalkName(name);
  std::string capitals = inCapitals(name);
  FoundFile found;
  switch (walked.End) {
    case WalkEnd::Found:
      break;
    case WalkEnd::Missing:
      // A device name stands for a device only where no file of that name exists.
      if (!isDeviceName(capitals)) fatalError(ErrorNumber::FileNotFound, location);
      if (isSerialPort(capitals)) fatalError(ErrorNumber::SerialPort, location);
      file.Kind = FileKind::Device;
      keepOpen(std::move(file));
      found.IsDevice = true;
      return found;
    case WalkEnd::MissingOnTheWay:
      fatalError(ErrorNumber::PathNotFound, location);
    case WalkEnd::NotAFile:
      fatalError(ErrorNumber::AccessDenied, location);
    case WalkEnd::UnsafeStep:
    case WalkEnd::LinkElsewhere:
    case WalkEnd::AmbiguousOnTheWay:
    case WalkEnd::ChangedWhileOpened:
    case WalkEnd::Refused:
      refuseWalk(walked, file.Path, location);
  }
  file.Handle = std::move(walked.Opened);
  keepOpen(std::move(file));
  found.Directory = std::move(walked.Directory);
  found.Entry = walked.Entry;
  found.Pinned = std::move(walked.Pinned);
  found.Version = walked.Status;
  found.CaseTwin = walked.CaseTwin;
  return found;
}

void adoptRecordFile(std::int16_t fileNumber, OsHandle handle, const std::string& name, std::int16_t recordLength,
                     Location location) {
  RecordFile file = newRecordFile(fileNumber, name, recordLength, location);
  file.Path = name;
  file.Handle = std::move(handle);
  keepOpen(std::move(file));
}

void lockRecordFile(std::int16_t fileNumber, Location location) {
  RecordFile& file = openFile(fileNumber, location);
  if (file.Kind == FileKind::Device) return;
  if (OsError error = osHoldLock(file.Handle)) failOs(error, OsCall::Lock, file.Path, location);
}

std::vector<FieldView> defineFieldViews(std::int16_t fileNumber, std::span<const std::int16_t> widths,
                                        Location location) {
  return layFieldViews(openFile(fileNumber, location).Buffer, widths, location);
}

void readRecord(std::int16_t fileNumber, std::int32_t recordNumber, Location location) {
  RecordFile* file = findFile(fileNumber);
  if (file == nullptr || file->Kind == FileKind::Device) fatalError(ErrorNumber::FileNotOpen, location);
  std::uint64_t position = recordPosition(*file, recordNumber, location);
  OsCount got = osReadAt(file->Handle, file->Buffer.data(), file->Buffer.size(), position);
  if (got.Error) failOs(got.Error, OsCall::ReadRecord, file->Path, location);
  // A record partly or wholly behind the end of the file reads as zero bytes there.
  std::fill(file->Buffer.begin() + got.Bytes, file->Buffer.end(), '\0');
}

void writeRecord(std::int16_t fileNumber, std::int32_t recordNumber, Location location) {
  RecordFile& file = openFile(fileNumber, location);
  if (file.Kind == FileKind::Device) fatalError(ErrorNumber::BadFileMode, location);
  std::uint64_t position = recordPosition(file, recordNumber, location);
  OsCount put = osWriteAt(file.Handle, file.Buffer.data(), file.Buffer.size(), position);
  if (put.Error) failOs(put.Error, OsCall::WriteRecord, file.Path, location);
  if (put.Bytes < file.RecordLength) fatalError(ErrorNumber::DiskFull, location);
}

std::int64_t fileLength(std::int16_t fileNumber, Location location) {
  RecordFile& file = openFile(fileNumber, location);
  if (file.Kind == FileKind::Device) return 0;
  OsCount size = osFileSize(file.Handle);
  if (size.Error) failOs(size.Error, OsCall::Other, file.Path, location);
  return size.Bytes;
}

NewLayoutTest testNewLayoutOf(int handle, const std::string& name, Location location) {
  // Read a run of records at a time: an old file that merely has the length fails the test in
  // its first record, so only a conversion is read to its end.
  std::string records(static_cast<std::size_t>(NewRecordLength) * 256, '\0');
  NewLayoutTest test;
  for (std::uint64_t offset = 0; test.EveryRecordFits;) {
    OsCount got = osReadAt(handle, records.data(), records.size(), offset);
    if (got.Error) failOs(got.Error, OsCall::ReadRecord, name, location);
    if (got.Bytes == 0) break;
    auto whole = static_cast<std::size_t>(got.Bytes - got.Bytes % NewRecordLength);
    if (whole == 0) {
      testNewRecordPart(test, std::string_view(records.data(), static_cast<std::size_t>(got.Bytes)));
      break;
    }
    testNewRecords(test, std::string_view(records.data(), whole));
    offset += whole;
  }
  return test;
}

bool holdsConvertedRecords(std::int16_t fileNumber, Location location) {
  RecordFile& file = openFile(fileNumber, location);
  std::int64_t length = fileLength(fileNumber, location);
  if (!isWholeNewRecords(length)) return false;
  return mayBeConversion(layoutVerdict(length, testNewLayoutOf(file.Handle, file.Path, location)));
}

void truncateRecordFile(std::int16_t fileNumber, std::int64_t length, Location location) {
  RecordFile& file = openFile(fileNumber, location);
  if (file.Kind == FileKind::Device) return;
  if (file.GrantedAccess == Access::ReadOnly) fatalError(ErrorNumber::AccessDenied, location);
  if (OsError error = osTruncate(file.Handle, length)) failOs(error, OsCall::WriteRecord, file.Path, location);
}

void flushRecordFile(std::int16_t fileNumber, Location location) {
  RecordFile& file = openFile(fileNumber, location);
  if (file.Kind == FileKind::Device) return;
  if (OsError error = osFlush(file.Handle)) failOs(error, OsCall::WriteRecord, file.Path, location);
}

int recordFileHandle(std::int16_t fileNumber, Location location) {
  RecordFile& file = openFile(fileNumber, location);
  return file.Kind == FileKind::Device ? -1 : file.Handle;
}

void closeAllFiles(Location location) {
  while (!OpenFiles.empty()) {
    // The file is forgotten before its close, so a refused close is reported once.
    RecordFile file = std::move(OpenFiles.back());
    OpenFiles.pop_back();
    if (file.Handle < 0) continue;
    if (OsError error = osClose(std::move(file.Handle))) failOs(error, OsCall::Other, file.Path, location);
  }
}
