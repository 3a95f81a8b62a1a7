// marmot-show's formats end to end: every format read back by a real reader of it and compared
// with the record bytes, the cards' UIDs, the text form, the escapes of controls, and the records
// a range takes.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "pty_run.h"
#include "show_cases.h"

namespace {

const std::string Python = "/usr/bin/python3";
const std::string Checker = MARMOT_SOURCE_DIR "/tests/readers/check_show.py";

// Reads the output back with the real reader of the format; the words are the checker's names of
// the options given to the program ("raw", "skip-blank").
ProgramResult readBack(const ScratchDirectory& directory, const std::string& format, const std::string& layout,
                       const std::string& data, const std::string& output, std::vector<std::string> words = {}) {
  writeFile(directory / "shown", output);
  std::vector<std::string> check{Checker, format, layout, data, "shown"};
  check.insert(check.end(), words.begin(), words.end());
  return runProgram(Python, check, directory.Path);
}

// The numbers after "Record " at the start of the text form's lines.
std::string recordNumbersOf(const std::string& text) {
  std::string numbers;
  for (std::size_t at = 0; (at = text.find("Record ", at)) != std::string::npos; at += 7) {
    if (at > 0 && text[at - 1] != '\n') continue;
    numbers += (numbers.empty() ? "" : " ") + text.substr(at + 7, text.find('\n', at) - at - 7);
  }
  return numbers;
}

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

LABELLED_TEST(ShowFormats, EveryFormatReadsBackAsTheRecordBytes, "slow", "ecosystem") {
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

// What each format writes for the test files, to the byte, fold points and escapes included: a
// CRC-32 and a length of every output. The table was made with the writers as they were before
// they were made faster; a change that means to change an output changes its row.
TEST(ShowFormats, TheTestFilesShowByteForByteAsBefore) {
  // clang-format off
  const std::map<std::string, std::string> expected = {
      {"the generated test data, text", "c5116b26 103485"},
      {"the generated test data, text, raw", "5a3e0aa2 151891"},
      {"the generated test data, csv", "36abe576 45180"},
      {"the generated test data, csv, raw", "3923884a 94086"},
      {"the generated test data, json", "bd5d88cc 110094"},
      {"the generated test data, json, raw", "a25a3ac9 159000"},
      {"the generated test data, vcard", "cf696687 118879"},
      {"the generated test data, vcard, raw", "c5ca477a 191000"},
      {"its conversion, text", "dd946a38 95985"},
      {"its conversion, text, raw", "74204502 147391"},
      {"its conversion, csv", "19bf7a04 45212"},
      {"its conversion, csv, raw", "662bb307 169118"},
      {"its conversion, json", "e65c9f1b 134094"},
      {"its conversion, json, raw", "67b569a6 258000"},
      {"its conversion, vcard", "a53fcd63 107879"},
      {"its conversion, vcard, raw", "34439eba 183000"},
      {"every byte value in every field, text", "8c599ec4 131966"},
      {"every byte value in every field, text, raw", "f100c477 132050"},
      {"every byte value in every field, csv", "aa7f51d5 82622"},
      {"every byte value in every field, csv, raw", "04b3499b 82644"},
      {"every byte value in every field, json", "9fbea186 140643"},
      {"every byte value in every field, json, raw", "51b8b938 140720"},
      {"every byte value in every field, vcard", "da47516c 166389"},
      {"every byte value in every field, vcard, raw", "2e1569c1 166443"},
      {"a part record that counts, text", "d0f8e690 103768"},
      {"a part record that counts, text, raw", "a86499bf 152539"},
      {"a part record that counts, csv", "1bdca947 45358"},
      {"a part record that counts, csv, raw", "ab7d664e 94340"},
      {"a part record that counts, json", "fe3e1ccd 110460"},
      {"a part record that counts, json, raw", "2953e89d 159822"},
      {"a part record that counts, vcard", "c98e9a27 119304"},
      {"a part record that counts, vcard, raw", "170dac17 191654"},
  };
  // clang-format on
  std::vector<ShownFile> files = shownFiles();
  files.pop_back();  // the largest file reads back in its own test
  for (const ShownFile& file : files) {
    ScratchDirectory directory;
    writeFile(directory / "data", file.Bytes);
    for (std::string format : {"text", "csv", "json", "vcard"}) {
      for (bool raw : {false, true}) {
        std::string title = file.Title + ", " + format + (raw ? ", raw" : "");
        std::vector<std::string> arguments{"--format=" + format, "--layout=" + file.Layout, "data"};
        if (raw) arguments.insert(arguments.begin(), "--raw");
        ProgramResult shown = runProgram(Show, arguments, directory.Path);
        char digest[32];
        std::snprintf(digest, sizeof digest, "%08x %zu", crc32(shown.Output), shown.Output.size());
        auto row = expected.find(title);
        EXPECT_EQ(row == expected.end() ? "" : row->second, digest) << "{\"" << title << "\", \"" << digest << "\"},";
      }
    }
  }
}

// Small records, each with one value that a writer must quote, escape, fold or leave out, read
// back by the real readers in both layouts, and the text form of each.
LABELLED_TEST(ShowFormats, EachValueThatAWriterMustTakeCareOfReadsBack, "ecosystem") {
  const std::string block = "\xdb", shownBlock = "\xe2\x96\x88";  // code page 437: a full block
  std::string blocks23, shownBlocks23;
  for (int i = 0; i < 23; ++i) blocks23 += block, shownBlocks23 += shownBlock;
  struct Tricky {
    std::string Title;
    std::vector<std::pair<std::size_t, std::string>> Placed;  // at old offsets
    std::string Text;                                         // the text form's field lines
  };
  // clang-format off
  const Tricky trickies[] = {
      {"a comma", {{0, "Smith, Jr"}}, "  last_name: Smith, Jr\n"},
      {"quotes", {{30, "Ann \"Annie\""}}, "  first_name: Ann \"Annie\"\n"},
      {"CR LF", {{61, "12 Oak\r\nApt 4"}}, "  street: 12 Oak\\x0d\\x0aApt 4\n"},
      {"a lone CR", {{91, "Old\rTown"}}, "  town: Old\\x0dTown\n"},
      {"a lone LF", {{136, "one\ntwo"}}, "  notes: one\\x0atwo\n"},
      {"CR LF at the end of a field, before the next", {{30, "Al\r\n"}, {60, "\n"}},
       "  first_name: Al\\x0d\\x0a\n  middle_initial: \\x0a\n"},
      {"backslashes", {{136, "C:\\data\\"}}, "  notes: C:\\\\data\\\\\n"},
      {"semicolons in the name and the address", {{0, "O;Brien"}, {61, "1;2"}},
       "  last_name: O;Brien\n  street: 1;2\n"},
      {"control bytes", {{136, std::string("a\x01\t\x1b\x7f\0b", 7)}}, "  notes: a\\x01\\x09\\x1b\\x7f\\x00b\n"},
      // "NOTE:" and the value: the last block begins at octet 74 or 75 of the line, across the
      // fold after octet 75.
      {"a three-byte character from octet 74 at the fold", {{136, "xx" + blocks23}},
       "  notes: xx" + shownBlocks23 + "\n"},
      {"a three-byte character from octet 75 at the fold", {{136, blocks23 + block}},
       "  notes: " + shownBlocks23 + shownBlock + "\n"},
      {"a blank record", {}, ""},
  };
  // clang-format on
  ScratchDirectory directory;
  std::string old, text;
  for (const Tricky& tricky : trickies) {
    old += oldRecord(tricky.Placed);
    text += (text.empty() ? "" : "\n") + ("Record " + std::to_string(&tricky - trickies + 1) + "\n") + tricky.Text;
  }
  writeFile(directory / "old.dat", old);
  writeFile(directory / "new.dat", convertedFile(old));

  for (std::string layout : {"old", "new"}) {
    for (std::string format : {"csv", "json", "vcard"}) {
      SCOPED_TRACE(layout + ", " + format);
      ProgramResult shown =
          runProgram(Show, {"--format=" + format, "--layout=" + layout, layout + ".dat"}, directory.Path);
      ASSERT_EQ(shown.ExitStatus, 0) << shown.Errors;
      ProgramResult read = readBack(directory, format, layout, layout + ".dat", shown.Output);
      EXPECT_EQ(read.ExitStatus, 0) << read.Output << read.Errors;
    }
    ProgramResult shown = runProgram(Show, {"--layout=" + layout, layout + ".dat"}, directory.Path);
    EXPECT_EQ(shown.Output, text) << layout;
  }
}

// A field's padding is its trailing blanks and zero bytes, in any mix; what comes before its last
// other byte stays, padding bytes among it too. --raw keeps every byte.
TEST(ShowFormats, OnlyTrailingBlanksAndZeroBytesArePadding) {
  using namespace std::string_literals;
  ScratchDirectory directory;
  const std::string record = oldRecord({{0, "Ann \0 \0"s},
                                        {30, " \0 Bo"s},
                                        {60, "\0"s},
                                        {61, std::string(30, 'x')},
                                        {91, std::string(15, '\0')},
                                        {106, "\0A"s},
                                        {136, "z"}});
  writeFile(directory / "data", record);
  ProgramResult shown = runProgram(Show, {"--format=csv", "--layout=old", "--lf", "data"}, directory.Path);
  ASSERT_EQ(shown.ExitStatus, 0) << shown.Errors;
  EXPECT_EQ(shown.Output.substr(shown.Output.find('\n') + 1),
            "Ann, \0 Bo,,"s + std::string(30, 'x') + ",,\0A,,,,,z\n"s);
  ProgramResult raw = runProgram(Show, {"--format=csv", "--layout=old", "--lf", "--raw", "data"}, directory.Path);
  std::string fields;
  std::size_t offset = 0;
  for (std::size_t width : {30, 30, 1, 30, 15, 2, 5, 4, 18, 1, 40}) {
    fields += (offset == 0 ? "" : ",") + record.substr(offset, width);
    offset += width;
  }
  EXPECT_EQ(raw.Output.substr(raw.Output.find('\n') + 1), fields + "\n");
}

// A record of padding alone (blanks, zero bytes or both, or a part record that a conversion
// pads with zero bytes) gets no card; the other forms keep its row, so that row n stays record n;
// --skip-blank leaves it out of every form, the other records keeping their numbers.
LABELLED_TEST(ShowFormats, BlankRecordsHaveNoCardAndSkipBlankLeavesThemOut, "ecosystem") {
  ScratchDirectory directory;
  std::string data = std::string(OldLength, ' ') + oldRecord({{0, "Ames"}}) + std::string(OldLength, '\0') +
                     oldRecord({{175, "x"}}) + oldRecord({{10, std::string(20, '\0')}}) + oldRecord({{30, "Bo"}}) +
                     std::string(100, ' ');
  writeFile(directory / "data", data);
  ProgramResult detected = runProgram(Show, {"--detect", "data"}, directory.Path);
  ASSERT_EQ(detected.Output, "old 7\n");

  for (bool skipBlank : {false, true}) {
    for (std::string format : {"csv", "json", "vcard"}) {
      SCOPED_TRACE(format + (skipBlank ? ", --skip-blank" : ""));
      std::vector<std::string> arguments{"--format=" + format, "data"};
      if (skipBlank) arguments.push_back("--skip-blank");
      ProgramResult shown = runProgram(Show, arguments, directory.Path);
      ASSERT_EQ(shown.ExitStatus, 0) << shown.Errors;
      ProgramResult read = readBack(directory, format, "old", "data", shown.Output,
                                    skipBlank ? std::vector<std::string>{"skip-blank"} : std::vector<std::string>{});
      EXPECT_EQ(read.ExitStatus, 0) << read.Output << read.Errors;
      // The checker counts what it read: here also the count that the case is about.
      std::size_t rows = format == "vcard" || skipBlank ? 3 : 7;
      EXPECT_NE(read.Output.find(std::to_string(rows + (format == "csv" ? 1 : 0)) + " records read back"),
                std::string::npos)
          << read.Output;
    }
    std::vector<std::string> arguments{"data"};
    if (skipBlank) arguments.push_back("--skip-blank");
    ProgramResult text = runProgram(Show, arguments, directory.Path);
    EXPECT_EQ(recordNumbersOf(text.Output), skipBlank ? "2 4 6" : "1 2 3 4 5 6 7");
  }
}

// A card's UID is a name-based UUID of the contact's names and the count of earlier contacts with
// the same names: the same in every run, for the file and its conversion, whatever the encoding
// or --raw; different for equal records. The checker computes each one from that rule.
LABELLED_TEST(ShowCards, EachCardsUidComesFromItsNamesAndTheEarlierContactsWithThem, "ecosystem") {
  ScratchDirectory directory;
  ASSERT_EQ(runProgram(Maketest, {}, directory.Path).ExitStatus, 0);
  writeFile(directory / "old.dat", readFile(directory / "test.dat"));
  ProgramResult cards = runProgram(Show, {"--format=vcard", "test.dat"}, directory.Path);
  ASSERT_EQ(cards.ExitStatus, 0);
  ProgramResult read = readBack(directory, "vcard", "old", "test.dat", cards.Output);
  EXPECT_EQ(read.ExitStatus, 0) << read.Output << read.Errors;

  std::vector<std::string> uids = uidsOf(cards.Output);
  ASSERT_EQ(uids.size(), 500u);
  EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), 500u) << "no two alike";
  const std::regex version5("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const std::string& uid : uids) EXPECT_TRUE(std::regex_match(uid, version5)) << uid;

  EXPECT_EQ(runProgram(Show, {"--format=vcard", "test.dat"}, directory.Path).Output, cards.Output) << "a second run";
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--raw"}, std::vector<std::string>{"--encoding=ISO-8859-1"}}) {
    std::vector<std::string> arguments{"--format=vcard", "test.dat"};
    arguments.insert(arguments.begin(), options.begin(), options.end());
    EXPECT_EQ(uidsOf(runProgram(Show, arguments, directory.Path).Output), uids) << options[0];
  }

