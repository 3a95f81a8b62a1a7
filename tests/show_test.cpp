// marmot-show end to end: every format read back by a real reader of it and compared with the
// record bytes, the layout told from the file, and every way the program refuses.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "conversion_model.h"
#include "program_run.h"
#include "pty_run.h"

namespace {

const std::string Show = MARMOT_SHOW_PATH;
const std::string Maketest = MAKETEST_PATH;
const std::string Newfmt = NEWFMT_PATH;
const std::string Python = "/usr/bin/python3";
const std::string Checker = MARMOT_SOURCE_DIR "/tests/readers/check_show.py";
const std::string Khard = "/usr/bin/khard";
const std::string Vdirsyncer = "/usr/bin/vdirsyncer";
const std::string Strace = "/usr/bin/strace";
// Ends a run that hangs, so that the case fails instead of the whole suite waiting.
const std::vector<std::string> HangGuard{"-s", "KILL", "60"};
const std::string TryHelp = "\nTry 'marmot-show --help' for more information.\n";

// A record of blanks with the bytes placed at their offsets.
std::string oldRecord(const std::vector<std::pair<std::size_t, std::string>>& placed) {
  std::string record(OldLength, ' ');
  for (const auto& [offset, bytes] : placed) record.replace(offset, bytes.size(), bytes);
  return record;
}

// Reads the output back with the real reader of the format; the words are the checker's names of
// the options given to the program ("raw", "skip-blank").
ProgramResult readBack(const ScratchDirectory& directory, const std::string& format, const std::string& layout,
                       const std::string& data, const std::string& output, std::vector<std::string> words = {}) {
  writeFile(directory / "shown", output);
  std::vector<std::string> check{Checker, format, layout, data, "shown"};
  check.insert(check.end(), words.begin(), words.end());
  return runProgram(Python, check, directory.Path);
}

// The values of the cards' UID lines, in order.
std::vector<std::string> uidsOf(const std::string& cards) {
  std::vector<std::string> uids;
  for (std::size_t at = 0; (at = cards.find("\r\nUID:", at)) != std::string::npos; at += 6) {
    uids.push_back(cards.substr(at + 6, cards.find("\r\n", at + 6) - at - 6));
  }
  return uids;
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

LABELLED_TEST(ShowFormats, EveryFormatReadsBackAsTheRecordBytes, "slow") {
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
TEST(ShowFormats, EachValueThatAWriterMustTakeCareOfReadsBack) {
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
TEST(ShowFormats, BlankRecordsHaveNoCardAndSkipBlankLeavesThemOut) {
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
TEST(ShowCards, EachCardsUidComesFromItsNamesAndTheEarlierContactsWithThem) {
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
TEST(ShowCards, AUidStaysThroughEveryChangeButOfItsNamesAndOfEqualNamesBeforeIt) {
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

// The cards of a --format=vcard output, by the UUID of their UIDs, in order.
std::vector<std::pair<std::string, std::string>> cardsByUuid(const std::string& cards) {
  const std::string end = "END:VCARD\r\n";
  std::vector<std::pair<std::string, std::string>> split;
  for (std::size_t at = 0, next; (next = cards.find(end, at)) != std::string::npos; at = next + end.size()) {
    std::string card = cards.substr(at, next + end.size() - at);
    std::vector<std::string> uid = uidsOf(card);
    EXPECT_EQ(uid.size(), 1u) << card;
    if (uid.size() == 1) split.emplace_back(uid[0].substr(std::string("urn:uuid:").size()), card);
  }
  return split;
}

// The files of a vdir as --vdir should leave it: a file for each card, named by its UUID.
std::map<std::string, std::string> vdirOf(const std::string& cards) {
  std::map<std::string, std::string> files;
  for (const auto& [uuid, card] : cardsByUuid(cards)) files[uuid + ".vcf"] = card;
  return files;
}

// What each entry of the directory holds, as entryAt describes it.
std::map<std::string, std::string> entriesOf(const std::string& directory) {
  std::map<std::string, std::string> entries;
  for (const std::string& name : directoryEntries(directory)) entries[name] = entryAt(directory + "/" + name).value();
  return entries;
}

// Which file each name of the directory holds, and which version of it.
std::map<std::string, std::pair<ino_t, std::int64_t>> versionsIn(const std::string& directory) {
  std::map<std::string, std::pair<ino_t, std::int64_t>> versions;
  for (const std::string& name : directoryEntries(directory)) {
    struct stat status;
    lstat((directory + "/" + name).c_str(), &status);
    versions[name] = {status.st_ino, status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec};
  }
  return versions;
}

// The test data with the bytes of one record's field replaced.
std::string withField(std::string data, std::size_t record, std::size_t offset, const std::string& bytes) {
  data.replace((record - 1) * OldLength + offset, bytes.size(), bytes);
  return data;
}

constexpr std::size_t OldPhone = 117;

struct VdirRun {
  ScratchDirectory Directory;
  std::string Data;
  VdirRun() {
    EXPECT_EQ(runProgram(Maketest, {}, Directory.Path).ExitStatus, 0);
    Data = readFile(Directory / "test.dat");
  }
  // The cards that --format=vcard writes for the data.
  std::string cards(const std::string& data) {
    writeFile(Directory / "shown.dat", data);
    ProgramResult shown = runProgram(Show, {"--format=vcard", "--layout=old", "shown.dat"}, Directory.Path);
    EXPECT_EQ(shown.ExitStatus, 0) << shown.Errors;
    return shown.Output;
  }
  ProgramResult vdir(const std::string& data, std::vector<std::string> options = {}, RunOptions how = {}) {
    writeFile(Directory / "data.dat", data);
    std::vector<std::string> arguments = HangGuard;
    arguments.insert(arguments.end(), {how.AsNobody ? reachableProgram(Show) : Show, "--vdir=cards", "--layout=old"});
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("data.dat");
    return runProgram("/usr/bin/timeout", arguments, Directory.Path, how);
  }
  std::string operator/(const std::string& name) const { return Directory / name; }
};

// The cards of the test data, one file each named by its UID, in a console address book: every
// contact listed, none refused for want of a UID, and a field without a property of its own shown
// where the book is told of its property.
TEST(ShowCards, AVdirOfTheCardsListsEveryContact) {
  if (!fileExists(Khard)) GTEST_SKIP() << "khard is not installed; tools/install-deps installs it";
  ScratchDirectory directory;
  ASSERT_EQ(runProgram(Maketest, {}, directory.Path).ExitStatus, 0);
  ProgramResult cards = runProgram(Show, {"--format=vcard", "test.dat"}, directory.Path);
  ASSERT_EQ(cards.ExitStatus, 0);
  ProgramResult vdir = runProgram(Show, {"--vdir=cards", "test.dat"}, directory.Path);
  ASSERT_EQ(vdir.ExitStatus, 0) << vdir.Errors;
  std::set<std::string> uids;
  for (const std::string& uid : uidsOf(cards.Output)) uids.insert(uid);
  ASSERT_EQ(directoryEntries(directory / "cards").size(), 500u);
  writeFile(directory / "khard.conf", "[addressbooks]\n[[marmot]]\npath = " + directory / "cards" +
                                          "\n[vcard]\nprivate_objects = MARMOT-FIELD8,\n");
  auto khard = [&](std::vector<std::string> arguments) {
    std::vector<std::string> command{"HOME=" + directory.Path,
                                     "XDG_CONFIG_HOME=" + directory / "config",
                                     "XDG_CACHE_HOME=" + directory / "cache",
                                     Khard,
                                     "-c",
                                     "khard.conf"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram("/usr/bin/env", command, directory.Path);
  };

  ProgramResult list = khard({"list"});
  EXPECT_EQ(list.ExitStatus, 0);
  EXPECT_EQ(list.Errors.find("has no UID"), std::string::npos) << list.Errors;
  EXPECT_EQ(list.Errors, "");
  EXPECT_TRUE(list.Output.starts_with("Address book: marmot\nIndex    Name ")) << list.Output.substr(0, 200);
  std::istringstream lines(list.Output);
  int contacts = 0;
  for (std::string line; std::getline(lines, line);) contacts += std::regex_search(line, std::regex("^[0-9]+ "));
  EXPECT_EQ(contacts, 500);

  ProgramResult parsable = khard({"list", "--parsable"});
  EXPECT_EQ(parsable.ExitStatus, 0);
  EXPECT_EQ(parsable.Errors, "");
  std::set<std::string> listed;
  std::istringstream rows(parsable.Output);
  for (std::string row; std::getline(rows, row);) listed.insert(row.substr(0, row.find('\t')));
  EXPECT_EQ(listed, uids);
  EXPECT_NE(parsable.Output.find("\tFay J Willington\tmarmot\n"), std::string::npos);

  // khard shows an X- property that its configuration names among its private objects.
  ProgramResult shown = khard({"show", "uid:e0ad3a77-1acc-5935-a9af-c2da5674cba8"});
  EXPECT_EQ(shown.ExitStatus, 0) << shown.Errors;
  EXPECT_TRUE(shown.Output.starts_with("Name: Fay J Willington\n")) << shown.Output;
  EXPECT_NE(shown.Output.find("\nPrivate:\n    MARMOT-FIELD8: 0000\n"), std::string::npos) << shown.Output;
}

// Each card in a file of its own, named by its UID, holding exactly the bytes that --format=vcard
// writes for it; nothing on the standard output, and no hidden file left.
TEST(ShowVdir, EachCardIsAFileNamedByItsUidThatHoldsItsVCard) {
  VdirRun run;
  // A blank record has no card; the records around it keep theirs.
  std::string data = run.Data.substr(0, OldLength * 10) + std::string(OldLength, ' ') + run.Data.substr(OldLength * 10);
  ProgramResult written = run.vdir(data);
  EXPECT_EQ(written.ExitStatus, 0) << written.Errors;
  EXPECT_EQ(written.Output, "");
  EXPECT_EQ(written.Errors, "");
  std::map<std::string, std::string> expected = vdirOf(run.cards(data));
  ASSERT_EQ(expected.size(), 500u);
  EXPECT_TRUE(entriesOf(run / "cards") == expected) << "the files are the cards, and nothing else is in the directory";
  // Made as a new directory of the user's is made.
  mode_t mask = umask(0);
  umask(mask);
  struct stat made;
  ASSERT_EQ(stat((run / "cards").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0777 & ~mask);

  // --records writes the cards of those records only, and the others stay.
  std::filesystem::remove_all(run / "cards");
  ProgramResult some = run.vdir(data, {"--records=2-3"});
  EXPECT_EQ(some.ExitStatus, 0) << some.Errors;
  std::vector<std::pair<std::string, std::string>> cards = cardsByUuid(run.cards(data));
  EXPECT_EQ(entriesOf(run / "cards"), (std::map<std::string, std::string>{{cards[1].first + ".vcf", cards[1].second},
                                                                          {cards[2].first + ".vcf", cards[2].second}}));
  EXPECT_EQ(run.vdir(data, {"--records=4", "--format=vcard"}).ExitStatus, 0);
  EXPECT_EQ(directoryEntries(run / "cards").size(), 3u) << "the cards of records outside the range are kept";
}

// A second run writes nothing, an edit of one record's phone writes its card alone, in a new file
// that keeps the old one's permissions and access list, and a deleted record's card is removed.
TEST(ShowVdir, OnlyTheCardsThatChangedAreWritten) {
  VdirRun run;
  ASSERT_EQ(run.vdir(run.Data).ExitStatus, 0);
  const auto first = versionsIn(run / "cards");
  ProgramResult again = run.vdir(run.Data);
  EXPECT_EQ(again.ExitStatus, 0) << again.Errors;
  EXPECT_EQ(again.Errors, "");
  EXPECT_TRUE(versionsIn(run / "cards") == first) << "the same files, with their times";

  std::vector<std::pair<std::string, std::string>> cards = cardsByUuid(run.cards(run.Data));
  const std::string edited = cards[2].first + ".vcf";
  chmod((run / "cards/" + edited).c_str(), 0640);
  bool listed =
      runProgram("/usr/bin/setfacl", {"-m", "u:nobody:r", "cards/" + edited}, run.Directory.Path).ExitStatus == 0;
  std::string data = withField(run.Data, 3, OldPhone, "1 555-000-0000    ");
  ProgramResult changed = run.vdir(data);
  EXPECT_EQ(changed.ExitStatus, 0) << changed.Errors;
  auto second = versionsIn(run / "cards");
  std::vector<std::string> differ;
  for (const auto& [name, version] : second) {
    if (first.at(name) != version) differ.push_back(name);
  }
  EXPECT_EQ(differ, std::vector<std::string>{edited});
  EXPECT_EQ(readFile(run / "cards/" + edited), vdirOf(run.cards(data)).at(edited));
  struct stat status;
  ASSERT_EQ(stat((run / "cards/" + edited).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  if (listed) {
    ProgramResult list = runProgram("/usr/bin/getfacl", {"-cp", "cards/" + edited}, run.Directory.Path);
    EXPECT_NE(list.Output.find("user:nobody:r--"), std::string::npos) << list.Output;
  }

  // Record 10 deleted: its card goes, and every other file stays as it was.
  std::string deleted = data.substr(0, OldLength * 9) + data.substr(OldLength * 10);
  ProgramResult removed = run.vdir(deleted);
  EXPECT_EQ(removed.ExitStatus, 0) << removed.Errors;
  auto third = versionsIn(run / "cards");
  second.erase(cards[9].first + ".vcf");
  EXPECT_TRUE(third == second);
  EXPECT_TRUE(entriesOf(run / "cards") == vdirOf(run.cards(deleted)));
}

// Names that hold what this program did not write are left alone, a card is never written through
// a link or into a FIFO or a directory that holds its name, and the other cards are written all
// the same. Only a card of this program's whose contact is gone is removed, and a hidden card that
// a run that was ended left behind.
TEST(ShowVdir, OtherFilesAreLeftAloneAndNoCardIsWrittenThroughALinkOrFifo) {
  VdirRun run;
  ASSERT_EQ(run.vdir(run.Data).ExitStatus, 0);
  std::vector<std::pair<std::string, std::string>> cards = cardsByUuid(run.cards(run.Data));
  auto cardWithUid = [&](const std::string& uuid) {
    std::string card = cards[0].second;
    return card.replace(card.find(cards[0].first), uuid.size(), uuid);
  };
  const std::string userCard = "0b0c7d7a-1e4f-4c2a-9a6f-3e2d1c0b9a88",
                    otherUid = "11111111-1111-5111-8111-111111111111", linked = "22222222-2222-5222-8222-222222222222",
                    fifo = "33333333-3333-5333-8333-333333333333", gone = "44444444-4444-5444-8444-444444444444";
  std::map<std::string, std::string> planted = {
      {userCard + ".vcf", cardWithUid(userCard)},  // a card a user added, of a UUID of another version
      {otherUid + ".vcf", cards[0].second},        // a name whose card has another UID
      {"notes.txt", "mine\n"},
      {linked + ".vcf", linkTo("../outside.vcf")},
      {fifo + ".vcf", FifoEntry},
      {cards[1].first + ".vcf", linkTo("../secret")},
      {cards[2].first + ".vcf", FifoEntry},
      {cards[3].first + ".vcf", DirectoryEntry},
  };
  writeFile(run / "outside.vcf", cardWithUid(linked));
  writeFile(run / "secret", "secret\n");
  for (const auto& [name, entry] : planted) {
    std::filesystem::remove(run / "cards/" + name);
    makeEntry(run / "cards/" + name, entry);
  }
  writeFile(run / "cards/" + gone + ".vcf", cardWithUid(gone));
  writeFile(run / "cards/.marmot-show-" + cards[4].first + ".tmp", "BEGIN:VCARD\r\n");
  std::filesystem::remove(run / "cards/" + cards[5].first + ".vcf");

  ProgramResult written = run.vdir(run.Data);

  EXPECT_EQ(written.ExitStatus, 1);
  EXPECT_EQ(written.Errors, "marmot-show: cards/" + cards[1].first +
                                ".vcf: a symbolic link: the card is not written\n"
                                "marmot-show: cards/" +
                                cards[2].first +
                                ".vcf: not a regular file: the card is not written\n"
                                "marmot-show: cards/" +
                                cards[3].first + ".vcf: not a regular file: the card is not written\n");
  std::map<std::string, std::string> expected = vdirOf(run.cards(run.Data));
  for (const auto& [name, entry] : planted) expected[name] = entry;
  EXPECT_TRUE(entriesOf(run / "cards") == expected);
  EXPECT_EQ(readFile(run / "secret"), "secret\n");
  EXPECT_EQ(readFile(run / "outside.vcf"), cardWithUid(linked));
}

// The directory is found as a data file's name is found: a name in another letter case finds it,
// a link of the user's leads to it, and a name that could mean two directories, or a link that
// leads nowhere, is refused with nothing made.
TEST(ShowVdir, TheDirectoryIsFoundAsADataFilesNameIsFound) {
  struct Case {
    std::string Name;
    std::string Errors;  // empty: the cards are written in "cards"
  };
  const Case cases[] = {
      {"CARDS", ""},
      {"linked", ""},
      {"twin", "marmot-show: twin: another entry's name differs from it in letter case only\n"},
      {"dangling", "marmot-show: dangling: a symbolic link that leads to nothing\n"},
  };
  for (const Case& name : cases) {
    SCOPED_TRACE(name.Name);
    VdirRun run;
    std::filesystem::create_directory(run / "cards");
    std::filesystem::create_directory(run / "twin");
    std::filesystem::create_directory(run / "Twin");
    makeEntry(run / "linked", linkTo("cards"));
    makeEntry(run / "dangling", linkTo("nowhere"));
    writeFile(run / "data.dat", run.Data);
    ProgramResult written = runProgram(Show, {"--vdir=" + name.Name, "--layout=old", "data.dat"}, run.Directory.Path);
    EXPECT_EQ(written.ExitStatus, name.Errors.empty() ? 0 : 1);
    EXPECT_EQ(written.Errors, name.Errors);
    EXPECT_EQ(directoryEntries(run / "cards").size(), name.Errors.empty() ? 500u : 0u);
    EXPECT_EQ(directoryEntries(run / "twin").size() + directoryEntries(run / "Twin").size(), 0u);
    EXPECT_FALSE(entryAt(run / "nowhere")) << "nothing made where the link leads";
    EXPECT_FALSE(entryAt(run / "CARDS"));
  }
}

// Two runs on one directory never interleave: a run finds it locked and ends at once.
TEST(ShowVdir, ASecondRunOnTheSameDirectoryIsRefused) {
  VdirRun run;
  std::filesystem::create_directory(run / "cards");
  int held = open((run / "cards").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  ProgramResult refused = run.vdir(run.Data);
  close(held);
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_EQ(refused.Errors,
            "marmot-show: cards: another marmot-show is writing cards there; run again when it has ended\n");
  EXPECT_EQ(directoryEntries(run / "cards"), std::vector<std::string>{});
  EXPECT_EQ(run.vdir(run.Data).ExitStatus, 0);
}

// Another user's file at a card's name, or one of a gone contact's, is left alone, and the
// directory is not reached through another user's link to a third owner's directory.
LABELLED_TEST(ShowVdir, AnotherUsersFilesAreLeftAlone, "root") {
  SKIP_UNLESS_ROOT(NeedsRoot);
  VdirRun run;
  ASSERT_EQ(run.vdir(run.Data).ExitStatus, 0);
  std::vector<std::pair<std::string, std::string>> cards = cardsByUuid(run.cards(run.Data));
  const std::string theirs = run / "cards/" + cards[2].first + ".vcf";
  const std::string gone = run / "cards/" + cards[9].first + ".vcf";
  ASSERT_EQ(chown(theirs.c_str(), NobodyId, NobodyId), 0);
  ASSERT_EQ(chown(gone.c_str(), NobodyId, NobodyId), 0);
  std::string data = withField(run.Data, 3, OldPhone, "1 555-000-0000    ");
  data = data.substr(0, OldLength * 9) + data.substr(OldLength * 10);

  ProgramResult written = run.vdir(data);

  EXPECT_EQ(written.ExitStatus, 1);
  EXPECT_EQ(written.Errors,
            "marmot-show: cards/" + cards[2].first + ".vcf: another user's file: the card is not written\n");
  EXPECT_EQ(readFile(theirs), cards[2].second);
  EXPECT_EQ(readFile(gone), cards[9].second);

  ASSERT_EQ(symlink("cards", (run / "their-link").c_str()), 0);
  ASSERT_EQ(lchown((run / "their-link").c_str(), NobodyId, NobodyId), 0);
  ProgramResult linked = runProgram(Show, {"--vdir=their-link", "--layout=old", "data.dat"}, run.Directory.Path);
  EXPECT_EQ(linked.ExitStatus, 1);
  EXPECT_EQ(linked.Errors,
            "marmot-show: their-link: another user's directory or link on its way leads to a third owner's file\n");
}

// A card that cannot be written ends the run with its reason, status 1, and no hidden file of the
// run's left behind: the file-size limit cuts the first card short, and the user nobody may not
// write the directory.
LABELLED_TEST(ShowVdir, ACardThatCannotBeWrittenEndsTheRunAndLeavesNoHiddenFile, "root") {
  struct Case {
    std::string Title;
    RunOptions How;
    std::string Errors;
  };
  const Case cases[] = {
      {"a full disk", {.FileSizeLimit = 100}, "marmot-show: cards: File too large\n"},
      {"a directory that may not be written", {.AsNobody = true}, "marmot-show: cards: Permission denied\n"},
  };
  for (const Case& failing : cases) {
    SCOPED_TRACE(failing.Title);
    if (failing.How.AsNobody && !runningAsRoot()) GTEST_SKIP() << NeedsRoot;
    VdirRun run;
    std::filesystem::create_directory(run / "cards");
    chmod((run / "cards").c_str(), 0755);
    ProgramResult written = run.vdir(run.Data, {}, failing.How);
    EXPECT_EQ(written.ExitStatus, 1);
    EXPECT_EQ(written.Errors, failing.Errors);
    EXPECT_EQ(directoryEntries(run / "cards"), std::vector<std::string>{});
  }
}

// A sync of the vdir to another one sends what changed alone: nothing after a run that changed
// nothing, the one card of an edited record, the deletion of a deleted record's card.
TEST(ShowCards, ASyncOfTheVdirSendsOnlyWhatChanged) {
  if (!fileExists(Vdirsyncer)) GTEST_SKIP() << "vdirsyncer is not installed; tools/install-deps installs it";
  VdirRun run;
  std::filesystem::create_directory(run / "copy");
  std::string storages;
  for (const std::string side : {"cards", "copy"}) {
    storages +=
        "\n[storage marmot_" + side + "]\ntype = \"filesystem\"\npath = \"" + run / side + "/\"\nfileext = \".vcf\"\n";
  }
  writeFile(run / "sync.conf", "[general]\nstatus_path = \"" + run / "status/" +
                                   "\"\n\n[pair marmot]\na = \"marmot_cards\"\nb = \"marmot_copy\"\n"
                                   "collections = null\n" +
                                   storages);
  auto sync = [&](const std::string& action) {
    ProgramResult synced = runProgram(
        "/usr/bin/env", {"HOME=" + run.Directory.Path, Vdirsyncer, "-c", "sync.conf", action}, run.Directory.Path);
    EXPECT_EQ(synced.ExitStatus, 0) << synced.Errors;
    return synced.Output + synced.Errors;
  };
  ASSERT_EQ(run.vdir(run.Data).ExitStatus, 0);
  sync("discover");
  std::string first = sync("sync");
  std::size_t uploads = 0;
  for (std::size_t at = 0; (at = first.find("Copying (uploading) item urn:uuid:", at)) != std::string::npos; ++at) {
    ++uploads;
  }
  EXPECT_EQ(uploads, 500u);

  ASSERT_EQ(run.vdir(run.Data).ExitStatus, 0);
  EXPECT_EQ(sync("sync"), "Syncing marmot\n");

  std::vector<std::pair<std::string, std::string>> cards = cardsByUuid(run.cards(run.Data));
  std::string edited = withField(run.Data, 3, OldPhone, "1 555-000-0000    ");
  ASSERT_EQ(run.vdir(edited).ExitStatus, 0);
  EXPECT_EQ(sync("sync"), "Syncing marmot\nCopying (updating) item urn:uuid:" + cards[2].first + " to marmot_copy\n");
  // The copy's names are the sync's own; its cards are the vdir's.
  std::multiset<std::string> copied, expected;
  for (const auto& [name, card] : entriesOf(run / "copy")) copied.insert(card);
  for (const auto& [name, card] : vdirOf(run.cards(edited))) expected.insert(card);
  EXPECT_TRUE(copied == expected);

  std::string deleted = edited.substr(0, OldLength * 9) + edited.substr(OldLength * 10);
  ASSERT_EQ(run.vdir(deleted).ExitStatus, 0);
  EXPECT_EQ(sync("sync"), "Syncing marmot\nDeleting item urn:uuid:" + cards[9].first + " from marmot_copy\n");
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

TEST(ShowErrors, EachRefusalIsOneLineAndItsStatus) {
  ScratchDirectory directory;
  writeFile(directory / "data", everyByteValue(OldLength * 2 + 100));
  mkdir((directory / "folder").c_str(), 0755);
  struct Refusal {
    std::vector<std::string> Arguments;
    int ExitStatus;
    std::string Errors;
  };
  const Refusal refusals[] = {
      {{"missing.dat"}, 1, "marmot-show: missing.dat: No such file or directory\n"},
      {{"folder"}, 1, "marmot-show: folder: Is a directory\n"},
      {{"--layout=new", "data"},
       1,
       "marmot-show: data: 130 bytes after the last whole record of 322 bytes are not shown\n"},
      {{}, 2, "marmot-show: missing FILE" + TryHelp},
      {{"data", "data"}, 2, "marmot-show: only one FILE may be given" + TryHelp},
      {{"--colour", "data"}, 2, "marmot-show: unrecognized option '--colour'" + TryHelp},
      {{"-x", "data"}, 2, "marmot-show: invalid option '-x'" + TryHelp},
      {{"--format=xml", "data"}, 2, "marmot-show: invalid format 'xml': text, csv, json or vcard" + TryHelp},
      {{"--layout=newer", "data"}, 2, "marmot-show: invalid layout 'newer': old or new" + TryHelp},
      {{"--encoding=KLINGON", "data"}, 2, "marmot-show: unknown encoding 'KLINGON'" + TryHelp},
      {{"--encoding=", "data"}, 2, "marmot-show: option '--encoding' needs a character set" + TryHelp},
      {{"--records=3-2", "data"}, 2, "marmot-show: invalid record range '3-2'" + TryHelp},
      {{"--records=0", "data"}, 2, "marmot-show: invalid record range '0'" + TryHelp},
      {{"--records"}, 2, "marmot-show: option '--records' requires an argument" + TryHelp},
      {{"--l", "data"}, 2, "marmot-show: option '--l' is ambiguous" + TryHelp},
      {{"data", "--format"}, 2, "marmot-show: option '--format' requires an argument" + TryHelp},
      {{"--detect=x", "data"}, 2, "marmot-show: option '--detect' doesn't allow an argument" + TryHelp},
      {{"--help=x"}, 2, "marmot-show: option '--help' doesn't allow an argument" + TryHelp},
      // What the user typed is shown with its controls escaped: it cannot drive the terminal.
      {{"--\x1b[2J", "data"}, 2, "marmot-show: unrecognized option '--\\x1b[2J'" + TryHelp},
      {{"-"}, 2, "marmot-show: -: the layout of a stream cannot be told; give --layout=old or --layout=new\n"},
      {{"--bom", "--format=json", "data"},
       2,
       "marmot-show: option '--bom' goes with --format=csv or --format=text only" + TryHelp},
      {{"--bom", "--detect", "data"},
       2,
       "marmot-show: option '--bom' goes with --format=csv or --format=text only" + TryHelp},
      // A check shows no records, and reads OLD as old records and NEW as new ones.
      {{"--check", "--format=csv", "data"},
       2,
       "marmot-show: option '--format' cannot be used with '--check'" + TryHelp},
      {{"--raw", "--check", "data"}, 2, "marmot-show: option '--raw' cannot be used with '--check'" + TryHelp},
      {{"--check", "data", "--records=2"},
       2,
       "marmot-show: option '--records' cannot be used with '--check'" + TryHelp},
      {{"--check", "--skip-blank", "data"},
       2,
       "marmot-show: option '--skip-blank' cannot be used with '--check'" + TryHelp},
      {{"--check", "--detect", "data"}, 2, "marmot-show: option '--detect' cannot be used with '--check'" + TryHelp},
      {{"--check", "--lf", "data"}, 2, "marmot-show: option '--lf' cannot be used with '--check'" + TryHelp},
      {{"--check"}, 2, "marmot-show: missing FILE" + TryHelp},
      {{"--check", "data", "data", "data"}, 2, "marmot-show: '--check' takes one FILE, or OLD and NEW" + TryHelp},
      {{"--check", "--layout=old", "data", "data"},
       2,
       "marmot-show: option '--layout' cannot be used with '--check OLD NEW'" + TryHelp},
      {{"--check", "-", "-"}, 2, "marmot-show: OLD and NEW cannot both be the standard input" + TryHelp},
      {{"--check", "data", "missing.dat"}, 1, "marmot-show: missing.dat: No such file or directory\n"},
      {{"--check", "folder"}, 1, "marmot-show: folder: Is a directory\n"},
      {{"--check", "--bom", "data"}, 2, "marmot-show: option '--bom' cannot be used with '--check'" + TryHelp},
      // No directory is made before the options and the file are known to be right.
      {{"--vdir=cards", "--format=csv", "data"}, 2, "marmot-show: option '--vdir' writes vCards only" + TryHelp},
      {{"--vdir=", "data"}, 2, "marmot-show: option '--vdir' needs a directory" + TryHelp},
      {{"--vdir=cards", "--detect", "data"},
       2,
       "marmot-show: options '--vdir' and '--detect' cannot go together" + TryHelp},
      {{"--vdir=cards", "--layout=old", "--encoding=KLINGON", "data"},
       2,
       "marmot-show: unknown encoding 'KLINGON'" + TryHelp},
      {{"--vdir=cards", "missing.dat"}, 1, "marmot-show: missing.dat: No such file or directory\n"},
      {{"--vdir=none/cards", "--layout=old", "data"},
       1,
       "marmot-show: none/cards: a directory on its way does not exist\n"},
      {{"--vdir=data", "--layout=old", "data"}, 1, "marmot-show: data: not a directory\n"},
      {{"--check", "--vdir=cards", "data"}, 2, "marmot-show: option '--vdir' cannot be used with '--check'" + TryHelp},
      {{"--vdir=cards", "--bom", "data"},
       2,
       "marmot-show: option '--bom' goes with --format=csv or --format=text only" + TryHelp},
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

// A name is found as newfmt finds it: the exact spelling first, else one that differs in case.
TEST(ShowErrors, ANameIsFoundWhateverItsCase) {
  ScratchDirectory directory;
  writeFile(directory / "marmot.dat", everyByteValue(OldLength * 2));
  ProgramResult run = runProgram(Show, {"--detect", "MARMOT.DAT"}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(run.Output, "old 2\n");
}

// A file that the system gives no length though it has bytes, as those of /proc, is read front to
// back as a stream is: its layout must be given, and then it shows as the same bytes in a regular
// file show. Its own command line is such a file whose bytes the test knows; the layout option,
// given many times, makes it more than two records.
TEST(ShowErrors, AFileOfNoLengthWithBytesIsReadAsAStream) {
  ScratchDirectory directory;
  const std::string proc = "/proc/self/cmdline";
  ASSERT_EQ(std::filesystem::file_size(proc), 0u);
  for (const std::string shown : {"--format=csv", "--detect"}) {
    std::vector<std::string> arguments(40, "--layout=old");
    arguments.push_back(shown);
    std::string bytes = Show + '\0';
    for (const std::string& argument : arguments) bytes += argument + '\0';
    bytes += proc + '\0';
    ASSERT_GT(bytes.size(), OldLength * 2);
    writeFile(directory / "copy", bytes);

    arguments.push_back(proc);
    ProgramResult stream = runProgram(Show, arguments, directory.Path);
    arguments.back() = "copy";
    ProgramResult regular = runProgram(Show, arguments, directory.Path);
    EXPECT_EQ(stream.ExitStatus, 0) << shown << stream.Errors;
    EXPECT_EQ(stream.Output, regular.Output) << shown;
    EXPECT_NE(stream.Output, "") << shown;
  }

  ProgramResult told = runProgram(Show, {"--detect", proc}, directory.Path);
  EXPECT_EQ(told.ExitStatus, 2);
  EXPECT_EQ(told.Errors,
            "marmot-show: " + proc +
                ": the system gives no length for this file, so its layout cannot be told; give --layout=old or "
                "--layout=new\n");
}

// With the standard output closed, the data file does not get its descriptor: the records go
// nowhere rather than into a file, and the file keeps its bytes.
TEST(ShowErrors, AClosedStandardOutputIsNeverTheDataFile) {
  ScratchDirectory directory;
  const std::string data = everyByteValue(OldLength * 2);
  writeFile(directory / "data", data);
  ProgramResult run =
      runProgram(Show, {"--layout=old", "--format=csv", "data"}, directory.Path, {.Output = Stream::Closed});
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_TRUE(readFile(directory / "data") == data);
}

// A name must lead to a regular file, which is opened without waiting for a writer; the standard
// input is what the caller made it.
TEST(ShowErrors, ANameThatLeadsToNoRegularFileEndsTheRunAtOnce) {
  ScratchDirectory directory;
  makeEntry(directory / "pipe", FifoEntry);
  const std::pair<std::vector<std::string>, std::string> refusals[] = {
      {{"pipe"}, "marmot-show: pipe: not a regular file\n"},
      {{"--layout=old", "--detect", "pipe"}, "marmot-show: pipe: not a regular file\n"},
      {{"--layout=old", "/dev/zero"}, "marmot-show: /dev/zero: not a regular file\n"},
  };
  for (const auto& [arguments, errors] : refusals) {
    std::vector<std::string> guarded = HangGuard;
    guarded.push_back(Show);
    guarded.insert(guarded.end(), arguments.begin(), arguments.end());
    ProgramResult run = runProgram("/usr/bin/timeout", guarded, directory.Path);
    EXPECT_EQ(run.ExitStatus, 1) << arguments.back();
    EXPECT_EQ(run.Errors, errors);
  }
  ProgramResult standardInput = runProgram(Show, {"--layout=old", "--format=csv", "-"}, directory.Path);
  EXPECT_EQ(standardInput.ExitStatus, 0) << standardInput.Errors;
  EXPECT_TRUE(standardInput.Output.starts_with("last_name,")) << "the empty device, its header alone";
}

// Whether a process that strace started is in a read of the file at the position, as /proc shows
// its call and its handle.
bool readingFrom(const StartedProgram& strace, const std::string& path, std::size_t position) {
  for (pid_t child : childrenOf(strace.Process)) {
    std::string proc = "/proc/" + std::to_string(child);
    std::ifstream current(proc + "/syscall");
    long number = -1;
    std::string handle;
    if (!(current >> number >> handle) || number != SYS_read) continue;
    std::string fd = std::to_string(std::stol(handle, nullptr, 16));
    std::error_code ignored;
    if (std::filesystem::read_symlink(proc + "/fd/" + fd, ignored) != path) continue;
    std::ifstream info(proc + "/fdinfo/" + fd);
    std::string label;
    std::size_t at = 0;
    if (info >> label >> at && label == "pos:" && at == position) return true;
  }
  return false;
}

// The file loses its end while the run waits in its second read, after the first took the first
// 256 records (none of them shown, so that the run never waits for the test to read its output;
// cards, whose UIDs count the names before them, read every record before the first shown): the
// run does not pass the missing records off as the end of the file.
LABELLED_TEST(ShowErrors, AFileCutShortWhileItIsReadIsStatus1, "strace", "timing") {
  ScratchDirectory directory;
  writeFile(directory / "data", everyByteValue(OldLength * 500));
  StartedProgram run = startProgram(
      Strace,
      // The leak checker of a sanitizer build cannot run under a tracer.
      {"-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", "/dev/null", "-P", directory / "data", "-e",
       "inject=read:delay_enter=2000000:when=2", Show, "--layout=old", "--format=vcard", "--records=500", "data"},
      directory.Path);
  bool held = false;
  for (int tries = 0; tries < 2000 && !held; ++tries) {
    held = readingFrom(run, directory / "data", OldLength * 256);
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::filesystem::resize_file(directory / "data", 50000);
  held = held && readingFrom(run, directory / "data", OldLength * 256);

  ProgramResult result = finishProgram(run);

  ASSERT_TRUE(held) << "the run was not held in its read while the file was cut short";
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Errors,
            "marmot-show: data: the file ended after 50000 of its 88000 bytes; it was cut short while it was read\n");
}

// What cannot be written to the standard output is an error, for the answers to --help and
// --version as for the records.
TEST(ShowErrors, AFullStandardOutputIsStatus1) {
  ScratchDirectory directory;
  writeFile(directory / "data", everyByteValue(OldLength * 2));
  const std::vector<std::string> cases[] = {{"--help"}, {"--version"}, {"-h"}, {"--detect", "data"}, {"data"}};
  for (const std::vector<std::string>& arguments : cases) {
    std::vector<std::string> command{"-c", "exec \"$0\" \"$@\" >/dev/full", Show};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProgramResult run = runProgram("/bin/sh", command, directory.Path);
    EXPECT_EQ(run.ExitStatus, 1) << arguments[0];
    EXPECT_EQ(run.Errors, "marmot-show: standard output: No space left on device\n") << arguments[0];
  }
}

// A standard input that is a file read in part by the caller starts where the caller left it:
// the records behind that point, counted and told apart as a file of them would be.
TEST(ShowErrors, AStandardInputReadInPartStartsWhereItWasLeft) {
  ScratchDirectory directory;
  std::string data = everyByteValue(OldLength * 5);
  writeFile(directory / "data", data);
  writeFile(directory / "rest", data.substr(OldLength));
  const std::vector<std::string> cases[] = {
      {"--detect", "-"}, {"--format=json", "-"}, {"--format=json", "--layout=old", "-"}};
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(arguments[0] + " " + arguments[1]);
    std::vector<std::string> command{"-c", "{ dd bs=176 count=1 of=/dev/null status=none; exec \"$0\" \"$@\"; } <data",
                                     Show};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProgramResult run = runProgram("/bin/sh", command, directory.Path);
    std::vector<std::string> asFile(arguments.begin(), arguments.end() - 1);
    asFile.push_back("rest");
    ProgramResult expected = runProgram(Show, asFile, directory.Path);
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Output, expected.Output);
    EXPECT_EQ(run.Errors, "");
  }
}

// The options as getopt_long takes them: abbreviated, with the value in the next word, after the
// file, and "--" before a file whose name begins with a dash.
TEST(ShowOptions, AreReadTheWayOfTheSystemsOtherPrograms) {
  ScratchDirectory directory;
  writeFile(directory / "data", everyByteValue(OldLength * 3));
  writeFile(directory / "-x", everyByteValue(OldLength * 3));
  ProgramResult expected = runProgram(Show, {"--format=csv", "--layout=old", "data"}, directory.Path);
  ASSERT_EQ(expected.ExitStatus, 0);
  const std::vector<std::string> spellings[] = {
      {"--form=csv", "--lay=old", "data"},          {"--format", "csv", "--layout", "old", "data"},
      {"data", "--format=csv", "--layout=old"},     {"--format=csv", "data", "--layout", "old"},
      {"--format=csv", "--layout=old", "--", "-x"},
  };
  for (const std::vector<std::string>& arguments : spellings) {
    std::string words;
    for (const std::string& argument : arguments) words += " " + argument;
    ProgramResult run = runProgram(Show, arguments, directory.Path);
    EXPECT_EQ(run.ExitStatus, 0) << words << "\n" << run.Errors;
    EXPECT_TRUE(run.Output == expected.Output) << words;
  }
  ProgramResult help = runProgram(Show, {"--help"}, directory.Path);
  ProgramResult shortHelp = runProgram(Show, {"-h"}, directory.Path);
  EXPECT_EQ(shortHelp.ExitStatus, 0);
  EXPECT_EQ(shortHelp.Output, help.Output);
  writeFile(directory / "names", oldRecord({{0, "Ames"}}) + oldRecord({{0, "Bo"}}));
  EXPECT_EQ(runProgram(Show, {"--lf", "--format=csv", "names"}, directory.Path).Output.find('\r'), std::string::npos)
      << "--lf, the exact name of one option and the start of another";
}

TEST(ShowErrors, AClosedPipeEndsTheRunQuietly) {
  ScratchDirectory directory;
  writeFile(directory / "data", everyByteValue(OldLength * 32766));
  ProgramResult quiet = runProgram(Show, {"--format=csv", "data"}, directory.Path, {.Output = Stream::BrokenPipe});
  EXPECT_EQ(quiet.ExitStatus, 128 + SIGPIPE);
  EXPECT_EQ(quiet.Errors, "");
}

LABELLED_TEST(ShowErrors, AFileThatMayNotBeReadIsStatus1, "root") {
  SKIP_UNLESS_ROOT(NeedsRoot);
  ScratchDirectory directory;
  writeFile(directory / "data", everyByteValue(OldLength * 2));
  chmod((directory / "data").c_str(), 0600);
  ProgramResult run = runProgram(Show, {"data"}, directory.Path, {.AsNobody = true});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors, "marmot-show: data: Permission denied\n");
  ProgramResult check = runProgram(Show, {"--check", "data"}, directory.Path, {.AsNobody = true});
  EXPECT_EQ(check.ExitStatus, 1);
  EXPECT_EQ(check.Output, "");
  EXPECT_EQ(check.Errors, "marmot-show: data: Permission denied\n");
}

TEST(ShowErrors, HelpAndVersion) {
  ScratchDirectory directory;
  ProgramResult help = runProgram(Show, {"--help"}, directory.Path);
  EXPECT_EQ(help.ExitStatus, 0);
  EXPECT_TRUE(help.Output.starts_with("Usage: marmot-show [OPTION]... FILE\n"));
  EXPECT_EQ(linesPastColumn79(help.Output), std::vector<std::string>{});
  ProgramResult version = runProgram(Show, {"--version"}, directory.Path);
  EXPECT_EQ(version.Output, versionAnswer("marmot-show"));
}

}  // namespace
