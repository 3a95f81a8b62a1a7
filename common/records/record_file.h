// Files of fixed-length records under file numbers. Record n of a file with record length L is
// bytes (n - 1) x L to n x L - 1. Every read and write goes to the system at once, one call per
// record; nothing is cached, delayed, padded or cut.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "field_view.h"
#include "locations.h"
#include "os_directories.h"
#include "record_layout.h"

std::int16_t firstFreeFileNumber();

// Opens the file of the name for reading and writing, falling back to writing only and then to
// reading only; a missing file is created empty, and an existing one keeps every byte. The
// directory of the name is found by the walk (error 75 for a step that another user's directory
// or link would lead to a third owner's file, 58 for an ambiguous directory on the way), and the
// file in it by the case rule. The file must be a regular file of the user's own that has no
// other name, is not reached through a symbolic link, does not stand in a directory of another
// user's (the walk's rule for its last step), and that its name still holds once it is open;
// else error 75, nothing written. A name that begins with a device name ("LPT1:") stands for that device unless a file
// of that name exists.
void openRecordFile(std::int16_t fileNumber, std::string_view name, std::int16_t recordLength, Location location);

// Where an existing file was found, as the walk of its name proved it: the directory that holds
// it, its name there, and the file itself (a handle without access, which names that very file
// whatever its name holds later). A device name has none of them.
struct FoundFile {
  bool IsDevice = false;
  OsDirectory Directory;
  std::string Entry;
  OsHandle Pinned;
  OsFileStatus Version;   // as it was opened
  bool CaseTwin = false;  // the name has a twin that differs from it in case only
};

// Opens an existing regular file, read only, by the walk of its name: no step of it that another
// user's directory or link could send to a third owner's file, and no directory on the way whose
// spelling is ambiguous (error 58); a FIFO, socket, device node or directory is refused (error 75).
// A name that begins with a device name stands for that device unless a file of that name exists.
FoundFile openExistingRecordFile(std::int16_t fileNumber, std::string_view name, std::int16_t recordLength,
                                 Location location);
// Makes an open handle, the only one the program keeps of the file, a record file.
void adoptRecordFile(std::int16_t fileNumber, OsHandle handle, const std::string& name, std::int16_t recordLength,
                     Location location);
// An exclusive lock on the open file, held for the rest of the run; a file that another run
// holds locked is error 70. A device has no lock.
void lockRecordFile(std::int16_t fileNumber, Location location);

std::vector<FieldView> defineFieldViews(std::int16_t fileNumber, std::span<const std::int16_t> widths,
                                        Location location);

// Reads record n into the buffer; the part of it behind the end of the file reads as zero bytes.
void readRecord(std::int16_t fileNumber, std::int32_t recordNumber, Location location);
void writeRecord(std::int16_t fileNumber, std::int32_t recordNumber, Location location);

// The length in bytes; 0 for a device.
std::int64_t fileLength(std::int16_t fileNumber, Location location);
// The layout test over every record of an open file, a last part record as far as it goes; it
// reads no further than the first record that does not fit.
NewLayoutTest testNewLayoutOf(int handle, const std::string& name, Location location);
// Whether the file already holds records of the new layout as a conversion writes them.
bool holdsConvertedRecords(std::int16_t fileNumber, Location location);

// Cuts the file to the given length, or empties it.
void truncateRecordFile(std::int16_t fileNumber, std::int64_t length, Location location);
// Writes what the system holds of the file to the disk.
void flushRecordFile(std::int16_t fileNumber, Location location);
// The open file's handle, for a call that looks at the file; -1 for a device. The record file
// keeps it, and closes it with the others.
int recordFileHandle(std::int16_t fileNumber, Location location);

// Closes every open file, the most recently opened first.
void closeAllFiles(Location location);
