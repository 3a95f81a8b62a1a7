#include "conversion.h"

#include <cstdint>
#include <string>

#include "console.h"
#include "error_numbers.h"
#include "record_file.h"
#include "record_layout.h"
#include "swap.h"
#include "whole_number.h"

namespace {

constexpr std::int16_t DataFile = 1;
constexpr std::int16_t WorkFile = 2;

}  // namespace

void runConversion(std::string_view dataFileName, DataLayout layout) {
  // A name that names no file is a typing error, not an empty data file. The lock keeps a second
  // run, or a maketest, from changing the file while it is converted.
  FoundFile found = openExistingRecordFile(DataFile, dataFileName, OldRecordLength, Location::OpenDataFile);
  lockRecordFile(DataFile, Location::OpenDataFile);
  Swap swap = locateDataFile(std::move(found));
  OldRecord old = oldRecordFields(defineFieldViews(DataFile, OldRecordWidths, Location::DefineOldRecord));

  // A count above 32767 does not fit the record counter; a half record rounds to the even count.
  double records = static_cast<double>(fileLength(DataFile, Location::MeasureDataFile)) / OldRecordLength;
  std::int16_t recordCount = toWholeNumber(records, Location::CountRecords);
  if (layout == DataLayout::ToldFromFile && holdsConvertedRecords(DataFile, Location::RefuseConversion)) {
    fatalError(ErrorNumber::BadFileMode, Location::RefuseConversion);
  }
  // What would make the swap fail, and can be seen now, is reported before anything is created.
  refuseWhatCannotBeSwapped(swap, dataFileName);

  createWorkFile(swap, {.DataFile = DataFile, .Count = recordCount}, WorkFile, NewRecordLength);
  NewRecord converted = newRecordFields(defineFieldViews(WorkFile, NewRecordWidths, Location::DefineNewRecord));

  std::int16_t recordNumber = 0;
  while (true) {
    // The record counter cannot go past 32767: a count of exactly 32767 ends here after its
    // last record, before any rename.
    if (recordNumber == INT16_MAX) fatalError(ErrorNumber::Overflow, Location::NextRecordNumber);
    ++recordNumber;
    if (recordNumber > recordCount) break;
    readRecord(DataFile, recordNumber, Location::ReadOldRecord);
    convertRecord(old, converted);
    writeRecord(WorkFile, recordNumber, Location::WriteNewRecord);
  }

  // A private data file stays private, and stays its owner's.
  protectWorkFile(swap, WorkFile, DataFile);
  // The swap goes ahead only once every converted record is on the disk.
  flushRecordFile(WorkFile, Location::FlushWorkFile);
  closeAllFiles(Location::CloseConversionFiles);
  swapFiles(swap);
  programEnd();
}
