/*
 * Reads and writes the records of numbered files through one buffer per file. An open checks its
 * arguments, tells device names from disk names and adds an entry to the shared list OpenFiles,
 * where the record calls find it by number. A read fills the entry's buffer and a write sends it,
 * so callers fill the buffer first. Renames and directory flushes work on names and leave the list
 * alone. Failures go to fatalError or failOs, and the code after them relies on their not
 * returning.
 */
#include "record_file.h"

#include <algorithm>
#include <array>
#include <list>
#include <new>

#include "error_numbers.h"
#include "fatal_error.h"
#include "os_files.h"

namespace {

enum class FileKind { Disk, Device };

// Kind and Handle are separate: a device named by its device name has no handle, while a character
// device reached through a path gets the kind Device after its open.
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
constexpr std::size_t RenameNameLimit = 127;
constexpr std::int16_t RecordLengthLimit = 32722;

constexpr std::array<std::string_view, 11> DeviceNames{
    "NULL:", "KYBD:", "SCRN:", "CONS:", "LPT1:", "LPT2:", "LPT3:", "COM1:", "COM2:", "COM3:", "COM4:"};

// Numbers are unique in the list, because openRecordFile refuses one in use. The pointer holds
// until closeAllFiles removes the entry.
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

// The first five characters decide, so "LPT1:X" is a device, while "LPT1" without its colon and
// "COM5:" are not.
bool isDeviceName(std::string_view capitals) {
  return std::find(DeviceNames.begin(), DeviceNames.end(), capitals.substr(0, 5)) != DeviceNames.end();
}

bool isSerialPort(std::string_view capitals) { return capitals.starts_with("COM") && isDeviceName(capitals); }

// Record n must satisfy n >= 1 and n x L <= 4,294,967,295, taken as unsigned 32-bit numbers.
std::uint64_t recordPosition(const RecordFile& file, std::int32_t recordNumber, Location location) {
  std::uint64_t n = static_cast<std::uint32_t>(recordNumber);
  std::uint64_t length = static_cast<std::uint64_t>(file.RecordLength);
  // With records of 128 bytes, record 3 lies at position 256 and 33554431 is the last number
  // accepted. Both factors are 64 bits wide, so the product cannot wrap before it is compared.
  if (n < 1 || n * length > UINT32_MAX) fatalError(ErrorNumber::BadRecordNumber, location);
  return (n - 1) * length;
}

// Opens read and write, else write only, else read only; creates the file when it is missing.
void openDiskFile(RecordFile& file, MissingFile missing, Location location) {
  OsOpened opened = osOpen(file.Path, Access::ReadWrite);
  if (opened.Error && translatedError(opened.Error, OsCall::Open, file.Path) == ErrorNumber::FileNotFound) {
    if (missing == MissingFile::Refuse) fatalError(ErrorNumber::FileNotFound, location);
    opened = osCreate(file.Path);
    if (opened.Error) failOs(opened.Error, OsCall::Create, file.Path, location);
  }
  // A failure other than a missing file, such as a refused permission, leads to narrower access; a
  // file just created leaves the loop at once. When both fallbacks fail, the last error is
  // reported.
  for (Access fallback : {Access::WriteOnly, Access::ReadOnly}) {
    if (!opened.Error) break;
    file.GrantedAccess = fallback;
    opened = osOpen(file.Path, fallback);
  }
  if (opened.Error) failOs(opened.Error, OsCall::Open, file.Path, location);
  file.Handle = opened.Handle;
  HandleKind kind = osHandleKind(file.Handle);
  // A directory cannot be opened for writing, but the read-only fallback can succeed on one, so it
  // has to be refused after the open.
  if (kind == HandleKind::Directory) {
    osClose(file.Handle);
    fatalError(ErrorNumber::AccessDenied, location);
  }
  // From here on it is treated like a named device: reads and writes are refused, its length is 0,
  // and truncating or flushing does nothing.
  if (kind == HandleKind::CharacterDevice) file.Kind = FileKind::Device;
}

}  // namespace

std::int16_t firstFreeFileNumber() {
  // With 1, 2 and 4 open the answer is 3. The number is not reserved: it stays free until an open
  // succeeds with it.
  std::int16_t number = 1;
  while (findFile(number) != nullptr) ++number;
  return number;
}

void openRecordFile(std::int16_t fileNumber, std::string_view name, std::int16_t recordLength, Location location,
                    MissingFile missing) {
  // A longer name is refused rather than cut, which would name another file.
  if (name.empty() || name.size() > NameLimit || holdsWildcard(name)) fatalError(ErrorNumber::BadFileName, location);
  // The order of the checks decides the error: with a number already in use, a length of 0 gives
  // BadArgument, but 32723 gives FileNumberInUse.
  if (recordLength < 1) fatalError(ErrorNumber::BadArgument, location);
  if (findFile(fileNumber) != nullptr) fatalError(ErrorNumber::FileNumberInUse, location);
  if (recordLength > RecordLengthLimit) fatalError(ErrorNumber::TooLong, location);

  RecordFile file;
  file.FileNumber = fileNumber;
  file.RecordLength = recordLength;
  try {
    file.Buffer.assign(static_cast<std::size_t>(recordLength), '\0');
  } catch (const std::bad_alloc&) {
    fatalError(ErrorNumber::NoMemory, location);
  }

  std::string capitals = inCapitals(name);
  if (isSerialPort(capitals)) fatalError(ErrorNumber::SerialPort, location);
  if (isDeviceName(capitals)) {
    file.Kind = FileKind::Device;
    file.Path = std::string(name);
  } else {
    file.Path = resolveName(name);
    openDiskFile(file, missing, location);
  }
  // The entry joins the list last, so a refused open leaves its number free. Views may be laid
  // only over the buffer in the list, since a short string can keep its bytes inside itself and
  // they would move with it.
  OpenFiles.push_back(std::move(file));
}

