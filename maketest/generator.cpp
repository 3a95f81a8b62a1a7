#include "generator.h"

#include <string>

#include "composition.h"
#include "console.h"
#include "record_file.h"
#include "record_layout.h"

void runGenerator() {
  std::int16_t testFile = firstFreeFileNumber();
  // Never written through a link, into a FIFO or device, or into a file that has other names or
  // is another user's; a second maketest, or a newfmt converting "test.dat", holds the lock and
  // stops this run before it writes.
  openRecordFile(testFile, "test.dat", OldRecordLength, Location::OpenTestFile);
  lockRecordFile(testFile, Location::OpenTestFile);
  const std::int16_t wholeRecord[] = {OldRecordLength};
  FieldView record = defineFieldViews(testFile, wholeRecord, Location::DefineRecordView)[0];

  std::string composition;
  OldRecord fields = oldRecordFields(
      defineFieldViewsOverText(composition, OldRecordLength, OldRecordWidths, Location::DefineComposition));
  NameTables tables = loadNameTables();
  RandomSource source;

  printText("Writing 500 records");
  printLineEnd();
  for (std::int16_t recordNumber = 1; recordNumber <= TestRecords; ++recordNumber) {
    composeRecord(fields, tables, source);
    assignField(record, composition);
    printText(fieldText(record));
    printLineEnd();
    writeRecord(testFile, recordNumber, Location::WriteTestRecord);
  }
  // Whatever stood behind the 500 records in an earlier "test.dat" is not test data.
  truncateRecordFile(testFile, std::int64_t{TestRecords} * OldRecordLength, Location::CutTestFile);
  printText("Finished");
  printLineEnd();
  programEnd();
}
