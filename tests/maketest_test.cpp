// maketest end to end: the 500 records, their echo on the screen, and the file in every state it
// may stand in before the run.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "program_run.h"

using namespace std::string_literals;

namespace {

const std::string Maketest = MAKETEST_PATH;
const std::string Newfmt = NEWFMT_PATH;
constexpr std::size_t RecordLength = 176;
// 88,000 bytes. Record n, counted from 0, begins at byte n * 176.
constexpr std::size_t FileLength = 500 * RecordLength;

// A record of 176 bytes on an 80-column screen: two full rows and 16 characters.
std::string shownAsLine(const std::string& record) {
  // The three line ends make 179 characters of a 176-byte record. A record shorter than 160 bytes
  // makes substr throw.
  return record.substr(0, 80) + "\n" + record.substr(80, 80) + "\n" + record.substr(160) + "\n";
}

// The expected screen after the first count records: a heading of 20 characters, then 179 for each
// record. The records passed in may go on beyond count, but must hold at least that many.
std::string screenUpTo(const std::string& records, std::size_t count) {
  std::string screen = "Writing 500 records\n";
  for (std::size_t n = 0; n < count; ++n) screen += shownAsLine(records.substr(n * RecordLength, RecordLength));
  return screen;
}

TEST(Generator, WritesTheSame500RecordsInEveryRunAndShowsEachOne) {
  ScratchDirectory directory;
  ProgramResult run = runProgram(Maketest, {}, directory.Path);

  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  std::string records = readFile(directory / "test.dat");
  EXPECT_EQ(records.size(), FileLength);
  // The checksum pins the content of the whole file, so any change to the generated records
  // changes this number, here and in the test below.
  EXPECT_EQ(crc32(records), 0x68A43DE3u);
  // The screen is standard error; standard output stays empty.
  EXPECT_EQ(run.Errors, screenUpTo(records, 500) + "Finished\n");
  EXPECT_EQ(run.Output, "");
  for (std::size_t n = 0; n < 500; ++n) {
    ASSERT_EQ(records[n * RecordLength + 135], ' ') << "field 10 of record " << n + 1;
  }
  EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{"test.dat"});
}

TEST(Generator, AnExistingTestFileOfAnyLengthEndsUpAsExactlyThe500Records) {
  // Empty, short, one byte short, one byte long, and 88,000 + 73,000 = 161,000 bytes, which is the
  // length of a converted test file. The longer ones must lose their tail, and a single 'x' left
  // over would change the length or the checksum.
  for (std::size_t length : {std::size_t{0}, std::size_t{1000}, FileLength - 1, FileLength + 1, FileLength + 73000}) {
    SCOPED_TRACE(length);
    ScratchDirectory directory;
    writeFile(directory / "test.dat", std::string(length, 'x'));

    ASSERT_EQ(runProgram(Maketest, {}, directory.Path).ExitStatus, 0);

    std::string records = readFile(directory / "test.dat");
    EXPECT_EQ(records.size(), FileLength);
    EXPECT_EQ(crc32(records), 0x68A43DE3u);
  }
}

LABELLED_TEST(Generator, AReadOnlyTestFileFailsAtTheFirstRecordAndStaysAsItWas, "root") {
  SKIP_UNLESS_ROOT(NeedsRoot);
  ScratchDirectory directory;
  std::string before(1000, 'r');
  writeFile(directory / "test.dat", before);
  chmod((directory / "test.dat").c_str(), 0444);
  // The file must belong to the user who runs the program. Another user's file is refused earlier,
  // at location 21, and the run would never reach the write at location 24 that this test is
  // about.
  ASSERT_EQ(chown((directory / "test.dat").c_str(), NobodyId, NobodyId), 0);

  ProgramResult run = runProgram(Maketest, {}, directory.Path, {.AsNobody = true});

  EXPECT_EQ(run.ExitStatus, 75);
  EXPECT_EQ(readFile(directory / "test.dat"), before);
  // Record 1 is shown before its write fails.
  ProgramResult reference = runProgram(Maketest, {}, ScratchDirectory().Path);
  // Skips the 20 characters of the heading and takes the 176 + 3 characters of record 1, its last
  // line end included. The line end before "Error" below therefore makes an empty line.
  std::string firstRecord = reference.Errors.substr(20, 179);
  EXPECT_EQ(run.Errors, "Writing 500 records\n" + firstRecord + "\nError 75 at pgm-ctr: 24\n");
}

