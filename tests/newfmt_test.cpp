// newfmt end to end: the converted bytes, and what the disk holds after every way a run can fail.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "conversion_model.h"
#include "program_run.h"

using namespace std::string_literals;

namespace {

// Runs the converter as a separate process in a scratch directory and judges it from outside, by
// its exit status, its two output streams and what is left on disk. A test lays out the directory,
// calls runProgram, then compares the bytes with convertedFile, the model of the conversion. A
// finished run leaves the converted bytes under the data file's name and the old bytes in
// oldfile.dat; newdata.dat is the work file in between, so the failure tests check how each of
// these names stands. Failures that need only a starting disk and run options are rows of
// failureCases, and the others have a test of their own.
const std::string Newfmt = NEWFMT_PATH;
// The result is compared with a complete list in byte order, capitals before small letters, so a
// stray file fails a test just as a lost one does.
std::vector<std::string> namesIn(const ScratchDirectory& directory) { return directoryEntries(directory.Path); }

// The record count is the length divided by 176, rounded to the nearest whole number, with an
// exact half going to the even one. So 440 bytes (2.5) make 2 records but 616 bytes (3.5) make 4.
// In the same way 88 bytes (0.5) make none and leave an empty converted file, while 89 bytes make
// one. An empty data file also converts, and ends with status 0.
TEST(Conversion, MapsEveryRecordByteForByteWithTheRoundedCount) {
  // Whole records, and remainders on both sides of a half record with odd and even counts.
  for (std::size_t length :
       {0ul, 176ul, 176ul * 3, 352ul + 1, 352ul + 87, 352ul + 88, 528ul + 88, 352ul + 89, 352ul + 175, 88ul, 89ul}) {
    SCOPED_TRACE("data file of "s + std::to_string(length) + " bytes");
    ScratchDirectory directory;
    std::string data = everyByteValue(length, static_cast<unsigned>(length));
    writeFile(directory / "marmot.dat", data);

    ProgramResult run = runProgram(Newfmt, {"marmot.dat"}, directory.Path);

    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Errors, "");
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(readFile(directory / "marmot.dat"), convertedFile(data));
    EXPECT_EQ(readFile(directory / "oldfile.dat"), data);
    // The work file has taken the data file's name by now, so newdata.dat must not be in the list.
    EXPECT_EQ(namesIn(directory), (std::vector<std::string>{"marmot.dat", "oldfile.dat"}));
  }
}

// The offsets are written out as numbers here instead of coming from convertedFile, so this test
// still holds the layout in place if the model and the program are changed together.
TEST(Conversion, FieldsOfATypicalRecordLandWhereTheNewLayoutPutsThem) {
  ScratchDirectory directory;
  // The pieces start at bytes 0, 30, 60, 61, 91, 106, 108, 113, 117, 135 and 136 and end at 176.
  // Text is padded with blanks to its field's width, so a changed sample value needs its padding
  // changed by the same amount or every later field shifts.
  std::string old = "Willington"s + std::string(20, ' ') + "Fay" + std::string(27, ' ') + "J" + "Jefferson" +
                    std::string(21, ' ') + "Houma" + std::string(10, ' ') + "La" + "73125" + "0000" +
                    "1 318-243-2768    " + " " + "......Notes go here......" + std::string(15, ' ');
  ASSERT_EQ(old.size(), OldLength);
  writeFile(directory / "marmot.dat", old);

  ASSERT_EQ(runProgram(Newfmt, {"marmot.dat"}, directory.Path).ExitStatus, 0);

  std::string converted = readFile(directory / "marmot.dat");
  ASSERT_EQ(converted.size(), NewLength);
  // Bytes 0 to 112 keep their places: this check covers the first 106 and the next two the rest.
  EXPECT_EQ(converted.substr(0, 106), old.substr(0, 106));
  EXPECT_EQ(converted.substr(106, 2), "La");
  EXPECT_EQ(converted.substr(108, 5), "73125");
  EXPECT_EQ(converted.substr(113, 4), "    ") << "old field 8 never reaches the new file";
  // The field that is 18 bytes wide in the old record is 24 wide in the new one. The text has 14
  // characters, so the 10 blanks are the 4 it had before and 6 that the conversion adds.
  EXPECT_EQ(converted.substr(117, 24), "1 318-243-2768"s + std::string(10, ' '));
  EXPECT_EQ(converted.substr(141, 48), std::string(48, ' '));
  // From here the old bytes move up by 54: old byte 135 lands at 189, and old bytes 136 to 175
  // land at 190 to 229.
  EXPECT_EQ(converted.substr(189, 1), " ");
  EXPECT_EQ(converted.substr(190, 40), "......Notes go here......"s + std::string(15, ' '));
  // With no length given, substr runs to the end of the record, so this covers bytes 230 to 321,
  // all of them blanks the conversion writes.
  EXPECT_EQ(converted.substr(230), std::string(92, ' '));
}

// Both the directory and the file are asked for in another case than the disk has. The converted
// file must take the spelling found on disk, not the one typed, or the user would end up with a
// file of a new name.
TEST(Conversion, FindsNamesWhateverTheirCaseAndKeepsTheDataFileSpelling) {
  ScratchDirectory directory;
  mkdir((directory / "Data").c_str(), 0755);
  std::string data = everyByteValue(OldLength * 4);
  writeFile(directory / "Data/MARMOT.DAT", data);

  ProgramResult run = runProgram(Newfmt, {"data/marmot.dat"}, directory.Path);

  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(directoryEntries(directory / "Data"), std::vector<std::string>{"MARMOT.DAT"});
  EXPECT_EQ(readFile(directory / "Data/MARMOT.DAT"), convertedFile(data));
  // The work files lie in the current directory, not the data file's.
  EXPECT_EQ(readFile(directory / "oldfile.dat"), data);
  EXPECT_EQ(namesIn(directory), (std::vector<std::string>{"Data", "oldfile.dat"}));
}

// The arguments are joined with one blank and the blanks in front are dropped, so "  my" and
// "contacts.dat" name the single file "my contacts.dat".
TEST(Conversion, TakesTheWholeCommandTailAsTheName) {
  ScratchDirectory directory;
  std::string data = everyByteValue(OldLength);
  writeFile(directory / "my contacts.dat", data);

  ProgramResult run = runProgram(Newfmt, {"  my", "contacts.dat"}, directory.Path);

  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(readFile(directory / "my contacts.dat"), convertedFile(data));
}

// A leftover "newdata.dat" is cleared only where the run could write it again: its bytes are, from
// the first, the conversion of the data file as the run reads it, cut at any byte, and the user
// may remove it (root one of the data file's owner's). Anything else is kept, and the run ends
// before it makes anything.
enum class Whose { Runner, Nobody, Root };  // Runner: whoever runs the test

struct LeftoverCase {
  std::string Title;
  std::string Bytes;
  int ExitStatus;  // 0: cleared, and the conversion finished; else kept, at location 8
  Whose Leftover = Whose::Runner;
  Whose DataFile = Whose::Runner;
  bool AsNobody = false;  // the run is nobody's, in a directory of nobody's
  mode_t Mode = 0644;     // of both files
};

std::string showLeftover(const testing::TestParamInfo<LeftoverCase>& info) { return info.param.Title; }
void PrintTo(const LeftoverCase& leftover, std::ostream* out) { *out << leftover.Title; }

// Six records, the last a part that the run reads with zero bytes behind the end of the file.
const std::string LeftoverData = everyByteValue(OldLength * 5 + 100, 1);

// A data file of the new layout as a user keeps one: contacts in records that a conversion could
// have written, of another data file.
std::string newLayoutDataFile() {
  std::string records;
  for (std::string name : {"Willington", "Ames", "Okafor"}) {
    std::string old(OldLength, ' ');
    old.replace(0, name.size(), name);
    old.replace(30, 3, "Fay");
    old.replace(106, 7, "La73125");
    old.replace(117, 14, "1 318-243-2768");
    records += convertedRecord(old);
  }
  return records;
}

// An old record whose bytes, followed by blanks, read as one record of the new layout.
std::string oldFileThatReadsAsAConversion() {
  std::string old = everyByteValue(OldLength, 3);
  old.replace(113, 4, "    ");
  old.replace(135, 41, std::string(41, ' '));
  return old + std::string(NewLength * 2 - OldLength, ' ');
}

