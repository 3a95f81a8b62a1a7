// Record files: opening, the record position, reads past the end, names, closes and renames.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "program_run.h"
#include "record_file.h"

namespace {

// Opens record files by number in a scratch directory and checks them from both sides: through the
// record calls, and through the bytes and names left on disk. The usual path is to open a number,
// define field views over its record, then assign and write, or read and look at the view.
// Refusals end the process with the error number as exit status, so they are checked with
// EXPECT_EXIT, whose statement runs in a child process; files opened by the test itself stay open
// for the checks that follow.
constexpr Location At = Location::OpenTestFile;

class RecordFileTest : public testing::Test {
 protected:
  // Runs before the members are destroyed, so the files are closed before their directory is
  // removed. It also frees the file numbers, which the next test expects to start again at 1.
  void TearDown() override { closeAllFiles(At); }
  ScratchDirectory directory;
};

using RecordFileDeathTest = RecordFileTest;

TEST_F(RecordFileTest, ANewFileIsCreatedEmptyUnderItsSpelling) {
  openRecordFile(1, directory / "test.dat", 176, At);
  EXPECT_EQ(fileLength(1, At), 0);
  EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{"test.dat"});
}

TEST_F(RecordFileTest, WritingRecordsChangesOnlyTheirBytesAndClosingAddsNothing) {
  std::string before(1000, '#');
  writeFile(directory / "data", before);
  openRecordFile(1, directory / "data", 176, At);
  // One field of 176 bytes covers the whole record, so an assignment to the view sets each byte
  // that writeRecord then puts in the file.
  FieldView record = defineFieldViews(1, std::vector<std::int16_t>{176}, At)[0];
  assignField(record, std::string(176, 'a'));
  writeRecord(1, 1, At);
  assignField(record, std::string(176, 'b'));
  writeRecord(1, 2, At);
  closeAllFiles(At);

  // Two records take 2 * 176 = 352 bytes; the other 648 of the 1000 must still be the old ones.
  EXPECT_EQ(readFile(directory / "data"), std::string(176, 'a') + std::string(176, 'b') + before.substr(352));
}

TEST_F(RecordFileTest, RecordsAppendInOrderOnAnEmptyFile) {
  openRecordFile(1, directory / "data", 322, At);
  writeRecord(1, 1, At);
  EXPECT_EQ(fileLength(1, At), 322);
  writeRecord(1, 2, At);
  EXPECT_EQ(fileLength(1, At), 644);
}

// Record 3 starts at byte 352 of 400, so it gets 48 bytes of the file and 128 zero bytes. Record
// 10 starts at 1584, wholly past the end. Reading record 1 last shows that the zeros do not stay
// in the record.
TEST_F(RecordFileTest, ARecordBehindTheEndReadsAsZeroBytes) {
  std::string bytes(400, 'x');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  writeFile(directory / "data", bytes);
  openRecordFile(1, directory / "data", 176, At);
  FieldView record = defineFieldViews(1, std::vector<std::int16_t>{176}, At)[0];

  readRecord(1, 3, At);
  EXPECT_EQ(fieldText(record), bytes.substr(352) + std::string(128, '\0'));
  readRecord(1, 10, At);
  EXPECT_EQ(fieldText(record), std::string(176, '\0'));
  readRecord(1, 1, At);
  EXPECT_EQ(fieldText(record), bytes.substr(0, 176));
}

TEST_F(RecordFileTest, FreeFileNumbersAreTheSmallestUnused) {
  EXPECT_EQ(firstFreeFileNumber(), 1);
  openRecordFile(2, directory / "b", 10, At);
  // Number 2 is in use, but the gap at 1 is still the smallest.
  EXPECT_EQ(firstFreeFileNumber(), 1);
  openRecordFile(1, directory / "a", 10, At);
  EXPECT_EQ(firstFreeFileNumber(), 3);
  closeAllFiles(At);
  EXPECT_EQ(firstFreeFileNumber(), 1);
}

TEST_F(RecordFileTest, NamesMatchWhateverTheirCaseTheFirstInByteOrder) {
  mkdir((directory / "Sub").c_str(), 0755);
  writeFile(directory / "Sub/MARMOT.DAT", "upper");
  writeFile(directory / "Sub/Marmot.dat", "mixed");
  writeFile(directory / "Sub/marmot.DAT", "lower");
  const std::pair<std::string, std::string> found[] = {
      {"SUB/MARMOT.dat", "upper"}, {"sub/marmot.dat", "upper"}, {"SUB/marmot.DAT", "lower"}};
  // Each pass leaves its file open, so the numbers run 1, 2, 3 and the open after the loop can
  // take 4. The first two names match no spelling exactly and get MARMOT.DAT, as capitals sort
  // before small letters.
  for (const auto& [name, bytes] : found) {
    std::int16_t number = firstFreeFileNumber();
    openRecordFile(number, directory / name, 5, At);
    FieldView record = defineFieldViews(number, std::vector<std::int16_t>{5}, At)[0];
    readRecord(number, 1, At);
    EXPECT_EQ(fieldText(record), bytes) << name << ": an exact spelling wins, else the first in byte order";
  }
  // The directory is found as "Sub" whatever the case asked for, while the new file keeps the
  // spelling given.
  openRecordFile(4, directory / "sub/new.dat", 5, At);
  EXPECT_EQ(directoryEntries(directory / "Sub"),
            (std::vector<std::string>{"MARMOT.DAT", "Marmot.dat", "marmot.DAT", "new.dat"}));
}

