// Where marmot-import's records go: DATA, a new file that appears whole or not at all and never
// replaces one, or the standard output, which gets the records only once all of them are made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os_directories.h"
#include "os_guards.h"

struct RecordOutput {
  std::string Name;  // as the user gave it; empty for the standard output
  OsDirectory Directory;
  MadeOwner Owner;            // whose DATA is: its directory's owner's where root writes there
  std::string Entry;          // DATA's name in its directory
  std::string TemporaryName;  // where the file system makes no file of no name: a hidden one
  OsHandle Handle;            // the file of no name, or the memory file for the standard output
  std::string Pending;        // written out in large pieces
  std::int64_t Records = 0;
  std::int64_t Written = 0;  // bytes of records given to the file
  std::int64_t Started = 0;  // of them, those whose writing to the disk has been started
};

// Refuses an existing DATA (a link or a name that differs in case only too), and a standard
// output that is a terminal, before any input is read.
RecordOutput openRecordOutput(const std::string& name);
void writeRecord(RecordOutput& output, std::string_view record);
// Flushes the records and gives them their place: DATA's name, or the standard output.
void finishRecordOutput(RecordOutput& output);
// How the output is named in the summary.
std::string outputName(const RecordOutput& output);