// clang-format off
std::vector<LeftoverCase> leftoverCases() {
  const std::string conversion = convertedFile(LeftoverData);
  const std::string another = convertedFile(everyByteValue(OldLength * 6, 9));
  std::string edited = conversion;
  edited.replace(NewLength * 3 + 141, 8, "555-0100");
  return {
      {"Empty", "", 0},
      {"TheFirstByte", conversion.substr(0, 1), 0},
      {"WholeRecords", conversion.substr(0, NewLength * 2), 0},
      {"CutAtAnOddByte", conversion.substr(0, NewLength * 3 + 151), 0},
      {"TheWholeConversionWithItsPartRecord", conversion, 0},
      {"TheOwnersPrefixUnderRoot", conversion.substr(0, NewLength * 4 + 7), 0, Whose::Nobody, Whose::Nobody},
      {"AnotherFilesConversion", another, 58},
      {"AnotherFilesConversionCutShort", another.substr(0, NewLength * 2 + 150), 58},
      {"ACompleteDataFileOfTheNewLayout", newLayoutDataFile(), 58},
      {"TheConversionEditedSince", edited, 58},
      {"TheConversionAndAByteMore", conversion + " ", 58},
      {"TheConversionAndABlankRecord", conversion + std::string(NewLength, ' '), 58},
      {"AnOldFileThatReadsAsAConversion", oldFileThatReadsAsAConversion(), 58},
      {"Text", "a note of the user's own\n", 58},
      {"AnotherUsersFileThatIsNoPrefix", another, 75, Whose::Nobody, Whose::Nobody},
      {"AThirdUsersPrefixUnderRoot", conversion.substr(0, NewLength), 75, Whose::Nobody, Whose::Runner},
      {"RootsPrefixForAnotherUser", conversion.substr(0, NewLength), 75, Whose::Root, Whose::Nobody, true},
      // What a kill after the converted file got a read-only data file's permissions leaves: it
      // may not be written, but its user may remove it.
      {"AReadOnlyPrefixOfTheUsersOwn", conversion.substr(0, NewLength * 2), 0, Whose::Nobody, Whose::Nobody, true, 0444},
  };
}
// clang-format on

uid_t idOf(Whose whose) { return whose == Whose::Nobody ? NobodyId : 0; }

class ConversionLeftover : public testing::TestWithParam<LeftoverCase> {};

