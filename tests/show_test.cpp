// marmot-show end to end: every format read back by a real reader of it and compared with the
// record bytes, the layout told from the file, and every way the program refuses.

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "conversion_model.h"
#include "program_run.h"

namespace {

const std::string Show = MARMOT_SHOW_PATH;
const std::string Maketest = MAKETEST_PATH;
const std::string Newfmt = NEWFMT_PATH;
const std::string Python = "/usr/bin/python3";
const std::string Checker = MARMOT_SOURCE_DIR "/tests/readers/check_show.py";

// Old records whose bytes take every value at every position: record r holds (r + i) mod 256 at
// byte i, so each field sees all 256 values over the file.
std::string everyValueInEveryField(std::size_t recordLength) {
  std::string bytes;
  for (std::size_t r = 0; r < 256; ++r) {
    for (std::size_t i = 0; i < recordLength; ++i) bytes += static_cast<char>((r + i) & 0xFF);
  }
  return bytes;
}

struct ShownFile {
  std::string Title;
  std::string Layout;  // as the checker takes it
  std::string Bytes;
};

std::vector<ShownFile> shownFiles() {
  ScratchDirectory directory;
  EXPECT_EQ(runProgram(Maketest, {}, directory.Path).ExitStatus, 0);
  std::string generated = readFile(directory / "test.dat");
  EXPECT_EQ(runProgram(Newfmt, {"test.dat"}, directory.Path).ExitStatus, 0);
  return {
      {"the generated test data", "old", generated},
      {"its conversion", "new", readFile(directory / "test.dat")},
      {"every byte value in every field", "old", everyValueInEveryField(OldLength)},
      {"a part record that counts", "old", generated + everyByteValue(100)},
      {"the largest file that converts", "old", everyByteValue(OldLength * 32766 + 88)},
  };
}

TEST(ShowFormats, EveryFormatReadsBackAsTheRecordBytes) {
  for (const ShownFile& file : shownFiles()) {
    ScratchDirectory directory;
    writeFile(directory / "data", file.Bytes);
    for (std::string format : {"csv", "json", "vcard"}) {
      for (bool raw : {false, true}) {
        SCOPED_TRACE(file.Title + ", " + format + (raw ? ", raw" : ""));
        std::vector<std::string> arguments{"--format=" + format, "--layout=" + file.Layout, "data"};
        if (raw) arguments.insert(arguments.begin(), "--raw");
        ProgramResult shown = runProgram(Show, arguments, directory.Path);
        ASSERT_EQ(shown.ExitStatus, 0) << shown.Errors;
        writeFile(directory / "shown", shown.Output);

        std::vector<std::string> check{Checker, format, file.Layout, "data", "shown"};
        if (raw) check.push_back("raw");
        ProgramResult read = runProgram(Python, check, directory.Path);
        EXPECT_EQ(read.ExitStatus, 0) << read.Output << read.Errors;
      }
    }
  }
}

TEST(ShowFormats, AnAddressBookImportsTheCards) {
  ScratchDirectory directory;
  ASSERT_EQ(runProgram(Maketest, {}, directory.Path).ExitStatus, 0);
  ProgramResult cards = runProgram(Show, {"--format=vcard", "test.dat"}, directory.Path);
  ASSERT_EQ(cards.ExitStatus, 0);
  writeFile(directory / "cards.vcf", cards.Output);

  ProgramResult book = runProgram("/usr/bin/env",
                                  {"HOME=" + directory.Path, "abook", "--convert", "--informat", "vcard", "--infile",
                                   "cards.vcf", "--outformat", "abook", "--outfile", "-"},
                                  directory.Path);

  ASSERT_EQ(book.ExitStatus, 0) << book.Errors;
  EXPECT_NE(book.Output.find("[499]\nname=Frank M Osborn\naddress=Madison\ncity=Pinegrove\nstate=La\nzip=73125"),
            std::string::npos);
  EXPECT_EQ(book.Output.find("[500]"), std::string::npos);
  EXPECT_NE(book.Output.find("[0]\nname=Fay J Willington\naddress=Jefferson\ncity=Houma\nstate=La\nzip=73125\n"
                             "phone=1 318-243-2768\nnotes=......Notes go here......\n"),
            std::string::npos);
}

TEST(ShowFormats, TextShowsEachRecordsFieldsThatAreNotBlankAndEscapesControlBytes) {
  ScratchDirectory directory;
  std::string record(OldLength, ' ');
  record.replace(0, 6, "M\x81ller");  // code page 437: u with diaeresis
  record.replace(30, 5, std::string("a\0\x01\\b", 5));
  record.replace(136, 3, "\x7f\xe1\xdb");  // DEL, sharp s, a full block
  std::string file = record + std::string(OldLength, ' ');
  writeFile(directory / "data", file);

  ProgramResult run = runProgram(Show, {"--layout=old", "data"}, directory.Path);

  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(run.Output,
            "Record 1\n"
            "  last_name: M\xc3\xbcller\n"
            "  first_name: a\\x00\\x01\\\\b\n"
            "  notes: \\x7f\xc3\x9f\xe2\x96\x88\n"
            "\n"
            "Record 2\n");
  EXPECT_EQ(run.Errors, "");

  ProgramResult latin =
      runProgram(Show, {"--layout=old", "--encoding=ISO-8859-1", "--records=1", "data"}, directory.Path);
  // C1 controls are escaped once decoded, whatever the encoding.
  EXPECT_NE(latin.Output.find("  last_name: M\\u0081ller\n"), std::string::npos) << latin.Output;
  // Bytes that are no character of the encoding become U+FFFD.
  ProgramResult utf8 = runProgram(Show, {"--layout=old", "--encoding=UTF-8", "--records=1-1", "data"}, directory.Path);
  EXPECT_NE(utf8.Output.find("  last_name: M\xef\xbf\xbdller\n"), std::string::npos) << utf8.Output;
}

TEST(ShowFormats, RecordRangesAndLineEnds) {
  ScratchDirectory directory;
  ASSERT_EQ(runProgram(Maketest, {}, directory.Path).ExitStatus, 0);
  const std::pair<std::string, std::string> ranges[] = {
      {"2-3", "2 3"}, {"499-", "499 500"}, {"-2", "1 2"}, {"500", "500"}, {"501-600", ""}};
  for (const auto& [range, numbers] : ranges) {
    ProgramResult run = runProgram(Show, {"--records=" + range, "test.dat"}, directory.Path);
    std::string shown;
    for (std::size_t at = 0; (at = run.Output.find("Record ", at)) != std::string::npos; at += 7) {
      shown += (shown.empty() ? "" : " ") + run.Output.substr(at + 7, run.Output.find('\n', at) - at - 7);
    }
    EXPECT_EQ(shown, numbers) << range;
  }
  ProgramResult crlf = runProgram(Show, {"--format=csv", "--records=1", "test.dat"}, directory.Path);
  ProgramResult lf = runProgram(Show, {"--format=csv", "--lf", "--records=1", "test.dat"}, directory.Path);
  EXPECT_TRUE(
      crlf.Output.starts_with("last_name,first_name,middle_initial,street,town,state,zip,field8,phone,"
                              "field10,notes\r\nWillington,Fay,J,Jefferson,Houma,La,73125,0000,"));
  EXPECT_EQ(lf.Output.find('\r'), std::string::npos);
  EXPECT_EQ(std::count(lf.Output.begin(), lf.Output.end(), '\n'), 2);
}

TEST(ShowLayout, IsToldFromTheLengthAndTheBlanksOfAConversion) {
  std::string converted = convertedFile(everyByteValue(OldLength * 3));
  std::string notConverted = converted;
  notConverted[NewLength + 114] = 'x';  // inside field 8 of record 2, where a conversion writes blanks
  struct Detection {
    std::string Title, Bytes, Output;
    int ExitStatus;
  };
  const Detection detections[] = {
      {"old records", everyByteValue(OldLength * 5), "old 5\n", 0},
      {"a conversion", converted, "new 3\n", 0},
      {"new length, not blank where a conversion writes blanks", notConverted, "old 5\n", 0},
      {"a part record of more than half", everyByteValue(OldLength * 2 + 89), "old 3\n", 0},
      {"half a record after an even count", everyByteValue(OldLength * 2 + 88), "old 2\n", 0},
      {"half a record after an odd count", everyByteValue(OldLength + 88), "old 2\n", 0},
      {"whole records of both layouts, blank where a conversion writes blanks",
       std::string(OldLength * NewLength / 2, ' '), "", 2},
      // The blank places settle it where the length does not.
      {"whole records of both layouts, old ones", everyByteValue(OldLength * NewLength / 2), "old 161\n", 0},
      {"an empty file, of no records either way", "", "old 0\n", 0},
  };
  for (const Detection& detection : detections) {
    SCOPED_TRACE(detection.Title);
    ScratchDirectory directory;
    writeFile(directory / "data", detection.Bytes);
    ProgramResult run = runProgram(Show, {"--detect", "data"}, directory.Path);
    EXPECT_EQ(run.ExitStatus, detection.ExitStatus);
    EXPECT_EQ(run.Output, detection.Output);
    if (detection.ExitStatus == 2) {
      EXPECT_EQ(run.Errors,
                "marmot-show: data: whole records of both layouts; give --layout=old or --layout=new "
                "to say which it is\n");
    }
  }
}

TEST(ShowErrors, EachRefusalIsOneLineAndItsStatus) {
  ScratchDirectory directory;
  writeFile(directory / "data", everyByteValue(OldLength * 2 + 100));
  mkdir((directory / "folder").c_str(), 0755);
  struct Refusal {
    std::vector<std::string> Arguments;
    int ExitStatus;
    std::string Errors;
  };
  const std::string tryHelp = "\nTry 'marmot-show --help' for more information.\n";
  const Refusal refusals[] = {
      {{"missing.dat"}, 1, "marmot-show: missing.dat: No such file or directory\n"},
      {{"folder"}, 1, "marmot-show: folder: Is a directory\n"},
      {{"--layout=new", "data"},
       1,
       "marmot-show: data: 130 bytes after the last whole record of 322 bytes are not shown\n"},
      {{}, 2, "marmot-show: missing FILE" + tryHelp},
      {{"data", "data"}, 2, "marmot-show: only one FILE may be given" + tryHelp},
      {{"--colour", "data"}, 2, "marmot-show: unrecognized option '--colour'" + tryHelp},
      {{"-x", "data"}, 2, "marmot-show: invalid option '-x'" + tryHelp},
      {{"--format=xml", "data"}, 2, "marmot-show: invalid format 'xml': text, csv, json or vcard" + tryHelp},
      {{"--layout=newer", "data"}, 2, "marmot-show: invalid layout 'newer': old or new" + tryHelp},
      {{"--encoding=KLINGON", "data"}, 2, "marmot-show: unknown encoding 'KLINGON'" + tryHelp},
      {{"--records=3-2", "data"}, 2, "marmot-show: invalid record range '3-2'" + tryHelp},
      {{"--records=0", "data"}, 2, "marmot-show: invalid record range '0'" + tryHelp},
      {{"--records"}, 2, "marmot-show: option '--records' requires an argument" + tryHelp},
      {{"-"}, 2, "marmot-show: -: the layout of a stream cannot be told; give --layout=old or --layout=new\n"},
  };
  for (const Refusal& refusal : refusals) {
    ProgramResult run = runProgram(Show, refusal.Arguments, directory.Path);
    std::string words;
    for (const std::string& argument : refusal.Arguments) words += " " + argument;
    EXPECT_EQ(run.ExitStatus, refusal.ExitStatus) << words;
    EXPECT_EQ(run.Errors, refusal.Errors) << words;
  }
  EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"data", "folder"})) << "nothing written";
}

