/*
 * Decides between the layouts by the cheapest evidence first: the file's length, then, only if
 * that is a whole number of new records, its bytes. The bytes go piece by piece through one test,
 * whose findings and the length together give the verdict.
 */
#include "data_layout.h"

#include <vector>

#include "exchange_failure.h"
#include "record_layout.h"

namespace {

// Records read at a time.
constexpr std::size_t RecordsPerRead = 256;

}  // namespace

Layout detectLayout(InputFile& file) {
  if (file.LengthUnknown) {
    failProgram(WrongUsage, file.Name,
                "the system gives no length for this file, so its layout cannot be told; give --layout=old or "
                "--layout=new");
  }
  if (!file.Seekable) {
    failProgram(WrongUsage, file.Name, "the layout of a stream cannot be told; give --layout=old or --layout=new");
  }
  if (!isWholeNewRecords(file.Length)) return Layout::Old;
  // A whole number of records, which readInput fills except at the end of the file, so each piece
  // starts on a record boundary.
  std::vector<char> buffer(NewRecordLength * RecordsPerRead);
  NewLayoutTest test;
  while (std::size_t got = readInput(file, buffer.data(), buffer.size())) {
    testNewRecords(test, std::string_view(buffer.data(), got));
    if (!test.EveryRecordFits) break;
  }
  // Needed after an early stop as well as a full read: the caller reads from the first byte.
  rewindInput(file);
  switch (layoutVerdict(file.Length, test)) {
    // No break is needed here, since failProgram never returns.
    case LayoutVerdict::BothLengths:
      failProgram(WrongUsage, file.Name,
                  "whole records of both layouts; give --layout=old or --layout=new to say which it is");
    case LayoutVerdict::New:
      return Layout::New;
    case LayoutVerdict::Old:
    // Blank records alone do not make a file new.
    case LayoutVerdict::AllBlank:
      break;
  }
  return Layout::Old;
}