LABELLED_TEST_P(ConversionLeftover, IsClearedOnlyWhereTheRunCouldWriteItAgain, "root") {
  const LeftoverCase& leftover = GetParam();
  bool needsRoot = leftover.AsNobody || leftover.Leftover != Whose::Runner || leftover.DataFile != Whose::Runner;
  if (needsRoot && !runningAsRoot()) GTEST_SKIP() << "needs root, to give the files to another user";
  ScratchDirectory directory;
  writeFile(directory / "marmot.dat", LeftoverData);
  // The user's own file of that name, in any case.
  writeFile(directory / "NewData.Dat", leftover.Bytes);
  if (leftover.AsNobody) {
    ASSERT_EQ(chown(directory.Path.c_str(), NobodyId, NobodyId), 0);
  }
  for (const auto& [name, whose] : {std::pair{"marmot.dat", leftover.DataFile}, {"NewData.Dat", leftover.Leftover}}) {
    if (whose != Whose::Runner) {
      ASSERT_EQ(chown((directory / name).c_str(), idOf(whose), idOf(whose)), 0);
    }
    ASSERT_EQ(chmod((directory / name).c_str(), leftover.Mode), 0);
  }

  ProgramResult run = runProgram(Newfmt, {"marmot.dat"}, directory.Path, {.AsNobody = leftover.AsNobody});

  ASSERT_EQ(run.ExitStatus, leftover.ExitStatus) << run.Errors;
  if (leftover.ExitStatus == 0) {
    EXPECT_TRUE(readFile(directory / "marmot.dat") == convertedFile(LeftoverData));
    EXPECT_TRUE(readFile(directory / "oldfile.dat") == LeftoverData);
    EXPECT_EQ(namesIn(directory), (std::vector<std::string>{"marmot.dat", "oldfile.dat"}));
  } else {
    EXPECT_TRUE(run.Errors.ends_with(errorReport(leftover.ExitStatus, 8))) << run.Errors;
    EXPECT_TRUE(readFile(directory / "NewData.Dat") == leftover.Bytes);
    EXPECT_TRUE(readFile(directory / "marmot.dat") == LeftoverData);
    EXPECT_EQ(namesIn(directory), (std::vector<std::string>{"NewData.Dat", "marmot.dat"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ConversionLeftover, testing::ValuesIn(leftoverCases()), showLeftover);

// Two links are followed in turn, top.dat to sub/link.dat to sub/real.dat, the second one read
// relative to sub. The converted file has to replace real.dat at the end of the chain; renaming
// over top.dat would destroy the link and leave real.dat unconverted.
TEST(Conversion, ALinkedDataFileIsConvertedInItsOwnPlaceAndTheLinkStillLeadsToIt) {
  ScratchDirectory directory;
  std::string data = everyByteValue(OldLength * 3);
  // There is no mkdir for sub here: makeEntry makes the directory that the name needs.
  makeEntry(directory / "sub/real.dat", data);
  ASSERT_EQ(symlink("real.dat", (directory / "sub/link.dat").c_str()), 0);
  ASSERT_EQ(symlink("sub/link.dat", (directory / "top.dat").c_str()), 0);

  ProgramResult run = runProgram(Newfmt, {"top.dat"}, directory.Path);

  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(entryAt(directory / "top.dat"), linkTo("sub/link.dat"));
  EXPECT_EQ(entryAt(directory / "sub/link.dat"), linkTo("real.dat"));
  EXPECT_TRUE(readFile(directory / "sub/real.dat") == convertedFile(data));
  EXPECT_TRUE(readFile(directory / "oldfile.dat") == data);
  EXPECT_EQ(namesIn(directory), (std::vector<std::string>{"oldfile.dat", "sub", "top.dat"}));
}

TEST(Conversion, TheConvertedFileHasTheDataFilesPermissionsWithoutSetIdBits) {
  for (mode_t mode : {0600, 0640, 0444, 0666, 04755, 02770, 01644}) {
    // The trace shows the mode in decimal, so 0640 appears as 416.
    SCOPED_TRACE(std::to_string(mode));
    ScratchDirectory directory;
    writeFile(directory / "marmot.dat", everyByteValue(OldLength * 2));
    chmod((directory / "marmot.dat").c_str(), mode);

    ASSERT_EQ(runProgram(Newfmt, {"marmot.dat"}, directory.Path).ExitStatus, 0);

    struct stat converted, old;
    ASSERT_EQ(stat((directory / "marmot.dat").c_str(), &converted), 0);
    ASSERT_EQ(stat((directory / "oldfile.dat").c_str(), &old), 0);
    // The converted file is a new one that gets only the nine permission bits: 04755 becomes 0755,
    // and 01644 loses its sticky bit and becomes 0644. The old file is the data file under another
    // name, so the next check expects its mode whole.
    EXPECT_EQ(converted.st_mode & 07777, mode & 0777);
    EXPECT_EQ(old.st_mode & 07777, mode);
  }
}

// The work file is made by root and would stay root's. Without its owner and group being passed
// on, a file of mode 0600 would be closed to the very user it belongs to.
LABELLED_TEST(Conversion, RootConvertsAnotherUsersFileIntoAFileOfThatUser, "root") {
  SKIP_UNLESS_ROOT("needs root, to give a file to another user");
  ScratchDirectory directory;
  writeFile(directory / "marmot.dat", everyByteValue(OldLength * 2));
  ASSERT_EQ(chown((directory / "marmot.dat").c_str(), NobodyId, NobodyId), 0);
  chmod((directory / "marmot.dat").c_str(), 0600);

  ASSERT_EQ(runProgram(Newfmt, {"marmot.dat"}, directory.Path).ExitStatus, 0);

  struct stat converted;
  ASSERT_EQ(stat((directory / "marmot.dat").c_str(), &converted), 0);
  EXPECT_EQ(converted.st_uid, NobodyId);
  EXPECT_EQ(converted.st_gid, NobodyId);
  EXPECT_EQ(converted.st_mode & 07777, 0600u);
}

// Root converting another user's file and killed after the converted file was handed to that
// user, before the exchange, leaves the data file and the whole conversion in "newdata.dat", the
// user's (after the link of "oldfile.dat" too, once the advice's `rm oldfile.dat` is followed).
// Run again, as the advice says, root finishes the conversion.
LABELLED_TEST(Conversion, RootKilledAfterHandingTheConversionToItsOwnerFinishesWhenRunAgain, "root") {
  SKIP_UNLESS_ROOT("needs root, to convert another user's file");
  ScratchDirectory directory;
  const std::string data = everyByteValue(OldLength * 4 + 100, 2);
  for (const auto& [name, bytes] : {std::pair{"marmot.dat", data}, {"newdata.dat", convertedFile(data)}}) {
    writeFile(directory / name, bytes);
    ASSERT_EQ(chown((directory / name).c_str(), NobodyId, NobodyId), 0);
    ASSERT_EQ(chmod((directory / name).c_str(), 0600), 0);
  }

  ProgramResult run = runProgram(Newfmt, {"marmot.dat"}, directory.Path);

  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_TRUE(readFile(directory / "marmot.dat") == convertedFile(data));
  EXPECT_TRUE(readFile(directory / "oldfile.dat") == data);
  EXPECT_EQ(namesIn(directory), (std::vector<std::string>{"marmot.dat", "oldfile.dat"}));
  struct stat converted;
  ASSERT_EQ(stat((directory / "marmot.dat").c_str(), &converted), 0);
  EXPECT_EQ(converted.st_uid, NobodyId);
  EXPECT_EQ(converted.st_mode & 07777, 0600u);
}

TEST(Conversion, ALeftoverWorkFileLosesOnlyItsNameAndItsOtherNamesKeepTheirBytes) {
  ScratchDirectory directory;
  std::string data = everyByteValue(OldLength * 2);
  writeFile(directory / "marmot.dat", data);
  // What this run's conversion cut short leaves, with a second name.
  const std::string left = convertedFile(data).substr(0, NewLength + 5);
  writeFile(directory / "NEWDATA.DAT", left);
  ASSERT_EQ(link((directory / "NEWDATA.DAT").c_str(), (directory / "keep.dat").c_str()), 0);

  ProgramResult run = runProgram(Newfmt, {"marmot.dat"}, directory.Path);

  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_TRUE(readFile(directory / "keep.dat") == left);
  EXPECT_TRUE(readFile(directory / "marmot.dat") == convertedFile(data));
  EXPECT_EQ(namesIn(directory), (std::vector<std::string>{"keep.dat", "marmot.dat", "oldfile.dat"}));
}

// A file that exists under such a name wins over the device. Without the file, "COM1:" ends with
// status 244 and "lpt1:" with 53, as the failure table shows.
TEST(Conversion, AFileNamedLikeADeviceIsThatFile) {
  for (std::string name : {"lpt1:list.dat", "COM1:", "Null:"}) {
    SCOPED_TRACE(name);
    ScratchDirectory directory;
    std::string data = everyByteValue(OldLength * 2);
    writeFile(directory / name, data);

    ProgramResult run = runProgram(Newfmt, {name}, directory.Path);

    ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_TRUE(readFile(directory / name) == convertedFile(data));
    EXPECT_TRUE(readFile(directory / "oldfile.dat") == data);
  }
}

// The exact half rounds to the even 32766, so the last 88 bytes produce no record, though
// oldfile.dat still keeps them. One record more makes the count 32767, which is refused after the
// records are written.
TEST(Conversion, TheLargestFileThatConvertsHas32766RecordsAndAHalf) {
  ScratchDirectory directory;
  std::string data = everyByteValue(OldLength * 32766 + 88);
  writeFile(directory / "marmot.dat", data);

  ProgramResult run = runProgram(Newfmt, {"marmot.dat"}, directory.Path);

  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  std::string converted = readFile(directory / "marmot.dat");
  EXPECT_EQ(converted.size(), NewLength * 32766);
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of both strings on a
  // failure.
  EXPECT_TRUE(converted == convertedFile(data));
  EXPECT_TRUE(readFile(directory / "oldfile.dat") == data);
}

// The reverse of the refusal with status 54. To be taken for converted, a file needs a whole
// number of new records, blanks in every place a conversion leaves blank, and something other than
// blanks somewhere. Each file here misses exactly one of these and must be converted as an old
// one.
TEST(Conversion, AnOldFileThatOnlyLooksConvertedIsConverted) {
  const std::string converted = convertedFile(everyByteValue(OldLength * 5 + 100));
  // 980 bytes are 5.57 old records, which round to 6, so the record indexes used below run from 0
  // to 5.
  ASSERT_EQ(converted.size(), NewLength * 6);
  std::vector<std::pair<std::string, std::string>> lookalikes = {
      {"blank throughout, one record", std::string(NewLength, ' ')},
      {"blank throughout, three records", std::string(NewLength * 3, ' ')},
      {"a byte more than whole records", converted + " "},
  };
  // One byte that is no blank in a place where a conversion writes blanks: both ends of each
  // run of blanks, in the first, a middle and the last record.
  const std::pair<std::size_t, std::size_t> places[] = {{0, 113}, {5, 116}, {2, 135}, {5, 140},
                                                        {3, 141}, {4, 188}, {1, 230}, {5, 321}};
  for (const auto& [record, offset] : places) {
    std::string old = converted;
    // Byte 188 gets a zero byte instead of a letter, to show that only a real blank counts as
    // blank. For record 5 and offset 321 the index is 1931, the last byte of the file.
    old[record * NewLength + offset] = offset == 188 ? '\0' : 'x';
    lookalikes.emplace_back("byte " + std::to_string(offset) + " of record " + std::to_string(record + 1), old);
  }
  for (const auto& [title, data] : lookalikes) {
    SCOPED_TRACE(title);
    ScratchDirectory directory;
    writeFile(directory / "marmot.dat", data);

    ProgramResult run = runProgram(Newfmt, {"marmot.dat"}, directory.Path);

    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_TRUE(entryAt(directory / "marmot.dat") == convertedFile(data));
    EXPECT_TRUE(entryAt(directory / "oldfile.dat") == data);
  }
}

// An old file can read as a conversion: a contact whose field 8, field 10 and notes are blank,
// then blank records, 161 old records that are also 88 new ones. Told from the file it is
// refused; the user who says it is old gets it converted.
TEST(Conversion, AnOldFileThatReadsAsAConversionConvertsWhenTheTailSaysItIsOld) {
  // The four blanks after the digits fill bytes 113 to 116, and the last 41 bytes are blank as
  // well. Those are just the places a new record has blank within its first 176 bytes; the blank
  // records that follow supply the rest.
  std::string contact = "Willington"s + std::string(20, ' ') + "Fay" + std::string(27, ' ') + "J" + "Jefferson" +
                        std::string(21, ' ') + "Houma" + std::string(10, ' ') + "La" + "73125" + "    " +
                        "1 318-243-2768    " + " " + std::string(40, ' ');
  ASSERT_EQ(contact.size(), OldLength);
  const std::string data = contact + std::string(OldLength * 160, ' ');
  // 28336 is both 161 times 176 and 88 times 322. With another number of blank records the length
  // would not fit whole new records and the file would never be refused.
  ASSERT_EQ(data.size(), 28336u);
  struct Case {
    std::vector<std::string> Arguments;
    // The file is created under this name before the run, so a row fails if the program makes
    // another name of the arguments.
    std::string Name;  // the file that the arguments name
    bool Converts;
  };
  // The option counts only at the start of the joined arguments and only with a name after it. In
  // a single argument it works the same, and the blanks after it are dropped, so "", " my" and
  // "file.dat" give "my file.dat". Alone it is itself the name, and when given twice the second
  // one is the name.
  const Case cases[] = {
      {{"marmot.dat"}, "marmot.dat", false},
      {{"--layout=old", "marmot.dat"}, "marmot.dat", true},
      {{"--layout=old marmot.dat"}, "marmot.dat", true},
      {{"--layout=old", "", " my", "file.dat"}, "my file.dat", true},
      // Names of their own, told from the file as any name is.
      {{"--layout=old"}, "--layout=old", false},
      {{"./--layout=old", "x"}, "--layout=old x", false},
      {{"--layout=old", "--layout=old"}, "--layout=old", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Arguments));
    ScratchDirectory directory;
    writeFile(directory / c.Name, data);

    ProgramResult run = runProgram(Newfmt, c.Arguments, directory.Path);

    if (c.Converts) {
      EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
      EXPECT_TRUE(entryAt(directory / c.Name) == convertedFile(data));
      EXPECT_TRUE(entryAt(directory / "oldfile.dat") == data);
      EXPECT_EQ(namesIn(directory), (std::vector<std::string>{c.Name, "oldfile.dat"}));
    } else {
      EXPECT_EQ(run.ExitStatus, 54);
      EXPECT_EQ(run.Errors, errorReport(54, 18));
      EXPECT_TRUE(entryAt(directory / c.Name) == data);
      EXPECT_EQ(namesIn(directory), std::vector<std::string>{c.Name});
    }
  }
}

// The path of a program that PATH leads to; the bare name when none does.
std::string onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to two usual directories; the null pointer must not reach the string.
  std::string directories = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= directories.size();) {
    // The last directory has no colon after it, so find gives npos and min turns that into the end
    // of the string. With "/usr/bin:/bin" the first round takes bytes 0 to 7, the second starts at
    // 9 and ends at 13, and start then becomes 14 and ends the loop.
    std::size_t end = std::min(directories.find(':', start), directories.size());
    std::string candidate = directories.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

// Changes access lists with setfacl; the reason when it cannot, as on a file system without them.
std::optional<std::string> setAccessList(const std::vector<std::string>& arguments) {
  // The tool runs in the root directory, so a file among the arguments must be given by its full
  // path.
  ProgramResult run = runProgram(onPath("setfacl"), arguments, "/");
  // An empty optional means success, so callers can write "if (auto why = ...)" and skip with the
  // reason. GTEST_SKIP leaves the whole test, the remaining rounds of a loop included.
  if (run.ExitStatus == 0) return std::nullopt;
  return "no access lists here: setfacl ended with " + std::to_string(run.ExitStatus) + ": " + run.Errors;
}

// A file's access list as getfacl shows it, ids as numbers: the owner, group and other entries
// alone when it has none.
std::string shownAccessList(const std::string& path) {
  ProgramResult run = runProgram(onPath("getfacl"), {"--omit-header", "--numeric", path}, "/");
  // This has to be an EXPECT: the ASSERT macros return without a value and do not compile in a
  // function that returns a string.
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  return run.Output;
}

struct stat statusOf(const std::string& path) {
  // Set to zeros first, so a failed lstat yields defined values along with the reported failure.
  // Since lstat does not follow links, a link standing where the file should be would be seen as a
  // link.
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

TEST(AccessList, TheConvertedFileHasTheDataFilesListExactlyDenyingEntriesIncluded) {
  // Entries that grant, one that denies a user what the other entries grant everyone, and a
  // mask that holds a named user back.
  const std::string lists[] = {"u:65534:r--,g:65534:rw-", "u:65534:---", "u:65534:rwx,g:0:r-x,m::r--"};
  for (const std::string& list : lists) {
    SCOPED_TRACE(list);
    ScratchDirectory directory;
    writeFile(directory / "marmot.dat", everyByteValue(OldLength * 2));
    // The mode is set before the list. On a file that has a list, chmod changes the mask in place
    // of the group entry, so the other order would spoil the third case.
    chmod((directory / "marmot.dat").c_str(), 0644);
    if (auto why = setAccessList({"-m", list, directory / "marmot.dat"})) GTEST_SKIP() << *why;
    std::string before = shownAccessList(directory / "marmot.dat");
    // Makes sure the list really took hold. Without the entry, comparing before and after would
    // succeed with nothing tested.
    ASSERT_NE(before.find("user:65534:"), std::string::npos) << before;
    struct stat original = statusOf(directory / "marmot.dat");

    ProgramResult run = runProgram(Newfmt, {"marmot.dat"}, directory.Path);

    ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(shownAccessList(directory / "marmot.dat"), before);
    // The old file is the same inode renamed, so its list must come through untouched.
    EXPECT_EQ(shownAccessList(directory / "oldfile.dat"), before);
    struct stat converted = statusOf(directory / "marmot.dat");
    EXPECT_EQ(converted.st_mode & 07777, original.st_mode & 07777);
    EXPECT_EQ(converted.st_gid, original.st_gid);
  }
}

TEST(AccessList, ADefaultListOfTheCurrentDirectoryIsNotInherited) {
  // The work file is made in the current directory, whose default list would grant nobody
  // what the data file does not.
  for (bool dataFileHasList : {false, true}) {
    SCOPED_TRACE(dataFileHasList ? "data file with a list" : "data file without a list");
    ScratchDirectory directory;
    // The data file is made before the directory gets its default list; made later, it would
    // inherit the entries whose absence is tested.
    writeFile(directory / "marmot.dat", everyByteValue(OldLength * 2));
    chmod((directory / "marmot.dat").c_str(), 0640);
    if (dataFileHasList) {
      if (auto why = setAccessList({"-m", "u:0:r--", directory / "marmot.dat"})) GTEST_SKIP() << *why;
    }
    if (auto why = setAccessList({"-d", "-m", "u:65534:rw", directory.Path})) GTEST_SKIP() << *why;
    std::string before = shownAccessList(directory / "marmot.dat");

    ProgramResult run = runProgram(Newfmt, {"marmot.dat"}, directory.Path);

    ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
    // An inherited entry for user 65534 would show up here, both where the data file has a list of
    // its own and where it has none.
    EXPECT_EQ(shownAccessList(directory / "marmot.dat"), before);
    EXPECT_EQ(statusOf(directory / "marmot.dat").st_mode & 07777, 0640u);
  }
}

// Keeping the group bits would hand the access of root's group to whatever group the new file has.
// The owning group's entry is therefore emptied, and the rest of the list stays as it was.
LABELLED_TEST(Ownership, AUserWhoMayNotGiveTheDataFilesGroupLeavesThatGroupWithoutAccess, "root") {
  SKIP_UNLESS_ROOT(NeedsRoot);
  for (bool withList : {false, true}) {
    SCOPED_TRACE(withList ? "with an access list" : "without an access list");
    ScratchDirectory directory;
    writeFile(directory / "marmot.dat", everyByteValue(OldLength * 2));
    // nobody's file in root's group, which nobody is no member of.
    ASSERT_EQ(chown((directory / "marmot.dat").c_str(), NobodyId, 0), 0);
    chmod((directory / "marmot.dat").c_str(), 0640);
    if (withList) {
      if (auto why = setAccessList({"-m", "u:0:r--", directory / "marmot.dat"})) GTEST_SKIP() << *why;
    }
    std::string before = shownAccessList(directory / "marmot.dat");

    ProgramResult run = runProgram(Newfmt, {"marmot.dat"}, directory.Path, {.AsNobody = true});

    ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
    struct stat converted = statusOf(directory / "marmot.dat");
    EXPECT_EQ(converted.st_uid, NobodyId);
    EXPECT_NE(converted.st_gid, 0u);
    std::string after = before;
    // "group::r--" is 10 characters and stands in the text because the mode is 0640. Should the
    // mode change, find would give npos and replace would throw, so the two must be changed
    // together.
    after.replace(after.find("group::r--"), 10, "group::---");
    EXPECT_EQ(shownAccessList(directory / "marmot.dat"), after);
    // With a list the group bits are its mask, for the named user.
    EXPECT_EQ(converted.st_mode & 07777, withList ? 0640u : 0600u);
    // Renaming needs no right to give a group away, so the old file keeps its full list and the
    // group's access.
    EXPECT_EQ(shownAccessList(directory / "oldfile.dat"), before);
  }
}

LABELLED_TEST(Ownership, AMemberOfTheDataFilesGroupGivesTheConvertedFileThatGroup, "root") {
  SKIP_UNLESS_ROOT(NeedsRoot);
  // A bare number is enough: chown and the process's extra groups take ids that no group database
  // lists.
  constexpr gid_t SharedGroup = 4711;
  for (bool withList : {false, true}) {
    SCOPED_TRACE(withList ? "with an access list" : "without an access list");
    ScratchDirectory directory;
    writeFile(directory / "marmot.dat", everyByteValue(OldLength * 2));
    ASSERT_EQ(chown((directory / "marmot.dat").c_str(), NobodyId, SharedGroup), 0);
    chmod((directory / "marmot.dat").c_str(), 0640);
    if (withList) {
      // Naming a user with rw- makes setfacl work out a mask of rw-, the union of that entry and
      // the group's r--. The mask shows as the group bits, so the mode becomes 0660 with the list
      // and stays 0640 without it.
      if (auto why = setAccessList({"-m", "u:0:rw-", directory / "marmot.dat"})) GTEST_SKIP() << *why;
    }
    std::string before = shownAccessList(directory / "marmot.dat");

    ProgramResult run = runProgram(Newfmt, {"marmot.dat"}, directory.Path, {.AsNobody = true, .Groups = {SharedGroup}});

    ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
    struct stat converted = statusOf(directory / "marmot.dat");
    EXPECT_EQ(converted.st_uid, NobodyId);
    EXPECT_EQ(converted.st_gid, SharedGroup);
    EXPECT_EQ(converted.st_mode & 07777, withList ? 0660u : 0640u);
    EXPECT_EQ(shownAccessList(directory / "marmot.dat"), before);
  }
}

// The data file's group falls to the other class of a converted file that has another group:
// others get no more than that group had, the owning-group entry of a list counting as well as
// its mask.
LABELLED_TEST(Ownership, WhereTheGroupCannotBeGivenOthersGetNoMoreThanTheGroupHad, "root") {
  // Members of the old group are "others" to the converted file, so the other bits must be cut to
  // what both classes had, or those members would gain access by the conversion.
  SKIP_UNLESS_ROOT(NeedsRoot);
  struct Case {
    mode_t Mode;
    // Applied after Mode, so it can change the group bits that Mode set.
    std::string List;  // as setfacl takes it; empty for none
    mode_t Converted;
    std::string ConvertedList;  // as getfacl shows it
  };
  // Without a list the new other bits are other AND group: 0604 gives 4 and 0, so 0; 0646 gives 6
  // and 4, so 4. With a list the group entry and the mask both count: the last row has other 6,
  // group 4 and mask 6, which leaves 4. The mask itself stays for the named user, so the group
  // digits there are 4 and 6, not 0.
  const Case cases[] = {
      {0604, "", 0600, "user::rw-\ngroup::---\nother::---\n\n"},
      {0644, "", 0604, "user::rw-\ngroup::---\nother::r--\n\n"},
      {0646, "", 0604, "user::rw-\ngroup::---\nother::r--\n\n"},
      // A mask that lets a named user read, where the group may not.
      {0604, "u:0:r--", 0640, "user::rw-\nuser:0:r--\ngroup::---\nmask::r--\nother::---\n\n"},
      // A group entry narrower than the mask.
      {0606, "u:0:rw-,g::r--,m::rw-", 0664, "user::rw-\nuser:0:rw-\ngroup::---\nmask::rw-\nother::r--\n\n"},
  };
  for (const Case& c : cases) {
    // Message is a stream, so std::oct prints the mode as it is written in the table.
    SCOPED_TRACE(testing::Message() << "mode 0" << std::oct << c.Mode << " " << c.List);
    ScratchDirectory directory;
    writeFile(directory / "marmot.dat", everyByteValue(OldLength * 2));
    // nobody's file in root's group, which nobody is no member of.
    ASSERT_EQ(chown((directory / "marmot.dat").c_str(), NobodyId, 0), 0);
    chmod((directory / "marmot.dat").c_str(), c.Mode);
    if (!c.List.empty()) {
      if (auto why = setAccessList({"-m", c.List, directory / "marmot.dat"})) GTEST_SKIP() << *why;
    }

    ProgramResult run = runProgram(Newfmt, {"marmot.dat"}, directory.Path, {.AsNobody = true});

    ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
    struct stat converted = statusOf(directory / "marmot.dat");
    EXPECT_NE(converted.st_gid, 0u);
    EXPECT_EQ(converted.st_mode & 07777, c.Converted);
    EXPECT_EQ(shownAccessList(directory / "marmot.dat"), c.ConvertedList);
  }
}

TEST(Help, WithoutATerminalTheHelpGoesToTheStandardErrorAndEndsWithoutAKey) {
  const std::string help =
      "The original file will will be renamed to OLDFILE.DAT\n"
      "A new file will be created with the original filename.\n"
      "You must include in the command line, the name of the\n"
      "data file that you want to convert.\n"
      "Like this:\n"
      "\n"
      "C> NEWFMT MARMOT.DAT\n"
      "\n"
      "This program must be located in the directory or on\n"
      "          the disk with your data file.\n"
      "                (Press any Key)\n";
  ScratchDirectory directory;
  // The first element is spelled out as a vector so that the compiler can deduce the type of the
  // braced lists after it. Blanks in front of the question mark do not matter, and one empty
  // argument counts as no name at all.
  for (std::vector<std::string> arguments : {std::vector<std::string>{}, {"/?"}, {"?"}, {"  ?"}, {""}}) {
    ProgramResult run = runProgram(Newfmt, arguments, directory.Path);
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Errors, help);
    EXPECT_EQ(run.Output, "");
  }
  EXPECT_TRUE(namesIn(directory).empty());
}

TEST(CommandLine, HelpAndVersionAnswerOnTheStandardOutputAndTouchNothing) {
  const std::string programs[] = {Newfmt, MAKETEST_PATH};
  const std::pair<std::vector<std::string>, bool> requests[] = {
      {{"--help"}, false}, {{"", "--help"}, false}, {{"--version"}, true}, {{" --version"}, true}};
  for (const std::string& program : programs) {
    // When there is no slash, rfind gives npos and adding 1 wraps to 0, so the whole path is taken
    // as the name.
    std::string name = program.substr(program.rfind('/') + 1);
    // The flag says which answer is expected. The requests also cover an empty argument and a
    // blank in front, which must not turn the option into a file name.
    for (const auto& [arguments, version] : requests) {
      SCOPED_TRACE(name + " " + arguments.back());
      ScratchDirectory directory;
      // A file with known bytes, so a program that went on to its work instead of stopping after
      // the answer would be noticed.
      writeFile(directory / "test.dat", "keep");

      ProgramResult run = runProgram(program, arguments, directory.Path);

      EXPECT_EQ(run.ExitStatus, 0);
      EXPECT_EQ(run.Errors, "") << "no screen";
      if (version) {
        EXPECT_EQ(run.Output, versionAnswer(name));
      } else {
        EXPECT_TRUE(run.Output.starts_with("Usage: " + name)) << run.Output;
        EXPECT_NE(run.Output.find("  --version  "), std::string::npos);
        EXPECT_EQ(linesPastColumn79(run.Output), std::vector<std::string>{});
      }
      EXPECT_EQ(namesIn(directory), std::vector<std::string>{"test.dat"});
      EXPECT_EQ(readFile(directory / "test.dat"), "keep");
    }
  }
  // Anything more is a file name as before.
  ScratchDirectory directory;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"./--help"}, {"--help", "x"}, {"--HELP"}}) {
    ProgramResult run = runProgram(Newfmt, arguments, directory.Path);
    // These names are looked up on disk and not found, which gives the status of an absent data
    // file. Only the exact spelling, with nothing else beside it, is a request.
    EXPECT_EQ(run.ExitStatus, 53) << arguments[0];
    EXPECT_EQ(run.Output, "");
  }
}

