#include "record_file.h"

#include <algorithm>
#include <array>
#include <list>

#include "error_numbers.h"
#include "fatal_error.h"
#include "os_failure.h"
#include "os_files.h"
#include "os_locks.h"
#include "os_names.h"
#include "record_layout.h"

namespace {

enum class FileKind { Disk, Device };

struct RecordFile {
  std::int16_t FileNumber = 0;
  std::int16_t RecordLength = 0;
  FileKind Kind = FileKind::Disk;
  Access GrantedAccess = Access::ReadWrite;
  int Handle = -1;     // none for a device named by a device name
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
  osClose(file.Handle);
  fatalError(ErrorNumber::AccessDenied, location);
}

// Opens read and write, else write only, else read only; creates the file when it is missing.
void openDiskFile(RecordFile& file, Follow follow, Location location) {
  OsOpened opened = osOpen(file.Path, Access::ReadWrite, follow);
  if (opened.Error && translatedError(opened.Error, OsCall::Open, file.Path) == ErrorNumber::FileNotFound) {
    opened = osCreate(file.Path, 0666);
    if (opened.Error) failOs(opened.Error, OsCall::Create, file.Path, location);
  }
  for (Access fallback : {Access::WriteOnly, Access::ReadOnly}) {
    if (!opened.Error) break;
    file.GrantedAccess = fallback;
    opened = osOpen(file.Path, fallback, follow);
  }
  // A link that is not to be followed, or anything else where a file was, appeared meanwhile.
  NameKind found = opened.Error && follow == Follow::NoLinks ? osNameKind(file.Path) : NameKind::Missing;
  if (found == NameKind::SymbolicLink || found == NameKind::Other) fatalError(ErrorNumber::AccessDenied, location);
  if (opened.Error) failOs(opened.Error, OsCall::Open, file.Path, location);
  file.Handle = opened.Handle;
  HandleKind kind = osHandleKind(file.Handle);
  if (kind == HandleKind::Directory) refuseOpened(file, location);
  if (kind == HandleKind::CharacterDevice) file.Kind = FileKind::Device;
}

// A file that only its user can reach: a link, FIFO, socket or device is refused before it is
// opened, another user's file or one with other names after. The name must still hold the very
// file opened, as its only name: a hard link put in the name's place before the open and taken
// away after it would pass every look at the handle alone, and have another file written.
void openPrivateFile(RecordFile& file, Location location) {
  NameKind kind = osNameKind(file.Path);
  if (kind == NameKind::SymbolicLink || kind == NameKind::Other) fatalError(ErrorNumber::AccessDenied, location);
  openDiskFile(file, Follow::NoLinks, location);
  OsStatus status = osStatusOf(file.Handle);
  if (status.Error) failOs(status.Error, OsCall::Other, file.Path, location);
  if (osHandleKind(file.Handle) != HandleKind::RegularFile || status.Found->Links != 1 ||
      status.Found->Owner != osEffectiveUser()) {
    refuseOpened(file, location);
  }
  // The count of names is taken with the name's own status, in the same moment as the file it holds.
  OsStatus named = osNameStatus(file.Path);
  if (named.Error) failOs(named.Error, OsCall::Other, file.Path, location);
  if (!named.Found || named.Found->Device != status.Found->Device || named.Found->Inode != status.Found->Inode ||
      named.Found->Links != 1) {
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

void openRecordFile(std::int16_t fileNumber, std::string_view name, std::int16_t recordLength, Location location,
                    OpenRule rule) {
  RecordFile file = newRecordFile(fileNumber, name, recordLength, location);
  std::string capitals = inCapitals(name);
  OsError error;
  file.Path = resolveName(name, error);
  if (error) failOs(error, OsCall::Open, file.Path, location);
  // A device name stands for a device only where no file of that name exists.
  if (isDeviceName(capitals) && osNameKind(file.Path) == NameKind::Missing) {
    if (isSerialPort(capitals)) fatalError(ErrorNumber::SerialPort, location);
    file.Kind = FileKind::Device;
    file.Path = std::string(name);
  } else if (rule == OpenRule::PrivateRegularFile) {
    openPrivateFile(file, location);
  } else {
    openDiskFile(file, Follow::Links, location);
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
    case WalkEnd::UnsafeStep:
    case WalkEnd::LinkElsewhere:
      fatalError(ErrorNumber::AccessDenied, location);
    case WalkEnd::AmbiguousOnTheWay:
      fatalError(ErrorNumber::FileExists, location);
    case WalkEnd::ChangedWhileOpened:
      fatalError(ErrorNumber::WriteProtected, location);
    case WalkEnd::Refused:
      failOs(walked.Error, OsCall::Open, file.Path, location);
  }
  file.Handle = walked.Opened;
  keepOpen(std::move(file));
  found.Directory = walked.Directory;
  found.Entry = walked.Entry;
  found.Pinned = walked.Pinned;
  found.Version = walked.Status;
  found.CaseTwin = walked.CaseTwin;
  return found;
}

void adoptRecordFile(std::int16_t fileNumber, int handle, const std::string& name, std::int16_t recordLength,
                     Location location) {
  RecordFile file = newRecordFile(fileNumber, name, recordLength, location);
  file.Path = name;
  file.Handle = handle;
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
    if (OsError error = osClose(file.Handle)) failOs(error, OsCall::Other, file.Path, location);
  }
}