std::vector<FieldView> defineFieldViews(std::int16_t fileNumber, std::span<const std::int16_t> widths,
                                        Location location) {
  return layFieldViews(openFile(fileNumber, location).Buffer, widths, location);
}

void readRecord(std::int16_t fileNumber, std::int32_t recordNumber, Location location) {
  RecordFile* file = findFile(fileNumber);
  if (file == nullptr || file->Kind == FileKind::Device) fatalError(ErrorNumber::FileNotOpen, location);
  std::uint64_t position = recordPosition(*file, recordNumber, location);
  // With records of 128 bytes in a file of 300, record 3 starts at 256: 44 bytes arrive and the
  // other 84 are zeroed, which would otherwise still show the previous record.
  OsCount got = osReadAt(file->Handle, file->Buffer.data(), file->Buffer.size(), position);
  if (got.Error) failOs(got.Error, OsCall::ReadRecord, file->Path, location);
  // A record partly or wholly behind the end of the file reads as zero bytes there.
  std::fill(file->Buffer.begin() + got.Bytes, file->Buffer.end(), '\0');
}

void writeRecord(std::int16_t fileNumber, std::int32_t recordNumber, Location location) {
  RecordFile& file = openFile(fileNumber, location);
  if (file.Kind == FileKind::Device) fatalError(ErrorNumber::DeviceWrite, location);
  std::uint64_t position = recordPosition(file, recordNumber, location);
  OsCount put = osWriteAt(file.Handle, file.Buffer.data(), file.Buffer.size(), position);
  if (put.Error) failOs(put.Error, OsCall::WriteRecord, file.Path, location);
  // A short write that reports no error is taken as a full disk.
  if (put.Bytes < file.RecordLength) fatalError(ErrorNumber::DiskFull, location);
}

std::int64_t fileLength(std::int16_t fileNumber, Location location) {
  RecordFile& file = openFile(fileNumber, location);
  if (file.Kind == FileKind::Device) return 0;
  OsCount size = osFileSize(file.Handle);
  if (size.Error) failOs(size.Error, OsCall::Other, file.Path, location);
  return size.Bytes;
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

bool sameRecordFile(std::int16_t fileNumberA, std::int16_t fileNumberB) {
  RecordFile* a = findFile(fileNumberA);
  RecordFile* b = findFile(fileNumberB);
  // An entry without a handle, such as a named device, equals nothing, not even itself under the
  // same number.
  return a != nullptr && b != nullptr && a->Handle >= 0 && b->Handle >= 0 && osSameFile(a->Handle, b->Handle);
}

const std::string& recordFilePath(std::int16_t fileNumber, Location location) {
  return openFile(fileNumber, location).Path;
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

void renameFile(std::string_view oldName, std::string_view newName, Location location) {
  // Both names are checked before the disk is looked at, against a shorter limit than an open's.
  for (std::string_view name : {newName, oldName}) {
    if (name.size() > RenameNameLimit || holdsWildcard(name)) fatalError(ErrorNumber::BadFileName, location);
  }
  std::string oldPath = resolveName(oldName);
  if (!osIsFile(oldPath)) fatalError(ErrorNumber::FileNotFound, location);
  std::string newPath = resolveName(newName);
  // This look gives an early answer, but a file may still appear under the new name before the
  // rename, so the rename itself must refuse to replace.
  if (osExists(newPath)) fatalError(ErrorNumber::FileExists, location);
  if (OsError error = osRenameNoReplace(oldPath, newPath)) {
    int number = translatedError(error, OsCall::Rename, oldPath);
    // The target exists, or the directory may not be changed: both are a refused access.
    fatalError(number == ErrorNumber::AccessDenied ? ErrorNumber::FileExists : number, location);
  }
}

void flushDirectoriesOf(std::string_view nameA, std::string_view nameB, Location location) {
  std::string directoryA = osDirectoryOf(resolveName(nameA));
  std::string directoryB = osDirectoryOf(resolveName(nameB));
  // A failure on the first directory ends the call, and the second is then not flushed.
  if (OsError error = osFlushDirectory(directoryA)) failOs(error, OsCall::Other, directoryA, location);
  if (osSamePath(directoryA, directoryB)) return;
  if (OsError error = osFlushDirectory(directoryB)) failOs(error, OsCall::Other, directoryB, location);
}