  // Field 8 has no property of its own: every card carries it, and the checker reads it back.
  EXPECT_TRUE(cards.Output.starts_with(
      "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:e0ad3a77-1acc-5935-a9af-c2da5674cba8\r\nFN:Fay J Willington\r\n"
      "N:Willington;Fay;J;;\r\nADR:;;Jefferson;Houma;La;73125;\r\nTEL:1 318-243-2768\r\n"
      "NOTE:......Notes go here......\r\nX-MARMOT-FIELD8:0000\r\nEND:VCARD\r\n"))
      << cards.Output.substr(0, 300);
  const std::regex field8("\r\nX-MARMOT-FIELD8:[0-9]{4}\r\nEND:VCARD\r\n");
  EXPECT_EQ(
      std::distance(std::sregex_iterator(cards.Output.begin(), cards.Output.end(), field8), std::sregex_iterator()),
      500);

  ASSERT_EQ(runProgram(Newfmt, {"test.dat"}, directory.Path).ExitStatus, 0);
  ProgramResult converted = runProgram(Show, {"--format=vcard", "test.dat"}, directory.Path);
  // The conversion writes blanks over field 8; all else of each card stays.
  EXPECT_EQ(converted.Output, std::regex_replace(cards.Output, std::regex("X-MARMOT-FIELD8:[0-9]{4}\r\n"), ""))
      << "the conversion gives the same cards";
  read = readBack(directory, "vcard", "new", "test.dat", converted.Output);
  EXPECT_EQ(read.ExitStatus, 0) << read.Output << read.Errors;