// An answer that cannot be written is a failure, told on the standard error as the platform's
// programs tell it.
TEST(CommandLine, AnAnswerThatCannotBeWrittenIsStatus1) {
  for (const std::string& program : {Newfmt, std::string(MAKETEST_PATH)}) {
    std::string name = program.substr(program.rfind('/') + 1);
    for (std::string request : {"--help", "--version"}) {
      SCOPED_TRACE(name + " " + request);
      ScratchDirectory directory;
      // Every write to /dev/full fails for lack of space. The words after the script become $0 and
      // $1, so no name is pasted into the shell text, and exec puts the program in the shell's
      // place, so the status and the error text are the program's own.
      ProgramResult run =
          runProgram("/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", program, request}, directory.Path);
      EXPECT_EQ(run.ExitStatus, 1);
      EXPECT_EQ(run.Errors, name + ": write error: No space left on device\n");
      EXPECT_TRUE(namesIn(directory).empty());
    }
  }
}

// An entry of the scratch directory before the run: the bytes of a file, or a link, FIFO or
// directory as entryAt describes them.
struct StandingFile {
  std::string Name;
  std::string Entry;
  // The default also means "leave the mode alone": the test calls chmod only for another value.
  // Links must keep it, because chmod would act on their target.
  mode_t Mode = 0644;
};