TEST_F(RecordFileTest, DeviceNamesOpenAsEmptyDevicesWithoutTheSystem) {
  for (std::string name : {"NULL:", "lpt1:", "Lpt2:anything", "cons:"}) {
    openRecordFile(firstFreeFileNumber(), name, 176, At);
  }
  EXPECT_EQ(fileLength(1, At), 0);
  EXPECT_EQ(fileLength(2, At), 0);
  EXPECT_TRUE(directoryEntries(directory.Path).empty());
}

TEST_F(RecordFileDeathTest, ADeviceNodeOrAMissingDirectoryIsNoRecordFile) {
  EXPECT_EXIT(openRecordFile(1, "/dev/null", 176, At), testing::ExitedWithCode(75), "Error 75 at pgm-ctr: 21");
  EXPECT_EXIT(openRecordFile(1, directory / "none/x", 176, At), testing::ExitedWithCode(76), "Error 76 at pgm-ctr: 21");
}

// A call with two faults shows which test comes first: "a*" with length 0 gives 64, not 5, so the
// name is tested before the length, and "COM1:" with length 0 gives 5, not 244, so the length is
// tested before the device.
TEST_F(RecordFileDeathTest, OpenTestsComeInTheirOrder) {
  std::string name = directory / "data";
  EXPECT_EXIT(openRecordFile(1, "", 176, At), testing::ExitedWithCode(64), "Error 64 at pgm-ctr: 21");
  EXPECT_EXIT(openRecordFile(1, "a*", 0, At), testing::ExitedWithCode(64), "Error 64");
  EXPECT_EXIT(openRecordFile(1, name, 0, At), testing::ExitedWithCode(5), "Error 5");
  EXPECT_EXIT(openRecordFile(1, name, 32723, At), testing::ExitedWithCode(15), "Error 15");
  EXPECT_EXIT(openRecordFile(1, "COM2:", 176, At), testing::ExitedWithCode(244), "Error 244\n$");
  EXPECT_EXIT(openRecordFile(1, std::string(256, 'a'), 176, At), testing::ExitedWithCode(64), "Error 64");
  // This open runs in the test's own process: it shows that 32722 is still accepted, and it leaves
  // number 1 in use for the error 55 that follows.
  openRecordFile(1, name, 32722, At);
  EXPECT_EXIT(openRecordFile(1, name, 10, At), testing::ExitedWithCode(55), "Error 55");
  EXPECT_EXIT(openRecordFile(2, "COM1:", 0, At), testing::ExitedWithCode(5), "Error 5");
  EXPECT_EXIT(openRecordFile(2, directory.Path, 10, At), testing::ExitedWithCode(75), "Error 75");
}

TEST_F(RecordFileDeathTest, RecordPositionsOutsideTheFileAreRefused) {
  openRecordFile(1, directory / "data", 176, At);
  for (std::int32_t bad : {0, -1, 24403224}) {
    EXPECT_EXIT(readRecord(1, bad, At), testing::ExitedWithCode(63), "Error 63") << bad;
    EXPECT_EXIT(writeRecord(1, bad, At), testing::ExitedWithCode(63), "Error 63") << bad;
  }
  // 24403223 * 176 = 4294967248, which is 48 below 2^32; one record more would end beyond it. The
  // file is empty, but a read past the end is no error.
  readRecord(1, 24403223, At);  // the highest record of 176 bytes
  EXPECT_EXIT(readRecord(2, 1, At), testing::ExitedWithCode(52), "Error 52");
  EXPECT_EXIT(writeRecord(2, 1, At), testing::ExitedWithCode(52), "Error 52");
  EXPECT_EXIT(fileLength(2, At), testing::ExitedWithCode(52), "Error 52");
  EXPECT_EXIT(defineFieldViews(2, std::vector<std::int16_t>{1}, At), testing::ExitedWithCode(52), "Error 52");
  // The fields may not exceed the record: 100 + 77 = 177, one byte more than 176.
  EXPECT_EXIT(defineFieldViews(1, std::vector<std::int16_t>{100, 77}, At), testing::ExitedWithCode(50), "Error 50");
}

TEST_F(RecordFileDeathTest, ABadRecordNumberIsRefusedBeforeAnyCallOfTheSystem) {
  openRecordFile(1, directory / "data", 176, At);
  // With a directory put in place of the file, every read or write of the system on the handle
  // fails (and its close still works); error 63 comes first.
  int handle = descriptorOf(directory / "data");
  ASSERT_GE(handle, 0);
  // dup2 closes the data file and gives its descriptor number to the directory, so the record
  // file's later calls reach the directory unawares.
  ASSERT_EQ(dup2(open(directory.Path.c_str(), O_RDONLY | O_DIRECTORY), handle), handle);
  EXPECT_EXIT(readRecord(1, 0, At), testing::ExitedWithCode(63), "^Error 63 at pgm-ctr: 21\n$");
  EXPECT_EXIT(writeRecord(1, -1, At), testing::ExitedWithCode(63), "^Error 63 at pgm-ctr: 21\n$");
  // A valid record number does reach the system and fails with 75, which proves that the exchange
  // took effect and that the two checks before it stopped earlier.
  EXPECT_EXIT(readRecord(1, 1, At), testing::ExitedWithCode(75), "Error 75");
}

// The number is open, yet a read answers 52, as for a number not in use, while a write has its own
// error, 54.
TEST_F(RecordFileDeathTest, DeviceFilesRefuseRecords) {
  openRecordFile(1, "LPT1:", 176, At);
  EXPECT_EXIT(readRecord(1, 1, At), testing::ExitedWithCode(52), "Error 52");
  EXPECT_EXIT(writeRecord(1, 1, At), testing::ExitedWithCode(54), "Error 54");
}

}  // namespace