  std::string record = readFile(directory / "old.dat").substr(0, OldLength);
  writeFile(directory / "twice.dat", record + record);
  ProgramResult twice = runProgram(Show, {"--format=vcard", "twice.dat"}, directory.Path);
  std::vector<std::string> twiceUids = uidsOf(twice.Output);
  ASSERT_EQ(twiceUids.size(), 2u);
  EXPECT_NE(twiceUids[0], twiceUids[1]);
  EXPECT_EQ(twiceUids[0], uids[0]);
  read = readBack(directory, "vcard", "old", "twice.dat", twice.Output);
  EXPECT_EQ(read.ExitStatus, 0) << read.Output << read.Errors;
}

// Which UIDs a change of the file keeps: the base file's contacts are Ames, Bo, Cole and a second
// Bo of another phone; each row is a changed file and, for each of its cards in order, the base
// card whose UID it has, or New for one that no base card has. The checker also reads each file's
// cards back and computes their UIDs on its own.
LABELLED_TEST(ShowCards, AUidStaysThroughEveryChangeButOfItsNamesAndOfEqualNamesBeforeIt, "ecosystem") {
  auto contact = [](std::string last, std::string first, std::string phone, std::string notes = "") {
    return oldRecord({{0, last}, {30, first}, {60, "J"}, {61, "1 Elm"}, {117, phone}, {136, notes}});
  };
  const std::string ames = contact("Ames", "Ann", "555-0101"), bo = contact("Bo", "Bea", "555-0102"),
                    cole = contact("Cole", "Cy", "555-0103"), bo2 = contact("Bo", "Bea", "555-0199"),
                    blank(OldLength, ' ');
  constexpr int New = -1;
  struct Change {
    std::string Title;
    std::vector<std::string> Records;
    std::vector<int> Kept;  // for each card, the base card whose UID it keeps
  };
  // clang-format off
  const Change changes[] = {
      {"the base file itself", {ames, bo, cole, bo2}, {0, 1, 2, 3}},
      {"a record deleted", {ames, bo, bo2}, {0, 1, 3}},
      {"the first of two equal names deleted: the second takes its UID", {ames, cole, bo2}, {0, 2, 1}},
      {"a record inserted", {contact("Dunn", "Di", "555-0104"), ames, bo, cole, bo2}, {New, 0, 1, 2, 3}},
      {"a blank record inserted", {blank, ames, bo, blank, cole, bo2}, {0, 1, 2, 3}},
      {"a contact of equal names inserted before them", {bo2, ames, bo, cole, bo2}, {1, 0, 3, 2, New}},
      {"two records swapped", {cole, bo, ames, bo2}, {2, 1, 0, 3}},
      {"the two of equal names swapped: each takes the other's UID", {ames, bo2, cole, bo}, {0, 1, 2, 3}},
      {"a phone edited", {ames, bo, contact("Cole", "Cy", "555-9999"), bo2}, {0, 1, 2, 3}},
      {"an address, a phone and a note edited", {ames, bo, cole, oldRecord({{0, "Bo"}, {30, "Bea"}, {60, "J"}, {136, "moved"}})},
       {0, 1, 2, 3}},
      {"a name edited", {contact("Ames", "Anne", "555-0101"), bo, cole, bo2}, {New, 1, 2, 3}},
      {"a middle initial dropped", {ames, bo, oldRecord({{0, "Cole"}, {30, "Cy"}, {117, "555-0103"}}), bo2},
       {0, 1, New, 3}},
      {"the first of two equal names renamed: the second takes its UID",
       {ames, contact("Boyd", "Bea", "555-0102"), cole, bo2}, {0, New, 2, 1}},
  };
  // clang-format on
  ScratchDirectory directory;
  auto cardsOf = [&](const std::vector<std::string>& records, const std::vector<std::string>& options = {}) {
    std::string data;
    for (const std::string& record : records) data += record;
    writeFile(directory / "data", data);
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"--format=vcard", "--layout=old", "data"});
    ProgramResult shown = runProgram(Show, arguments, directory.Path);
    EXPECT_EQ(shown.ExitStatus, 0) << shown.Errors;
    if (options.empty()) {
      ProgramResult read = readBack(directory, "vcard", "old", "data", shown.Output);
      EXPECT_EQ(read.ExitStatus, 0) << read.Output << read.Errors;
    }
    return uidsOf(shown.Output);
  };
  const std::vector<std::string> base = cardsOf({ames, bo, cole, bo2});
  ASSERT_EQ(base.size(), 4u);
  ASSERT_EQ(std::set<std::string>(base.begin(), base.end()).size(), 4u) << "equal names, different UIDs";
  for (const Change& change : changes) {
    SCOPED_TRACE(change.Title);
    std::vector<std::string> uids = cardsOf(change.Records);
    ASSERT_EQ(uids.size(), change.Kept.size());
    for (std::size_t card = 0; card < uids.size(); ++card) {
      if (change.Kept[card] == New) {
        EXPECT_EQ(std::find(base.begin(), base.end(), uids[card]), base.end()) << "card " << card + 1;
      } else {
        EXPECT_EQ(uids[card], base[static_cast<std::size_t>(change.Kept[card])]) << "card " << card + 1;
      }
    }
  }
  // The contacts outside the records shown, and blank ones left out, count all the same.
  EXPECT_EQ(cardsOf({ames, bo, blank, cole, bo2}, {"--records=5"}), std::vector<std::string>{base[3]});
  EXPECT_EQ(cardsOf({blank, ames, bo, blank, cole, bo2}, {"--skip-blank", "--records=3-"}),
            (std::vector<std::string>{base[1], base[2], base[3]}));
}

