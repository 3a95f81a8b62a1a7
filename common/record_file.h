// Files of fixed-length records under file numbers. Record n of a file with record length L is
// bytes (n - 1) x L to n x L - 1. Every read and write goes to the system at once, one call per
// record; nothing is cached, delayed, padded or cut.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "field_view.h"
#include "locations.h"

// What an open accepts and does.
enum class OpenRule {
  // Read and write, falling back to writing only and then to reading only; a missing file is
  // created empty. An existing file keeps every byte.
  AnyFile,
  // The same, for a regular file only, never reached through a symbolic link.
  RegularFileOnly,
  // An existing regular file, read only. A symbolic link leads to the file it points to, which
  // is then known by its own name.
  ExistingReadOnly,
};

std::int16_t firstFreeFileNumber();

// Opens the file of the name. A name that begins with a device name ("LPT1:") stands for that
// device unless a file of that name exists.
void openRecordFile(std::int16_t fileNumber, std::string_view name, std::int16_t recordLength, Location location,
                    OpenRule rule = OpenRule::AnyFile);
// Creates the file anew under the name as spelled, readable and writable by its owner only; a
// name that exists already, as a link too, is refused.
void createRecordFile(std::int16_t fileNumber, std::string_view name, std::int16_t recordLength, Location location);
// An exclusive lock on the open file, held for the rest of the run; a file that another run
// holds locked is error 70. A device has no lock.
void lockRecordFile(std::int16_t fileNumber, Location location);
// The same lock on a directory; one that may be searched but not read is not locked.
void lockDirectory(std::string_view name, Location location);

std::vector<FieldView> defineFieldViews(std::int16_t fileNumber, std::span<const std::int16_t> widths,
                                        Location location);

// Reads record n into the buffer; the part of it behind the end of the file reads as zero bytes.
void readRecord(std::int16_t fileNumber, std::int32_t recordNumber, Location location);
void writeRecord(std::int16_t fileNumber, std::int32_t recordNumber, Location location);

// The length in bytes; 0 for a device.
std::int64_t fileLength(std::int16_t fileNumber, Location location);

// Cuts the file to the given length, or empties it.
void truncateRecordFile(std::int16_t fileNumber, std::int64_t length, Location location);
// Writes what the system holds of the file to the disk.
void flushRecordFile(std::int16_t fileNumber, Location location);
// The name under which the file was found or created.
const std::string& recordFilePath(std::int16_t fileNumber, Location location);
bool isDeviceFile(std::int16_t fileNumber, Location location);
// Gives the file the owner and group (when run as root) and the permission bits of another
// open file.
void takeOwnerAndMode(std::int16_t fileNumber, std::int16_t modelFileNumber, Location location);

// What stands under a name; a symbolic link is not followed.
enum class StandingFile { None, RegularFile, LinkOrSpecialFile };
StandingFile fileStandingAt(std::string_view name);
// Whether the name, itself or where its link leads, is the open file.
bool namesRecordFile(std::string_view name, std::int16_t fileNumber);
// Whether the name still leads to the very version of the file that was opened: the same file,
// neither saved anew nor changed since.
bool leadsToOpenedVersion(std::string_view name, std::int16_t fileNumber);
bool mayWriteFile(std::string_view name);
// Whether another file of the name's directory has the name when letters are compared without
// regard to case.
bool hasCaseTwin(std::string_view name);
// Removes the name; the file keeps its other names and, with them, its bytes.
void removeFileName(std::string_view name, Location location);

// Closes every open file, the most recently opened first.
void closeAllFiles(Location location);

// Gives the existing file of the old name the new name; never replaces a file.
void renameFile(std::string_view oldName, std::string_view newName, Location location);
// Gives the existing file a second name, never replacing a file; false, with nothing done, on a
// file system that has no hard links.
bool linkFile(std::string_view oldName, std::string_view newName, Location location);
// Puts the file of newName in the place of the file of dataName, whose original has keptName as
// a second name by now: the two names trade their files in one step, and newName, by then another
// name of the original, is removed. Where the file system cannot trade names, newName replaces
// dataName once that is checked to be the original still.
void exchangeFiles(std::string_view newName, std::string_view dataName, std::string_view keptName, Location location);

// Writes the directories that hold the two named files to the disk, so that renames in them
// last; a directory that holds both is written once.
void flushDirectoriesOf(std::string_view nameA, std::string_view nameB, Location location);
