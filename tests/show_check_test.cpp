// marmot-show's layout and --check end to end: the layout told from the file, the report on what a
// file is and what a conversion drops, and the comparison of a file with its conversion.

#include <random>

#include <gtest/gtest.h>

#include "show_cases.h"

namespace {

TEST(ShowLayout, IsToldFromTheLengthAndTheBlanksOfAConversion) {
  std::string converted = convertedFile(everyByteValue(OldLength * 3));
  std::string notConverted = converted;
  notConverted[NewLength + 114] = 'x';  // inside field 8 of record 2, where a conversion writes blanks
  // More records than one read takes, the last one not blank where a conversion writes blanks.
  std::string longConversion = convertedFile(everyByteValue(OldLength * 300));
  std::string lastNotConverted = longConversion;
  lastNotConverted[NewLength * 299 + 321] = 'x';
  // Each byte right beside the places of blanks is not blank, and the conversion still one.
  std::string besideTheBlanks = converted;
  for (std::size_t at = 0; at < besideTheBlanks.size(); at += NewLength) {
    for (std::size_t beside : {112, 117, 134, 189, 229}) besideTheBlanks[at + beside] = 'x';
  }
  struct Detection {
    std::string Title, Bytes, Output;
    int ExitStatus;
  };
  std::vector<Detection> detections = {
      {"old records", everyByteValue(OldLength * 5), "old 5\n", 0},
      {"a conversion", converted, "new 3\n", 0},
      {"new length, not blank where a conversion writes blanks", notConverted, "old 5\n", 0},
      {"a part record of more than half", everyByteValue(OldLength * 2 + 89), "old 3\n", 0},
      {"half a record after an even count", everyByteValue(OldLength * 2 + 88), "old 2\n", 0},
      {"half a record after an even count", everyByteValue(OldLength * 2 + 88), "old 2\n", 0},
      {"half a record after an odd count", everyByteValue(OldLength + 88), "old 2\n", 0},
      {"whole records of both layouts, blank where a conversion writes blanks",
       convertedFile(everyByteValue(OldLength * 88)), "", 2},
      // Blanks throughout hold no contact in either layout; they are old records, as newfmt
      // converts them.
      {"blanks throughout, of both lengths", std::string(OldLength * NewLength / 2, ' '), "old 161\n", 0},
      {"blanks throughout, of the new length only", std::string(NewLength * 3, ' '), "old 5\n", 0},
      // The blank places settle it where the length does not.
      {"whole records of both layouts, old ones", everyByteValue(OldLength * NewLength / 2), "old 161\n", 0},
      {"an empty file, of no records either way", "", "old 0\n", 0},
      {"a conversion longer than one read", longConversion, "new 300\n", 0},
      {"a conversion longer than one read but for its last record", lastNotConverted, "old 549\n", 0},
      {"a conversion not blank right beside the places of blanks", besideTheBlanks, "new 3\n", 0},
  };
  // A byte not blank at either end of each place of blanks, a zero byte among them: old records.
  for (std::size_t at : {113, 116, 135, 140, 141, 188, 230, 321}) {
    for (char notBlank : {'x', '\0'}) {
      std::string bytes = converted;
      bytes[NewLength * 2 + at] = notBlank;
      detections.push_back(
          {"byte " + std::to_string(at) + " of record 3 not blank: " + std::to_string(notBlank), bytes, "old 5\n", 0});
    }
  }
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

// Bytes that no contact holds, the same in every run: the low byte of each draw of a fixed
// generator, which the C++ library defines to the bit.
std::string randomBytes(std::size_t length) {
  std::mt19937 random(20261220);
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>(random() & 0xFF);
  return bytes;
}

// The file names of the generated test data before and after its conversion.
struct Generated {
  std::string Old, Converted;
};

Generated generatedFiles() {
  ScratchDirectory directory;
  EXPECT_EQ(runProgram(Maketest, {}, directory.Path).ExitStatus, 0);
  EXPECT_EQ(runProgram(Newfmt, {"test.dat"}, directory.Path).ExitStatus, 0);
  return {readFile(directory / "oldfile.dat"), readFile(directory / "test.dat")};
}

// The report on one file, whole, for each kind of file a user may hand it: the layout by the
// verdict that newfmt's refusal follows, the records and the part record by its count rule, and
// what a conversion drops; or why the bytes are no contact records.
TEST(ShowCheck, TellsOfAFileWhatItIsAndWhatAConversionDrops) {
  const Generated generated = generatedFiles();
  std::string unfit = generated.Converted;
  unfit[NewLength * 4 + 114] = 'x';  // field 8 of record 5, where a conversion writes blanks
  // A contact with a line break in its notes, code page 437's letters, padding of zero bytes, and
  // a blank record after it.
  std::string notes = oldRecord({{0, "M\x81ller"}, {30, "Ren\x82"}, {136, "Call first\r\nthen write"}});
  notes.replace(156, 20, std::string(20, '\0'));
  notes += std::string(OldLength, ' ');
  const std::string bothLayouts = convertedFile(generated.Old.substr(0, OldLength * 88));

  // The report's lines, each kind of line as the report words it.
  const std::string oldFile = "data is a data file of the old layout, of 176-byte records.";
  const std::string newFile = "data is a data file of the new layout, of 322-byte records.";
  const std::string noDataFile = "data is not a data file: its bytes do not look like contact records.";
  auto convertsIt = [](const std::string& bytes) {
    return "Its " + bytes + " bytes are no whole number of 322-byte records, so newfmt converts it.";
  };
  const std::string refusedBothLayouts =
      "Its 28336 bytes are whole records of both layouts, each 322-byte record blank where a conversion writes "
      "blanks: which layout it is, only you can tell, and newfmt refuses it without --layout=old (error 54).";
  auto holds = [](const std::string& count) { return "It holds " + count + " records."; };
  const std::string noneBlank = "None of them is blank.";
  const std::string noPartRecord = "It has no part record at the end.";
  auto partRecordThatCounts = [](const std::string& bytes, const std::string& record, const std::string& missing) {
    return "It ends in a part record of " + bytes + " bytes, more than half a record: it counts as record " + record +
           ", its missing " + missing + " bytes read as zero bytes.";
  };
  auto drops = [](const std::string& records, std::vector<std::string> values) {
    values.insert(values.begin(), "A conversion drops field8, which is not blank in " + records + " records:");
    return values;
  };
  const std::vector<std::string> field8Of500 =
      drops("500", {"  record 1: 0000", "  record 2: 3125", "  record 3: 0032"});
  const std::string dropsNothing = "field8 is blank in every record, so a conversion drops nothing.";
  auto xs = [&](const std::string& records) {
    return drops(records, {"  record 1: xxxx", "  record 2: xxxx", "  record 3: xxxx"});
  };

  struct Checked {
    std::string Title, Bytes;
    std::vector<std::string> Options;
    int ExitStatus;
    std::vector<std::vector<std::string>> Report;  // its lines, in groups
  };
  // clang-format off
  const std::vector<Checked> cases = {
      {"the generated test data", generated.Old, {}, 0,
       {{oldFile, convertsIt("88000"), holds("500"), noneBlank, noPartRecord}, field8Of500}},
      {"its conversion", generated.Converted, {}, 0,
       {{newFile,
         "Its 161000 bytes are whole 322-byte records, each blank where a conversion writes blanks, so newfmt "
         "refuses it as converted already (error 54).",
         holds("500"), noneBlank, noPartRecord}}},
      {"a conversion but for one byte of record 5", unfit, {}, 0,
       {{oldFile, "Its 322-byte record 5 is not blank where a conversion writes blanks, so newfmt converts it.",
         holds("915"), noneBlank, partRecordThatCounts("136", "915", "40")},
        drops("274", {"  record 4:    W", "  record 6:    P", "  record 7: o he"})}},
      {"a part record that counts", generated.Old + generated.Old.substr(0, 100), {}, 0,
       {{oldFile, convertsIt("88100"), holds("501"), noneBlank, partRecordThatCounts("100", "501", "76")},
        field8Of500}},
      {"half a record after an odd count", generated.Old.substr(0, OldLength * 3 + 88), {}, 0,
       {{oldFile, convertsIt("616"), holds("4"), noneBlank,
         "It ends in a part record of 88 bytes, half a record after an odd number of whole records: it counts as "
         "record 4, its missing 88 bytes read as zero bytes."},
        drops("3", {"  record 1: 0000", "  record 2: 3125", "  record 3: 0032"})}},
      {"half a record after an even count", generated.Old.substr(0, OldLength * 2 + 88), {}, 0,
       {{oldFile, convertsIt("440"), holds("2"), noneBlank,
         "It ends in a part record of 88 bytes, half a record after an even number of whole records: it does not "
         "count, and a conversion leaves it out."},
        drops("2", {"  record 1: 0000", "  record 2: 3125"})}},
      {"a contact with a line break in its notes, and a blank record", notes, {}, 0,
       {{oldFile, convertsIt("352"), holds("2"), "1 of them is blank: padding alone.", noPartRecord, dropsNothing}}},
      {"an empty file", "", {}, 0,
       {{oldFile, "It is empty: no records in either layout, and newfmt converts it to an empty file.", holds("0"),
         noPartRecord, dropsNothing}}},
      {"whole records of both layouts", bothLayouts, {}, 0,
       {{"data is a data file whose layout cannot be told.", refusedBothLayouts,
         "Give --layout=old or --layout=new to check it as records of that layout."}}},
      {"whole records of both layouts, read as new ones", bothLayouts, {"--layout=new"}, 0,
       {{"data is a data file of the new layout (--layout=new), of 322-byte records.", refusedBothLayouts,
         holds("88"), noneBlank, noPartRecord}}},
      {"blanks throughout", std::string(NewLength * 3, ' '), {}, 0,
       {{oldFile, "Its 966 bytes are blanks throughout, no contact in either layout, and newfmt converts them.",
         holds("5"), "All of them are blank: padding alone.",
         "It ends in a part record of 86 bytes, less than half a record: it does not count, and a conversion leaves "
         "it out.",
         dropsNothing}}},
      // The record counter of newfmt stops at 32767.
      {"the most records that newfmt converts", std::string(OldLength * 32766, 'x'), {}, 0,
       {{oldFile, convertsIt("5766816"), holds("32766"), noneBlank, noPartRecord}, xs("32766")}},
      {"one record more", std::string(OldLength * 32767, 'x'), {}, 0,
       {{oldFile, convertsIt("5766992"), holds("32767"), noneBlank, noPartRecord,
         "newfmt cannot convert it: its record counter stops at 32767, so it converts at most 32766 records "
         "(error 6)."},
        xs("32767")}},
      {"a text file", "Ames, Bo\n" + std::string(200, 'x') + "\nCall first\r\n", {}, 1,
       {{noDataFile,
         "It is text lines: its last byte is an LF, and no zero byte is in it, where a record ends in padding.",
         convertsIt("222")}}},
      {"random bytes", randomBytes(1000), {}, 1,
       {{noDataFile, "The byte at offset 4 is 0x16, a control byte that no contact holds.", convertsIt("1000")}}},
      {"a file shorter than a record", "hello\n", {}, 1,
       {{noDataFile, "Its 6 bytes are fewer than one record of 176 bytes.", convertsIt("6")}}},
  };
  // clang-format on
  for (const Checked& checked : cases) {
    SCOPED_TRACE(checked.Title);
    std::string report;
    for (const std::vector<std::string>& group : checked.Report) {
      for (const std::string& line : group) report += line + "\n";
    }
    ScratchDirectory directory;
    writeFile(directory / "data", checked.Bytes);
    std::vector<std::string> arguments{"--check"};
    arguments.insert(arguments.end(), checked.Options.begin(), checked.Options.end());
    arguments.push_back("data");
    ProgramResult run = runProgram(Show, arguments, directory.Path);
    EXPECT_EQ(run.ExitStatus, checked.ExitStatus) << run.Errors;
    EXPECT_EQ(run.Output, report);
    EXPECT_EQ(run.Errors, "");
    // The layout line follows the verdict of --detect and of newfmt's refusal.
    ProgramResult detected = runProgram(Show, {"--detect", "data"}, directory.Path);
    if (run.Output.find(" of the new layout, ") != std::string::npos && checked.Options.empty()) {
      EXPECT_TRUE(detected.Output.starts_with("new ")) << detected.Output;
    } else if (run.Output.find(" of the old layout, ") != std::string::npos) {
      EXPECT_TRUE(detected.Output.starts_with("old ")) << detected.Output;
    }
    // What the report says newfmt does with the file is what newfmt does.
    ProgramResult converted = runProgram(Newfmt, {"data"}, directory.Path);
    int status = run.Output.find("newfmt refuses it") != std::string::npos ? 54
                 : run.Output.find("(error 6)") != std::string::npos       ? 6
                                                                           : 0;
    EXPECT_EQ(converted.ExitStatus, status) << converted.Errors;
  }
}

// The values of field8 that a conversion drops read as the text form shows them, in the encoding
// given: a line break and a backslash escaped, a byte of code page 437 decoded.
TEST(ShowCheck, TheValuesThatAConversionDropsReadAsTheTextFormShowsThem) {
  ScratchDirectory directory;
  writeFile(directory / "data", oldRecord({{0, "Ames"}, {113, "\x81\\\r\n"}}) + oldRecord({{0, "Bo"}, {113, "12"}}));
  for (std::string encoding : {"CP437", "ISO-8859-1"}) {
    SCOPED_TRACE(encoding);
    ProgramResult check = runProgram(Show, {"--check", "--encoding=" + encoding, "data"}, directory.Path);
    ProgramResult text = runProgram(Show, {"--encoding=" + encoding, "data"}, directory.Path);
    ASSERT_EQ(check.ExitStatus, 0) << check.Errors;
    // Each record's field8 line of the text form, as the check lists it.
    std::string values;
    int record = 0;
    for (std::size_t at = 0; (at = text.Output.find("  field8: ", at)) != std::string::npos; at += 10) {
      values += "  record " + std::to_string(++record) + ": " +
                text.Output.substr(at + 10, text.Output.find('\n', at) - at - 10) + "\n";
    }
    std::size_t list = check.Output.find("A conversion drops field8, which is not blank in 2 records:\n");
    ASSERT_NE(list, std::string::npos) << check.Output;
    std::string listed = check.Output.substr(list + check.Output.substr(list).find('\n') + 1);
    EXPECT_EQ(listed, values);
  }
  EXPECT_TRUE(runProgram(Show, {"--check", "data"}, directory.Path)
                  .Output.ends_with("  record 1: \xc3\xbc\\\\\\x0d\\x0a\n  record 2: 12\n"));
}

// A stream is read once: its layout must be given, and then its report is that of the file.
TEST(ShowCheck, AStreamIsCheckedInTheLayoutGiven) {
  ScratchDirectory directory;
  writeFile(directory / "data", generatedFiles().Old);
  const std::string pipe = "cat data | exec \"$0\" \"$@\"";
  ProgramResult told = runProgram("/bin/sh", {"-c", pipe, Show, "--check", "-"}, directory.Path);
  EXPECT_EQ(told.ExitStatus, 2);
  EXPECT_EQ(told.Errors, "marmot-show: -: the layout of a stream cannot be told; give --layout=old or --layout=new\n");
  ProgramResult given = runProgram("/bin/sh", {"-c", pipe, Show, "--check", "--layout=old", "-"}, directory.Path);
  ProgramResult named = runProgram(Show, {"--check", "data"}, directory.Path);
  EXPECT_EQ(given.ExitStatus, 0) << given.Errors;
  EXPECT_EQ(given.Output, "The standard input is a data file of the old layout (--layout=old), of 176-byte records.\n" +
                              named.Output.substr(named.Output.find('\n') + 1));
}

// Whether NEW is exactly what newfmt makes of OLD, record by record and field by field.
TEST(ShowCheck, TellsWhetherNewIsExactlyTheConversionOfOld) {
  ScratchDirectory directory;
  ASSERT_EQ(runProgram(Maketest, {}, directory.Path).ExitStatus, 0);
  // The old records end in a part record that counts, its missing bytes zero bytes.
  writeFile(directory / "test.dat", readFile(directory / "test.dat") + std::string(100, 'p'));
  ASSERT_EQ(runProgram(Newfmt, {"test.dat"}, directory.Path).ExitStatus, 0);
  const std::string converted = readFile(directory / "test.dat");
  std::string changed = converted;
  changed[NewLength * 6 + 120] = '9';  // in the phone of record 7
  std::string padding = converted;
  padding[NewLength * 9 + 20] = '\0';  // a blank of the last name's padding in record 10
  std::string manyChanged = converted;
  for (std::size_t record : {2, 3, 5, 8}) manyChanged[NewLength * record + 106] = 'X';
  writeFile(directory / "changed.dat", changed);
  writeFile(directory / "padding.dat", padding);
  writeFile(directory / "many.dat", manyChanged);
  writeFile(directory / "fewer.dat", converted.substr(0, NewLength * 500));
  writeFile(directory / "part.dat", converted + "xx");
  const std::string oldLines =
      "oldfile.dat holds 501 records of the old layout.\n"
      "oldfile.dat ends in a part record of 100 bytes, more than half a record: it counts as record 501, its "
      "missing 76 bytes read as zero bytes.\n";
  struct Comparison {
    std::string New;
    int ExitStatus;
    std::string Output;
  };
  const Comparison comparisons[] = {
      {"test.dat", 0,
       "test.dat is exactly the conversion of oldfile.dat.\n" + oldLines +
           "test.dat holds 501 records of the new layout.\n"
           "501 records were compared, and all of them are the same, byte for byte.\n"},
      {"changed.dat", 1,
       "changed.dat is not the conversion of oldfile.dat.\n" + oldLines +
           "changed.dat holds 501 records of the new layout.\n"
           "501 records were compared, and 1 of them differs.\n"
           "Record 7, phone: the conversion gives \"1 318-243-1024\", changed.dat holds \"1 398-243-1024\".\n"},
      // Values that differ in their padding alone are shown with it.
      {"padding.dat", 1,
       "padding.dat is not the conversion of oldfile.dat.\n" + oldLines +
           "padding.dat holds 501 records of the new layout.\n"
           "501 records were compared, and 1 of them differs.\n"
           "Record 10, last_name: the conversion gives \"Rothchild                     \", padding.dat holds "
           "\"Rothchild           \\x00         \".\n"},
      {"many.dat", 1,
       "many.dat is not the conversion of oldfile.dat.\n" + oldLines +
           "many.dat holds 501 records of the new layout.\n"
           "501 records were compared, and 4 of them differ.\n"
           "The first 3 of them, field by field:\n"
           "Record 3, state: the conversion gives \"La\", many.dat holds \"Xa\".\n"
           "Record 4, state: the conversion gives \"La\", many.dat holds \"Xa\".\n"
           "Record 6, state: the conversion gives \"La\", many.dat holds \"Xa\".\n"},
      {"fewer.dat", 1,
       "fewer.dat is not the conversion of oldfile.dat.\n" + oldLines +
           "fewer.dat holds 500 records of the new layout.\n"
           "fewer.dat has 1 record fewer than the conversion.\n"
           "500 records were compared, and all of them are the same, byte for byte.\n"},
      {"part.dat", 1,
       "part.dat is not the conversion of oldfile.dat.\n" + oldLines +
           "part.dat holds 501 records of the new layout.\n"
           "part.dat ends in a part record of 2 bytes after its last whole record, which is no record of the new "
           "layout.\n"
           "501 records were compared, and all of them are the same, byte for byte.\n"
           "part.dat does not read as a conversion: newfmt would take it for old records.\n"},
  };
  for (const Comparison& comparison : comparisons) {
    SCOPED_TRACE(comparison.New);
    ProgramResult run = runProgram(Show, {"--check", "oldfile.dat", comparison.New}, directory.Path);
    EXPECT_EQ(run.ExitStatus, comparison.ExitStatus) << run.Errors;
    EXPECT_EQ(run.Output, comparison.Output);
    EXPECT_EQ(run.Errors, "");
  }

  // OLD given where NEW should be: every record differs, and the report says which way round the
  // files read.
  ProgramResult swapped = runProgram(Show, {"--check", "test.dat", "oldfile.dat"}, directory.Path);
  EXPECT_EQ(swapped.ExitStatus, 1);
  EXPECT_TRUE(
      swapped.Output.starts_with("oldfile.dat is not the conversion of test.dat.\n"
                                 "test.dat holds 917 records of the old layout.\n"))
      << swapped.Output;
  EXPECT_NE(swapped.Output.find("\n273 records were compared, and 273 of them differ.\n"
                                "The first 3 of them, field by field:\n"
                                "Record 1, field8: the conversion gives \"\", oldfile.dat holds \"0000\".\n"),
            std::string::npos)
      << swapped.Output;
  EXPECT_TRUE(swapped.Output.ends_with(
      "test.dat reads as records of the new layout, as a conversion writes them: it may be a conversion itself.\n"
      "oldfile.dat does not read as a conversion: newfmt would take it for old records.\n"))
      << swapped.Output;
  EXPECT_EQ(directoryEntries(directory.Path),
            (std::vector<std::string>{"changed.dat", "fewer.dat", "many.dat", "oldfile.dat", "padding.dat", "part.dat",
                                      "test.dat"}))
      << "nothing written";
}

}  // namespace