LABELLED_TEST(ShowFormats, AnAddressBookImportsTheCards, "ecosystem") {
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

// What marmot-show writes to a pseudo-terminal as its standard output, the terminal raw so that
// it passes the bytes as they are.
std::string outputToATerminal(const ScratchDirectory& directory, const std::vector<std::string>& arguments) {
  TerminalRun run = runOnTerminal(Show, arguments, directory.Path, {.Raw = true});
  EXPECT_EQ(run.ExitStatus, 0);
  return run.Terminal;
}

// C0, DEL, C1, the Arabic letter mark and the other bidirectional controls in each form: the text
// form escapes them, JSON escapes them, a card replaces them, and a CSV keeps every byte for the
// program that reads it, but shows them as the text form does on a terminal.
TEST(ShowFormats, AControlIsEscapedWhereverAFormatCanEscapeIt) {
  ScratchDirectory directory;
  const std::string controls = "a\x1b\x7f\xc2\x9b\xd8\x9c\xe2\x80\xae\xe2\x81\xa6z";
  const std::string escaped = "a\\x1b\\x7f\\u009b\\u061c\\u202e\\u2066z";
  writeFile(directory / "data", oldRecord({{0, "Doe"}, {136, controls}}));
  auto shown = [&](const std::string& format) {
    ProgramResult run = runProgram(Show, {"--format=" + format, "--encoding=UTF-8", "data"}, directory.Path);
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    return run.Output;
  };
  EXPECT_EQ(shown("text"), "Record 1\n  last_name: Doe\n  notes: " + escaped + "\n");
  EXPECT_TRUE(shown("csv").ends_with("\r\nDoe,,,,,,,,,," + controls + "\r\n"));
  EXPECT_TRUE(shown("json").ends_with(",\"notes\":\"a\\u001b\\u007f\\u009b\\u061c\\u202e\\u2066z\"}\n"))
      << shown("json");
  std::string replaced = "a";
  for (int i = 0; i < 6; ++i) replaced += "\xef\xbf\xbd";
  EXPECT_NE(shown("vcard").find("\r\nNOTE:" + replaced + "z\r\n"), std::string::npos) << shown("vcard");
  std::string onTerminal = outputToATerminal(directory, {"--format=csv", "--encoding=UTF-8", "data"});
  EXPECT_TRUE(onTerminal.ends_with("\r\nDoe,,,,,,,,,," + escaped + "\r\n")) << onTerminal;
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
  // The mark that some spreadsheets need before they read UTF-8, and nothing else changed.
  for (const std::string format : {"--format=csv", "--format=text"}) {
    ProgramResult plain = runProgram(Show, {format, "--records=1", "test.dat"}, directory.Path);
    ProgramResult marked = runProgram(Show, {format, "--bom", "--records=1", "test.dat"}, directory.Path);
    EXPECT_EQ(marked.ExitStatus, 0) << format;
    EXPECT_EQ(marked.Output, "\xEF\xBB\xBF" + plain.Output) << format;
  }
}

// The records before the first one shown are skipped, not read: in a large file the run reads
// what it shows. Cards are the exception, since a UID counts the names of the contacts before it.
LABELLED_TEST(ShowFormats, ARangeIsReachedWithoutReadingTheRecordsBeforeIt, "strace") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  ScratchDirectory directory;
  constexpr std::int64_t Records = 200000;
  const std::string last = oldRecord({{0, "Zed"}, {15, "Ann"}});
  writeFile(directory / "big.dat", "");
  std::filesystem::resize_file(directory / "big.dat", (Records - 1) * OldLength);
  std::ofstream(directory / "big.dat", std::ios::binary | std::ios::app) << last;
  struct Case {
    std::string Format;
    bool Skips;
  };
  for (const Case& each : {Case{"--format=csv", true}, Case{"--format=json", true}, Case{"--format=text", true},
                           Case{"--format=vcard", false}}) {
    ProgramResult run = runProgram(Strace,
                                   {"-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", "trace", "-e", "trace=read",
                                    "-P", directory / "big.dat", Show, "--layout=old", each.Format,
                                    "--records=" + std::to_string(Records) + "-", "big.dat"},
                                   directory.Path);
    ASSERT_EQ(run.ExitStatus, 0) << each.Format << run.Errors;
    EXPECT_NE(run.Output.find("Zed"), std::string::npos) << each.Format;
    std::int64_t bytesRead = 0;
    std::istringstream calls(readFile(directory / "trace"));
    for (std::string call; std::getline(calls, call);) {
      std::size_t equals = call.rfind("= ");
      if (equals != std::string::npos) bytesRead += std::atoll(call.c_str() + equals + 2);
    }
    if (each.Skips) {
      EXPECT_EQ(bytesRead, OldLength) << each.Format;
    } else {
      EXPECT_EQ(bytesRead, Records * OldLength) << each.Format;
    }
  }
}

}  // namespace
