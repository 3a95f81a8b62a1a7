// The work files of a conversion and the swap that ends it: "newdata.dat" is created in the
// current directory, and at the end the data file's name takes the converted file while the
// original keeps the name "oldfile.dat" there.
//
// Every name is used relative to a directory held open from the start, so a directory replaced
// by a link meanwhile redirects nothing. The data file's name holds the original or the whole
// conversion at every moment, and no name is replaced or removed that the run has not just
// checked to hold the file it means.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os_directories.h"
#include "record_file.h"

struct Swap {
  OsDirectory Here;           // the current directory: "newdata.dat" and "oldfile.dat"
  OsDirectory DataDirectory;  // the directory that holds the data file under its own name
  std::string DataName;       // the data file's name there: a link's target, not the link
  bool DataNameHasTwin = false;
  std::string WorkName;  // "newdata.dat" as it is spelled in the current directory
  OsHandle Data;         // the data file that was found, without access; none for a device
  OsFileStatus DataVersion;
  OsFileStatus WorkVersion;  // the converted file
};

// Takes the data file where its name's walk found it, and holds the current directory, which
// must be root's, the user's or the data file's owner's: the original gets a name there.
Swap locateDataFile(FoundFile dataFile);
// What would make the swap fail, and can be seen now, before anything is created.
void refuseWhatCannotBeSwapped(const Swap& swap, std::string_view dataFileName);
// The records that the run converts: the first Count records of the data file's record file.
struct RecordsToConvert {
  std::int16_t DataFile = 0;
  std::int16_t Count = 0;
};

// Takes the current directory's lock, clears a leftover "newdata.dat" that holds what the run
// would write into it again, and creates it anew as the record file.
void createWorkFile(Swap& swap, const RecordsToConvert& records, std::int16_t workFile, std::int16_t recordLength);
// Gives the converted file what guards the data file: owner, group, permissions, access list.
void protectWorkFile(const Swap& swap, std::int16_t workFile, std::int16_t dataFile);
// Trades the files, flushes the directories that changed, and ends nothing: the run goes on to
// its normal end.
void swapFiles(const Swap& swap);