// One row of the failure table: the disk before the run, how the program is run, and the disk
// after it.
struct FailureCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // differ from the other titles.
  std::string Title;
  std::vector<StandingFile> Before;
  std::vector<std::string> Arguments;
  RunOptions Options;
  int ExitStatus;
  std::string Report;                                       // the end of the standard error
  // Every top-level entry that should remain has to be listed, since the test also compares the
  // full directory listing. Names listed as absent and paths inside a subdirectory are checked one
  // by one but do not go into that listing.
  std::map<std::string, std::optional<std::string>> After;  // as entryAt gives it; nullopt: absent
};

std::string showCase(const testing::TestParamInfo<FailureCase>& info) { return info.param.Title; }
// gtest finds this overload by the argument's type and prints the title; without it a failed row
// would be dumped as raw bytes.
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.Title; }

// 980 bytes, a length that is no whole number of records; they round to 6, so the full converted
// file has 1932 bytes.
const std::string Data = everyByteValue(OldLength * 5 + 100);
// Whole new records by length, but with letters where a conversion writes blanks, so by its
// content it would be refused with 58. Rows that expect 75 thus show that access and ownership are
// judged first. From here on the plain name Leftover means this string; the struct above must be
// written "struct Leftover".
const std::string Leftover = std::string(NewLength * 7, 'L');
const std::string Victim = "another file's bytes";