TEST(Generator, ATestFileThatIsNoRegularFileIsNeverWrittenAndShowsOnlyTheReport) {
  const std::pair<std::string, std::string> entries[] = {
      {"TEST.DAT", DirectoryEntry},    {"test.dat", FifoEntry},           {"test.dat", linkTo("sub/victim")},
      {"test.dat", linkTo("planted")}, {"TEST.DAT", linkTo("/dev/null")}, {"test.dat", SocketEntry},
  };
  for (const auto& [name, entry] : entries) {
    SCOPED_TRACE(name + " " + entry);
    ScratchDirectory directory;
    makeEntry(directory / "sub/victim", "another file's bytes");
    makeEntry(directory / name, entry);

    ProgramResult run = runProgram(Maketest, {}, directory.Path);

    EXPECT_EQ(run.ExitStatus, 75);
    // The heading "Writing 500 records" is absent, so the file is refused before anything is
    // shown.
    EXPECT_EQ(run.Errors, "\nError 75 at pgm-ctr: 21\n");
    // The entry itself must survive: a link is still the same link, not replaced by a regular
    // file.
    EXPECT_EQ(entryAt(directory / name), entry);
    EXPECT_EQ(readFile(directory / "sub/victim"), "another file's bytes");
    std::vector<std::string> names{name, "sub"};
    // The listing is compared in byte order, where capitals come first: TEST.DAT, sub, but sub,
    // test.dat.
    std::sort(names.begin(), names.end());
    // A run that wrote through the link to "planted" would leave that name here as well.
    EXPECT_EQ(directoryEntries(directory.Path), names);
  }
}

TEST(Generator, ATestFileWithOtherNamesIsNeverWritten) {
  // A second name beside it, and one in another directory under another case.
  const std::pair<std::string, std::string> names[] = {{"test.dat", "other.dat"}, {"TEST.DAT", "sub/kept.dat"}};
  for (const auto& [name, other] : names) {
    SCOPED_TRACE(name + " and " + other);
    ScratchDirectory directory;
    makeEntry(directory / other, "another file's bytes");
    // Both names now lead to one file, so writing to the test file would change the other name's
    // bytes too.
    ASSERT_EQ(link((directory / other).c_str(), (directory / name).c_str()), 0);

    ProgramResult run = runProgram(Maketest, {}, directory.Path);

    EXPECT_EQ(run.ExitStatus, 75);
    EXPECT_EQ(run.Errors, "\nError 75 at pgm-ctr: 21\n");
    EXPECT_EQ(readFile(directory / name), "another file's bytes");
    EXPECT_EQ(readFile(directory / other), "another file's bytes");
  }
}

LABELLED_TEST(Generator, AnotherUsersTestFileIsNeverWrittenEvenWhereItMayBe, "root") {
  SKIP_UNLESS_ROOT(NeedsRoot);
  struct Case {
    std::string Name;
    uid_t Owner;
    bool AsNobody;
  };
  // Root may write nobody's file, and nobody root's file that anyone may write.
  const Case cases[] = {{"TEST.DAT", NobodyId, false}, {"test.dat", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDirectory directory;
    writeFile(directory / c.Name, "another user's bytes");
    ASSERT_EQ(chown((directory / c.Name).c_str(), c.Owner, c.Owner), 0);
    // With mode 0666 the permission bits let either user write, so the refusal can only come from
    // the owner. The mode is set after the file is made because the umask may take bits away at
    // creation.
    chmod((directory / c.Name).c_str(), 0666);

    ProgramResult run = runProgram(Maketest, {}, directory.Path, {.AsNobody = c.AsNobody});

    EXPECT_EQ(run.ExitStatus, 75);
    EXPECT_EQ(run.Errors, "\nError 75 at pgm-ctr: 21\n");
    EXPECT_EQ(readFile(directory / c.Name), "another user's bytes");
    struct stat status {};
    ASSERT_EQ(stat((directory / c.Name).c_str(), &status), 0);
    // An unchanged owner shows that the file was not replaced by a new one of the same name, which
    // would belong to the user of the run.
    EXPECT_EQ(status.st_uid, c.Owner);
    EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{c.Name});
  }
}

