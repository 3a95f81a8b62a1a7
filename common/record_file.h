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

// What the open does when no file of the name exists.
enum class MissingFile { Create, Refuse };

std::int16_t firstFreeFileNumber();

// Opens the file for reading and writing, falling back to writing only and then to reading
// only; creates it empty when it does not exist (unless told to refuse). An existing file keeps
// every byte.
void openRecordFile(std::int16_t fileNumber, std::string_view name, std::int16_t recordLength, Location location,
                    MissingFile missing = MissingFile::Create);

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
// Whether two open record files are one file on disk, whatever names led to it.
bool sameRecordFile(std::int16_t fileNumberA, std::int16_t fileNumberB);
// The name under which the file was found or created.
const std::string& recordFilePath(std::int16_t fileNumber, Location location);

// Closes every open file, the most recently opened first.
void closeAllFiles(Location location);

// Gives the existing file of the old name the new name; never replaces a file.
void renameFile(std::string_view oldName, std::string_view newName, Location location);

// Writes the directories that hold the two named files to the disk, so that renames in them
// last; a directory that holds both is written once.
void flushDirectoriesOf(std::string_view nameA, std::string_view nameB, Location location);