// A table, laid out by hand: one case to a line or two.
// clang-format off
std::vector<FailureCase> failureCases() {
  RunOptions asNobody{.AsNobody = true};
  const std::string converted = convertedFile(Data);
  return {
      {"Asterisk", {{"a*b.dat", Data}}, {"a*b.dat"}, {}, 64, errorReport(64, 1),
       {{"a*b.dat", Data}, {"newdata.dat", {}}, {"oldfile.dat", {}}}},
      {"QuestionMark", {{"a?.dat", Data}}, {"a?.dat"}, {}, 64, errorReport(64, 1),
       {{"a?.dat", Data}, {"newdata.dat", {}}}},
      {"NameLongerThan255Bytes", {}, {std::string(256, 'n')}, {}, 64, errorReport(64, 1), {{"newdata.dat", {}}}},
      {"SerialPort", {}, {"COM1:"}, {}, 244, "\nError 244\n", {{"newdata.dat", {}}}},
      {"SerialPortInSmallLetters", {}, {"com4:x.dat"}, {}, 244, "\nError 244\n", {{"newdata.dat", {}}}},
      {"MissingDirectory", {}, {"nowhere/marmot.dat"}, {}, 76, errorReport(76, 1), {{"newdata.dat", {}}}},
      {"MissingDataFileIsNotCreated", {}, {"marmot.dat"}, {}, 53, errorReport(53, 1),
       {{"marmot.dat", {}}, {"newdata.dat", {}}, {"oldfile.dat", {}}}},
      {"DanglingLinkAsDataFile", {{"marmot.dat", linkTo("gone.dat")}}, {"marmot.dat"}, {}, 53, errorReport(53, 1),
       {{"marmot.dat", linkTo("gone.dat")}, {"gone.dat", {}}, {"newdata.dat", {}}}},
      // A target that ends in a slash names a directory, as the system reads it.
      {"LinkWithASlashAfterAFile", {{"marmot.dat", Data}, {"slash", linkTo("marmot.dat/")}}, {"slash"}, {}, 76,
       errorReport(76, 1), {{"marmot.dat", Data}, {"slash", linkTo("marmot.dat/")}, {"newdata.dat", {}}}},
      {"DirectoryAsDataFile", {}, {"."}, {}, 75, errorReport(75, 1), {{"newdata.dat", {}}}},
      {"FifoAsDataFile", {{"marmot.dat", FifoEntry}}, {"marmot.dat"}, {}, 75, errorReport(75, 1),
       {{"marmot.dat", FifoEntry}, {"newdata.dat", {}}, {"oldfile.dat", {}}}},
      {"DeviceNodeAsDataFile", {}, {"/dev/null"}, {}, 75, errorReport(75, 1), {{"newdata.dat", {}}}},
      {"UnreadableDataFile", {{"marmot.dat", Data, 0000}}, {"marmot.dat"}, asNobody, 75, errorReport(75, 1),
       {{"marmot.dat", Data}, {"newdata.dat", {}}}},
      {"WriteOnlyDataFileIsNeverOpened", {{"marmot.dat", Data, 0200}}, {"marmot.dat"}, asNobody, 75, errorReport(75, 1),
       {{"marmot.dat", Data}, {"newdata.dat", {}}, {"oldfile.dat", {}}}},
      {"DeviceNameCannotBeRenamed", {}, {"lpt1:"}, {}, 53, errorReport(53, 14),
       {{"newdata.dat", {}}, {"oldfile.dat", {}}}},
      {"CaseTwinOfTheDataFile", {{"marmot.dat", Data}, {"MARMOT.DAT", "another file"}}, {"marmot.dat"}, {}, 58,
       errorReport(58, 15), {{"marmot.dat", Data}, {"MARMOT.DAT", "another file"}, {"newdata.dat", {}}}},
      {"OldFileThere", {{"marmot.dat", Data}, {"oldfile.dat", "earlier"}}, {"marmot.dat"}, {}, 58, errorReport(58, 14),
       {{"marmot.dat", Data}, {"newdata.dat", converted}, {"oldfile.dat", "earlier"}}},
      {"OldFileThereInCapitals", {{"marmot.dat", Data}, {"OLDFILE.DAT", "earlier"}}, {"marmot.dat"}, {}, 58,
       errorReport(58, 14), {{"marmot.dat", Data}, {"newdata.dat", converted}, {"OLDFILE.DAT", "earlier"}}},
      // What would stop the swap after the conversion is refused before anything is made.
      {"DataFileIsTheOldFileItself", {{"OldFile.Dat", Data}}, {"oldfile.dat"}, {}, 58, errorReport(58, 14),
       {{"OldFile.Dat", Data}, {"newdata.dat", {}}}},
      {"DataDirectoryMayNotBeChanged", {{"sub/marmot.dat", Data}, {"sub", DirectoryEntry, 0555}}, {"sub/marmot.dat"},
       asNobody, 75, errorReport(75, 14), {{"sub/marmot.dat", Data}, {"sub", DirectoryEntry}, {"newdata.dat", {}},
       {"oldfile.dat", {}}}},
      {"DataFileIsTheWorkFile", {{"newdata.dat", Data}}, {"newdata.dat"}, {}, 64, errorReport(64, 7),
       {{"newdata.dat", Data}, {"oldfile.dat", {}}}},
      {"DataFileIsTheWorkFileInCapitals", {{"NEWDATA.DAT", Data}}, {"NewData.Dat"}, {}, 64, errorReport(64, 7),
       {{"NEWDATA.DAT", Data}, {"oldfile.dat", {}}}},
      {"WorkFileLinksToTheDataFile", {{"marmot.dat", Data}, {"newdata.dat", linkTo("marmot.dat")}}, {"marmot.dat"},
       {}, 64, errorReport(64, 7), {{"marmot.dat", Data}, {"newdata.dat", linkTo("marmot.dat")}, {"oldfile.dat", {}}}},
      {"WorkFileLinksToAnotherFile", {{"marmot.dat", Data}, {"sub/victim", Victim}, {"newdata.dat", linkTo("sub/victim")}},
       {"marmot.dat"}, {}, 75, errorReport(75, 5),
       {{"marmot.dat", Data}, {"sub/victim", Victim}, {"newdata.dat", linkTo("sub/victim")}, {"sub", DirectoryEntry}}},
      {"WorkFileInCapitalsLinksToAnotherFile", {{"marmot.dat", Data}, {"victim", Victim}, {"NEWDATA.DAT", linkTo("victim")}},
       {"marmot.dat"}, {}, 75, errorReport(75, 5),
       {{"marmot.dat", Data}, {"victim", Victim}, {"NEWDATA.DAT", linkTo("victim")}}},
      {"WorkFileIsADanglingLink", {{"marmot.dat", Data}, {"newdata.dat", linkTo("planted")}}, {"marmot.dat"}, {}, 75,
       errorReport(75, 5), {{"marmot.dat", Data}, {"newdata.dat", linkTo("planted")}, {"planted", {}}}},
      {"WorkFileIsAFifo", {{"marmot.dat", Data}, {"newdata.dat", FifoEntry}}, {"marmot.dat"}, {}, 75, errorReport(75, 5),
       {{"marmot.dat", Data}, {"newdata.dat", FifoEntry}}},
      {"WorkFileIsADirectory", {{"marmot.dat", Data}, {"NewData.dat", DirectoryEntry}}, {"marmot.dat"}, {}, 75,
       errorReport(75, 5), {{"marmot.dat", Data}, {"NewData.dat", DirectoryEntry}}},
      // Kept because it is no conversion: that it may not be written does not count, as its user
      // may remove it.
      {"ReadOnlyWorkFile", {{"marmot.dat", Data}, {"newdata.dat", Leftover, 0444}}, {"marmot.dat"}, asNobody, 58,
       errorReport(58, 8), {{"marmot.dat", Data}, {"newdata.dat", Leftover}, {"oldfile.dat", {}}}},
      {"DiskFullDuringTheRecords", {{"marmot.dat", Data}}, {"marmot.dat"}, {.FileSizeLimit = NewLength * 3 + 100},
       61, errorReport(61, 11),
       {{"marmot.dat", Data}, {"newdata.dat", converted.substr(0, NewLength * 3 + 100)}, {"oldfile.dat", {}}}},
      // With SIGXFSZ ignored a write at the limit fails, and is reported, instead of killing the run.
      {"DiskFullAtARecordBoundary", {{"marmot.dat", Data}}, {"marmot.dat"}, {.FileSizeLimit = NewLength * 3},
       61, errorReport(61, 11), {{"marmot.dat", Data}, {"newdata.dat", converted.substr(0, NewLength * 3)}}},
      {"SocketAsDataFile", {{"marmot.dat", SocketEntry}}, {"marmot.dat"}, {}, 75, errorReport(75, 1),
       {{"marmot.dat", SocketEntry}, {"newdata.dat", {}}, {"oldfile.dat", {}}}},
      {"LinkToASocketAsDataFile", {{"sock", SocketEntry}, {"marmot.dat", linkTo("sock")}}, {"marmot.dat"}, {}, 75,
       errorReport(75, 1), {{"sock", SocketEntry}, {"marmot.dat", linkTo("sock")}, {"newdata.dat", {}}}},
      {"WorkFileIsASocket", {{"marmot.dat", Data}, {"newdata.dat", SocketEntry}}, {"marmot.dat"}, {}, 75,
       errorReport(75, 5), {{"marmot.dat", Data}, {"newdata.dat", SocketEntry}}},
      // A second conversion would garble every record; it is refused before anything is made or removed.
      {"ConvertedFileGivenAgain", {{"marmot.dat", converted}}, {"marmot.dat"}, {}, 54, errorReport(54, 18),
       {{"marmot.dat", converted}, {"newdata.dat", {}}, {"oldfile.dat", {}}}},
      {"ConvertedFileBesideItsOldFile", {{"marmot.dat", converted}, {"oldfile.dat", Data}}, {"marmot.dat"}, {}, 54,
       errorReport(54, 18), {{"marmot.dat", converted}, {"oldfile.dat", Data}, {"newdata.dat", {}}}},
      {"ConvertedFileBesideALeftoverWorkFile", {{"marmot.dat", converted}, {"NEWDATA.DAT", Leftover}}, {"marmot.dat"},
       {}, 54, errorReport(54, 18), {{"marmot.dat", converted}, {"NEWDATA.DAT", Leftover}, {"oldfile.dat", {}}}},
      // The old layout said skips the refusal of a conversion, and nothing else.
      {"OldLayoutSaidForTheOldFileItself", {{"OldFile.Dat", converted}}, {"--layout=old", "oldfile.dat"}, {}, 58,
       errorReport(58, 14), {{"OldFile.Dat", converted}, {"newdata.dat", {}}}},
      {"ReportToAClosedPipe", {{"marmot.dat", Data}}, {"missing.dat"}, {.Errors = Stream::BrokenPipe}, 53, "",
       {{"marmot.dat", Data}, {"newdata.dat", {}}}},
  };
}
// clang-format on