TEST(Generator, ClosedOrBrokenStandardStreamsNeverReachTheTestFile) {
  ScratchDirectory reference;
  ASSERT_EQ(runProgram(Maketest, {}, reference.Path).ExitStatus, 0);
  std::string records = readFile(reference / "test.dat");
  // 2>&- would hand descriptor 2 to "test.dat"; 2>&1 | head would end the run with SIGPIPE.
  for (Stream errors : {Stream::Closed, Stream::BrokenPipe}) {
    ScratchDirectory directory;
    ProgramResult run = runProgram(Maketest, {}, directory.Path, {.Errors = errors});
    EXPECT_EQ(run.ExitStatus, 0);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 88,000 bytes.
    EXPECT_TRUE(readFile(directory / "test.dat") == records);
  }
}

// maketest takes no arguments: a mistyped option or a stray word is refused before the screen or
// the test file is touched, so a typo never replaces a converted test file with test records.
TEST(CommandLine, AnyArgumentIsAUsageErrorAndNothingIsWritten) {
  // Each case pairs the arguments with the one the message quotes, which is the first. Even --help
  // is refused when another argument follows it, and control bytes are shown as \x and two hex
  // digits, so they cannot act on the terminal.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--hlep"}, "'--hlep'"},
      {{"-h"}, "'-h'"},
      {{"-V"}, "'-V'"},
      {{"x", "--help"}, "'x'"},
      {{""}, "''"},
      {{"--help", "--help"}, "'--help'"},
      {{"--version=1"}, "'--version=1'"},
      {{"a\x1b[2J\n"}, "'a\\x1b[2J\\x0a'"},
  };
  for (const auto& [arguments, shown] : cases) {
    SCOPED_TRACE(shown);
    ScratchDirectory directory;
    writeFile(directory / "test.dat", "converted");
    ProgramResult run = runProgram(Maketest, arguments, directory.Path);
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_EQ(run.Errors,
              "maketest: unrecognized argument " + shown + "\nTry 'maketest --help' for more information.\n");
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{"test.dat"});
    EXPECT_EQ(readFile(directory / "test.dat"), "converted");
  }
}

TEST(Generator, AFullDiskAtARecordKeepsTheRecordsBeforeIt) {
  ScratchDirectory reference;
  ASSERT_EQ(runProgram(Maketest, {}, reference.Path).ExitStatus, 0);
  std::string records = readFile(reference / "test.dat");

  // A limit inside the failing record, and one at its start, where only SIGXFSZ being ignored
  // lets the write fail instead of killing the run.
  const std::pair<std::size_t, std::size_t> limits[] = {{1, 50}, {7, 50}, {500, 50}, {7, 0}, {1, 0}};
  for (const auto& [failing, into] : limits) {
    SCOPED_TRACE("disk full at record "s + std::to_string(failing) + ", byte " + std::to_string(into));
    ScratchDirectory directory;
    // For record 7 and byte 50 the limit is 6 * 176 + 50 = 1106 bytes: six whole records and the
    // first 50 bytes of the seventh.
    std::size_t limit = (failing - 1) * RecordLength + into;

    ProgramResult run = runProgram(Maketest, {}, directory.Path, {.FileSizeLimit = static_cast<long>(limit)});

    EXPECT_EQ(run.ExitStatus, 61);
    // What fitted stays in the file, a part of the failing record included. With record 1 and byte
    // 0 the file is empty.
    EXPECT_EQ(readFile(directory / "test.dat"), records.substr(0, limit));
    // The failing record is on the screen too, since each record is shown before it is written.
    EXPECT_EQ(run.Errors, screenUpTo(records, failing) + "\nError 61 at pgm-ctr: 24\n");
  }
}