TEST(ShowErrors, AClosedPipeEndsTheRunQuietly) {
  ScratchDirectory directory;
  writeFile(directory / "data", everyByteValue(OldLength * 32766));
  ProgramResult quiet = runProgram(Show, {"--format=csv", "data"}, directory.Path, {.Output = Stream::BrokenPipe});
  EXPECT_EQ(quiet.ExitStatus, 128 + SIGPIPE);
  EXPECT_EQ(quiet.Errors, "");
}

TEST(ShowErrors, AFileThatMayNotBeReadIsStatus1) {
  if (!runningAsRoot()) GTEST_SKIP() << NeedsRoot;
  ScratchDirectory directory;
  writeFile(directory / "data", everyByteValue(OldLength * 2));
  chmod((directory / "data").c_str(), 0600);
  ProgramResult run = runProgram(Show, {"data"}, directory.Path, {.AsNobody = true});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors, "marmot-show: data: Permission denied\n");
}

TEST(ShowErrors, HelpAndVersion) {
  ScratchDirectory directory;
  ProgramResult help = runProgram(Show, {"--help"}, directory.Path);
  EXPECT_EQ(help.ExitStatus, 0);
  EXPECT_TRUE(help.Output.starts_with("Usage: marmot-show [OPTION]... FILE\n"));
  ProgramResult version = runProgram(Show, {"--version"}, directory.Path);
  EXPECT_EQ(version.Output, "marmot-show (marmot-tools) " MARMOT_VERSION "\n");
}

}  // namespace