class ConversionFailure : public testing::TestWithParam<FailureCase> {};

LABELLED_TEST_P(ConversionFailure, ReportsTheErrorAndLeavesTheDiskAsPromised, "root") {
  const FailureCase& failure = GetParam();
  if (failure.Options.AsNobody && !runningAsRoot()) GTEST_SKIP() << NeedsRoot;
  ScratchDirectory directory;
  // The entries are made in the order listed. A directory with a restricted mode therefore stands
  // after the file inside it, as sub does after sub/marmot.dat.
  for (const StandingFile& file : failure.Before) {
    makeEntry(directory / file.Name, file.Entry);
    if (file.Mode != 0644) chmod((directory / file.Name).c_str(), file.Mode);
    if (failure.Options.AsNobody) {
      // Acts on a link itself, not on what it leads to, so it also works for a link whose target
      // does not exist.
      ASSERT_EQ(lchown((directory / file.Name).c_str(), NobodyId, NobodyId), 0);
    }
  }

  ProgramResult run = runProgram(Newfmt, failure.Arguments, directory.Path, failure.Options);

  EXPECT_EQ(run.ExitStatus, failure.ExitStatus);
  EXPECT_EQ(run.Errors, failure.Report);
  EXPECT_EQ(run.Output, "");
  std::vector<std::string> present;
  for (const auto& [name, entry] : failure.After) {
    SCOPED_TRACE(name);
    std::optional<std::string> found = entryAt(directory / name);
    // Compared first and without stopping, so that the contents are looked at only when both sides
    // have an entry.
    EXPECT_EQ(found.has_value(), entry.has_value());
    if (found && entry) {
      // The message shows at most 60 bytes of what was found, because the entries can be whole
      // data files.
      EXPECT_TRUE(*found == *entry) << "differs: " << found->substr(0, 60);
    }
    // Top-level names that should exist are collected here for the closing comparison with the
    // directory, which would reveal any file the row does not mention.
    if (entry && name.find('/') == std::string::npos) present.push_back(name);
  }
  std::sort(present.begin(), present.end());
  EXPECT_EQ(namesIn(directory), present) << "no other file appears";
}

// The rows run under the name Table/ConversionFailure, apart from the plain tests of that suite,
// with the title at the end.
INSTANTIATE_TEST_SUITE_P(Table, ConversionFailure, testing::ValuesIn(failureCases()), showCase);

// Nobody could overwrite this leftover in place, thanks to its mode 0666, but the sticky bit keeps
// anyone except the owners of the file and the directory from removing it. The run must stop with
// the data file untouched and not fall back on writing into a file that root still owns.
LABELLED_TEST(ConversionFailure, AnotherUsersLeftoverInAStickyDirectoryIsLeftAlone, "root") {
  SKIP_UNLESS_ROOT(NeedsRoot);
  ScratchDirectory directory;
  chmod(directory.Path.c_str(), 01777);
  writeFile(directory / "marmot.dat", Data);
  ASSERT_EQ(chown((directory / "marmot.dat").c_str(), NobodyId, NobodyId), 0);
  // Planted by root for the user nobody: writable, but not nobody's to remove.
  writeFile(directory / "newdata.dat", Leftover);
  chmod((directory / "newdata.dat").c_str(), 0666);

  ProgramResult run = runProgram(Newfmt, {"marmot.dat"}, directory.Path, {.AsNobody = true});

  EXPECT_EQ(run.ExitStatus, 75);
  EXPECT_EQ(run.Errors, errorReport(75, 8));
  EXPECT_TRUE(readFile(directory / "newdata.dat") == Leftover);
  EXPECT_EQ(namesIn(directory), (std::vector<std::string>{"marmot.dat", "newdata.dat"}));
}