TEST(Generator, TheTestFileConvertsToTheNewLayout) {
  ScratchDirectory directory;
  ASSERT_EQ(runProgram(Maketest, {}, directory.Path).ExitStatus, 0);
  std::string old = readFile(directory / "test.dat");

  ProgramResult run = runProgram(Newfmt, {"test.dat"}, directory.Path);

  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  std::string converted = readFile(directory / "test.dat");
  // 500 records of 322 bytes, against 176 before.
  ASSERT_EQ(converted.size(), 161000u);
  EXPECT_EQ(readFile(directory / "oldfile.dat"), old);
  for (std::size_t n = 0; n < 500; ++n) {
    SCOPED_TRACE("record "s + std::to_string(n + 1));
    std::string before = old.substr(n * 176, 176), after = converted.substr(n * 322, 322);
    ASSERT_EQ(after.substr(0, 106), before.substr(0, 106));
    // The bytes up to 106 are copied in place. These two hold "La" in every converted record,
    // whatever the old record had there.
    ASSERT_EQ(after.substr(106, 2), "La");
    ASSERT_EQ(after.substr(108, 5), before.substr(108, 5));
    ASSERT_EQ(after.substr(113, 4), "    ");
    // The 14 old bytes from 117 on keep their place and are filled up with blanks to 24, which
    // moves what follows to 141.
    ASSERT_EQ(after.substr(117, 24), before.substr(117, 14) + std::string(10, ' '));
    ASSERT_EQ(after.substr(141, 49), std::string(49, ' '));
    // The note is 25 characters and 15 blanks, 40 in all. The last 92 blanks then end the record
    // at 230 + 92 = 322.
    ASSERT_EQ(after.substr(190, 40), "......Notes go here......"s + std::string(15, ' '));
    ASSERT_EQ(after.substr(230), std::string(92, ' '));
  }
}

TEST(Generator, TheConvertedTestFileIsNotConvertedASecondTime) {
  ScratchDirectory directory;
  ASSERT_EQ(runProgram(Maketest, {}, directory.Path).ExitStatus, 0);
  ASSERT_EQ(runProgram(Newfmt, {"test.dat"}, directory.Path).ExitStatus, 0);
  std::string converted = readFile(directory / "test.dat");
  std::string old = readFile(directory / "oldfile.dat");

  // With the old file beside it, and once the old file is moved away.
  for (std::string oldName : {"oldfile.dat", "earlier.dat"}) {
    SCOPED_TRACE(oldName);
    // Both passes share one directory, so the order of the names matters: the first pass needs
    // oldfile.dat still in place, and the second moves it away.
    if (oldName != "oldfile.dat") rename((directory / "oldfile.dat").c_str(), (directory / oldName).c_str());

    ProgramResult run = runProgram(Newfmt, {"test.dat"}, directory.Path);

    EXPECT_EQ(run.ExitStatus, 54);
    EXPECT_EQ(run.Errors, "\nError 54 at pgm-ctr: 18\n");
    EXPECT_TRUE(readFile(directory / "test.dat") == converted);
    EXPECT_TRUE(readFile(directory / oldName) == old);
    std::vector<std::string> names{oldName, "test.dat"};
    std::sort(names.begin(), names.end());
    // In the second pass this also shows that the refused run made no new oldfile.dat.
    EXPECT_EQ(directoryEntries(directory.Path), names);
  }
}

}  // namespace