// A switch of the system under /proc/sys, set for as long as the guard lives and then given its
// old value back, also when the test fails. It holds the switches' lock alone meanwhile.
class SystemSwitch {
 public:
  // The lock member is built before this body runs, so the old value is read when no other holder
  // can be changing it. If any step fails, Problem says why and the caller is expected to skip its
  // test.
  SystemSwitch(std::string path, const std::string& value) : Path(std::move(path)) {
    std::ifstream in(Path);
    if (!Lock.Problem.empty()) {
      Problem = Lock.Problem;
    } else if (!std::getline(in, Old)) {
      Problem = "cannot read " + Path;
    } else if (!write(value)) {
      Problem = "cannot write " + Path + " (needs root and a writable /proc/sys)";
    }
  }
  ~SystemSwitch() {
    // The old value goes back only if the new one was set. This body runs before the members are
    // destroyed, so the lock is still held during the write.
    if (Problem.empty()) write(Old);
  }
  SystemSwitch(const SystemSwitch&) = delete;
  SystemSwitch& operator=(const SystemSwitch&) = delete;
  std::string Problem;  // why the switch could not be set; empty when it is set

 private:
  bool write(const std::string& value) {
    std::ofstream out(Path);
    out << value << '\n';
    // Closing flushes the buffer, which is when the kernel takes or rejects the value. A failure
    // here sets the stream's state, and the return below tests it.
    out.close();
    std::ifstream check(Path);
    std::string now;
    // The value is read back and compared, since a write that raised no error does not prove that
    // the switch now holds it. getline drops the newline written above.
    return out && std::getline(check, now) && now == value;
  }
  // Must stay a member for the guard's whole life: releasing it earlier would let another test run
  // under the changed switch.
  SystemSwitchesLock Lock{SystemSwitchesLock::Use::ChangesThem};
  std::string Path;
  std::string Old;
};

LABELLED_TEST(ConversionFailure, RootIsNotLedByAnotherUsersLinkInASharedDirectoryToAPrivateFile, "root") {
  SKIP_UNLESS_ROOT("needs root, to plant another user's link and to protect links");
  // With this set to 1, Linux does not follow a link in a sticky, world-writable directory unless
  // the link belongs to the user following it or to the directory's owner. The guard must live
  // until the run is over, and the test skips where the switch cannot be set.
  SystemSwitch protectedLinks("/proc/sys/fs/protected_symlinks", "1");
  if (!protectedLinks.Problem.empty()) GTEST_SKIP() << protectedLinks.Problem;
  ScratchDirectory directory;
  // The kernel's rule applies only where the directory is both sticky and writable by everyone, so
  // the mode needs all of 01777.
  chmod(directory.Path.c_str(), 01777);
  writeFile(directory / "private.dat", Data);
  chmod((directory / "private.dat").c_str(), 0600);
  // Planted by nobody, for root to convert, and so garble and move, a file that nobody may not
  // even read.
  ASSERT_EQ(symlink((directory / "private.dat").c_str(), (directory / "marmot.dat").c_str()), 0);
  // The link itself has to change hands: while it belonged to root, the kernel would let root
  // follow it and the test would show nothing.
  ASSERT_EQ(lchown((directory / "marmot.dat").c_str(), NobodyId, NobodyId), 0);

  ProgramResult run = runProgram(Newfmt, {"marmot.dat"}, directory.Path);

  EXPECT_EQ(run.ExitStatus, 75);
  EXPECT_EQ(run.Errors, errorReport(75, 1));
  EXPECT_TRUE(readFile(directory / "private.dat") == Data);
  // Owner and mode are checked as well as the bytes, since a conversion that was led here would
  // have replaced this file with a new one.
  struct stat privateFile = statusOf(directory / "private.dat");
  EXPECT_EQ(privateFile.st_uid, 0u);
  EXPECT_EQ(privateFile.st_mode & 07777, 0600u);
  EXPECT_EQ(entryAt(directory / "marmot.dat"), linkTo(directory / "private.dat"));
  EXPECT_EQ(namesIn(directory), (std::vector<std::string>{"marmot.dat", "private.dat"}));
}

// Neither name resembles newdata.dat, and a hard link cannot even be told by following links. The
// program has to recognise the file itself, or it would clear the work file and the user's data
// with it.
TEST(ConversionFailure, DataFileReachedThroughLinksToTheWorkFileIsRefused) {
  ScratchDirectory directory;
  writeFile(directory / "newdata.dat", Data);
  ASSERT_EQ(symlink("newdata.dat", (directory / "soft.dat").c_str()), 0);
  ASSERT_EQ(link((directory / "newdata.dat").c_str(), (directory / "hard.dat").c_str()), 0);

  // Both names share one directory: a refused run changes nothing, so the second starts from the
  // same disk as the first.
  for (std::string name : {"soft.dat", "hard.dat"}) {
    ProgramResult run = runProgram(Newfmt, {name}, directory.Path);
    EXPECT_EQ(run.ExitStatus, 64) << name;
    EXPECT_EQ(run.Errors, errorReport(64, 7));
  }
  EXPECT_EQ(readFile(directory / "newdata.dat"), Data);
  EXPECT_EQ(namesIn(directory), (std::vector<std::string>{"hard.dat", "newdata.dat", "soft.dat"}));
}

// A rename cannot cross file systems, and this shows only once the conversion is done. The
// finished newdata.dat is kept, and the data file stays in place under its own name. The test
// needs /dev/shm to be a file system other than the scratch directory's.
TEST(ConversionFailure, DataFileOnAnotherFileSystemIsNotMoved) {
  ScratchDirectory directory;
  // This file lies outside the scratch directory, so the process id keeps test processes running
  // side by side from sharing it.
  std::string elsewhere = "/dev/shm/marmot-"s + std::to_string(getpid()) + ".dat";
  writeFile(elsewhere, Data);

  ProgramResult run = runProgram(Newfmt, {elsewhere}, directory.Path);
  // Read and removed before the checks, because the scratch directory's cleanup does not reach it.
  std::string left = readFile(elsewhere);
  unlink(elsewhere.c_str());

  EXPECT_EQ(run.ExitStatus, 74);
  EXPECT_EQ(run.Errors, errorReport(74, 14));
  EXPECT_EQ(left, Data);
  EXPECT_EQ(readFile(directory / "newdata.dat"), convertedFile(Data));
  EXPECT_EQ(namesIn(directory), std::vector<std::string>{"newdata.dat"});
}

// 32767 and a half round to the even 32768, one more than a signed 16-bit number holds. The count
// is worked out before the work file is made, so the directory still has only the data file.
TEST(ConversionFailure, ACountAbove32767StopsBeforeTheWorkFileIsTouched) {
  ScratchDirectory directory;
  std::string data = everyByteValue(OldLength * 32767 + 88);
  writeFile(directory / "marmot.dat", data);

  ProgramResult run = runProgram(Newfmt, {"marmot.dat"}, directory.Path);

  EXPECT_EQ(run.ExitStatus, 6);
  EXPECT_EQ(run.Errors, errorReport(6, 4));
  EXPECT_TRUE(readFile(directory / "marmot.dat") == data);
  EXPECT_EQ(namesIn(directory), std::vector<std::string>{"marmot.dat"});
}

// One record below the refused count, yet still a failure, only a later one: all 32767 records are
// in newdata.dat when the run ends with the same status 6 and another second number. The data file
// keeps its name and bytes, so nothing is lost.
TEST(ConversionFailure, ACountOfExactly32767WritesEveryRecordThenStopsWithoutRenaming) {
  ScratchDirectory directory;
  std::string data = everyByteValue(OldLength * 32767);
  writeFile(directory / "marmot.dat", data);

  ProgramResult run = runProgram(Newfmt, {"marmot.dat"}, directory.Path);

  EXPECT_EQ(run.ExitStatus, 6);
  EXPECT_EQ(run.Errors, errorReport(6, 9));
  EXPECT_TRUE(readFile(directory / "marmot.dat") == data);
  // The count is handed to the model explicitly, and the comparison covers the complete work file,
  // last record included.
  EXPECT_TRUE(readFile(directory / "newdata.dat") == convertedFile(data, 32767));
  EXPECT_EQ(namesIn(directory), (std::vector<std::string>{"marmot.dat", "newdata.dat"}));
}

}  // namespace
