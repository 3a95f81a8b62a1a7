// marmot-sync end to end: a data file made by maketest, its cards written by marmot-show --vdir,
// then changed on either side as a user or an address book changes them, and synced.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "program_run.h"
#include "sync_sides.h"

namespace {

// The card of maketest's first record, as marmot-show --vdir names it.
const std::string FirstCard = "e0ad3a77-1acc-5935-a9af-c2da5674cba8.vcf";
const std::string Strace = "/usr/bin/strace";
const std::vector<std::string> HangGuard{"-s", "KILL", "60"};

ProgramResult sync(const ScratchDirectory& scratch, const std::vector<std::string>& arguments) {
  return runProgram(MARMOT_SYNC_PATH, arguments, scratch.Path);
}

// test.dat and its vdir v, in step.
void makeBothSides(const ScratchDirectory& scratch) {
  ASSERT_EQ(runProgram(MAKETEST_PATH, {}, scratch.Path).ExitStatus, 0);
  ASSERT_EQ(runProgram(MARMOT_SHOW_PATH, {"--vdir=v", "test.dat"}, scratch.Path).ExitStatus, 0);
}

// The name of the card of a record, by its UID.
std::string cardOfRecord(const ScratchDirectory& scratch, int number) {
  const std::string range = "--records=" + std::to_string(number);
  const std::string card = runProgram(MARMOT_SHOW_PATH, {"--format=vcard", range, "test.dat"}, scratch.Path).Output;
  std::smatch uid;
  EXPECT_TRUE(std::regex_search(card, uid, std::regex("UID:urn:uuid:([0-9a-f-]+)")));
  return uid[1].str() + ".vcf";
}

void replaceInCard(const ScratchDirectory& scratch, const std::string& card, const std::string& pattern,
                   const std::string& replacement) {
  const std::string path = scratch / ("v/" + card);
  writeFile(path, std::regex_replace(readFile(path), std::regex(pattern), replacement));
}

void setPhone(const ScratchDirectory& scratch, int number, const std::string& phone) {
  writeFile(scratch / "test.dat", withPhone(readFile(scratch / "test.dat"), number, phone));
}

// The record's bytes replaced: blanked, or given another contact.
void setRecord(const ScratchDirectory& scratch, int number, const std::string& record) {
  std::string data = readFile(scratch / "test.dat");
  data.resize(std::max(data.size(), static_cast<std::size_t>(number) * Length), ' ');
  data.replace(static_cast<std::size_t>(number - 1) * Length, Length, record);
  writeFile(scratch / "test.dat", data);
}

std::string cardFile(const ScratchDirectory& scratch, const std::string& card) {
  return readFile(scratch / ("v/" + card));
}

// What marmot-show gives the record as its card.
std::string shownCard(const ScratchDirectory& scratch, int number) {
  return runProgram(MARMOT_SHOW_PATH, {"--format=vcard", "--records=" + std::to_string(number), "test.dat"},
                    scratch.Path)
      .Output;
}

// Every byte of the data file but the record's: the same in both.
void expectOtherRecordsKept(const std::string& before, const std::string& after, int number) {
  ASSERT_EQ(before.size(), after.size());
  const std::size_t at = static_cast<std::size_t>(number - 1) * Length;
  EXPECT_EQ(before.substr(0, at), after.substr(0, at));
  EXPECT_EQ(before.substr(at + Length), after.substr(at + Length));
}

// A second sync finds both sides in step and writes nothing: every file's bytes, inode and
// modification time stay.
void expectASecondSyncWritesNothing(const ScratchDirectory& scratch, int contacts = 500) {
  const auto before = treeOf(scratch);
  ProgramResult again = sync(scratch, {"test.dat", "v"});
  EXPECT_EQ(again.ExitStatus, 0) << again.Errors;
  EXPECT_EQ(again.Output, "in step: " + std::to_string(contacts) + " contacts\n");
  EXPECT_EQ(again.Errors, "");
  EXPECT_TRUE(treeOf(scratch) == before) << "a file was written by a sync with nothing to do";
}

TEST(SyncOptions, AWrongOptionIsStatusTwo) {
  ScratchDirectory scratch;
  // clang-format off
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--dry-run", "--prefer=both", "test.dat", "v"}, "invalid preference 'both': data or cards"},
      {{"--dry-run", "--layout=mid", "test.dat", "v"},  "invalid layout 'mid': old or new"},
      {{"--dry-run", "--encoding=NO-SUCH", "test.dat", "v"}, "unknown encoding 'NO-SUCH'"},
      {{"--dry-run", "test.dat"},                       "DIR is missing"},
      {{"--dry-run"},                                   "DATA and DIR are missing"},
      {{"--dry-run", "test.dat", "v", "w"},             "only DATA and DIR are taken: 'w'"},
      {{"--dry-run", "--bogus", "test.dat", "v"},       "unrecognized option '--bogus'"},
      {{"--dry-run", "--dry-run=yes", "test.dat", "v"}, "option '--dry-run' doesn't allow an argument"},
      {{"-x", "test.dat", "v"},                         "invalid option '-x'"},
  };
  // clang-format on
  for (const auto& [arguments, reason] : cases) {
    ProgramResult run = sync(scratch, arguments);
    EXPECT_EQ(run.ExitStatus, 2) << reason;
    EXPECT_EQ(run.Errors, "marmot-sync: " + reason + "\nTry 'marmot-sync --help' for more information.\n");
    EXPECT_EQ(run.Output, "");
  }
  EXPECT_EQ(directoryEntries(scratch.Path), std::vector<std::string>{});
  ProgramResult help = sync(scratch, {"--help"});
  EXPECT_EQ(help.ExitStatus, 0);
  EXPECT_TRUE(help.Output.starts_with("Usage: marmot-sync [OPTION]... DATA DIR\n")) << help.Output;
  EXPECT_EQ(linesPastColumn79(help.Output), std::vector<std::string>{});
  EXPECT_EQ(sync(scratch, {"--version"}).Output, versionAnswer("marmot-sync"));
}

// What marmot-show --vdir wrote is in step with its data file, and a dry run touches neither; so
// is an old file whose last record was cut short, read as marmot-show reads it, and a file of the
// new layout, told as marmot-show tells it.
TEST(SyncDryRun, CardsJustWrittenAreInStep) {
  for (const std::string file : {"old", "old, cut short", "new"}) {
    SCOPED_TRACE(file);
    ScratchDirectory scratch;
    ASSERT_EQ(runProgram(MAKETEST_PATH, {}, scratch.Path).ExitStatus, 0);
    if (file == "old, cut short") {
      writeFile(scratch / "test.dat", readFile(scratch / "test.dat").substr(0, 500 * 176 - 50));
    }
    if (file == "new") {
      ASSERT_EQ(runProgram(NEWFMT_PATH, {"test.dat"}, scratch.Path).ExitStatus, 0);
    }
    ASSERT_EQ(runProgram(MARMOT_SHOW_PATH, {"--vdir=v", "test.dat"}, scratch.Path).ExitStatus, 0);
    const auto before = treeOf(scratch);
    ProgramResult run = sync(scratch, {"--dry-run", "test.dat", "v"});
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Output, "in step: 500 contacts\n");
    EXPECT_EQ(run.Errors, "");
    EXPECT_EQ(treeOf(scratch), before);
  }
}

// A card read holds no more memory than its bytes: 500 cards of about 300 bytes are read in far
// less than one buffer of the largest card for each.
TEST(SyncWrites, ACardReadHoldsNoMoreMemoryThanItsBytes) {
  ScratchDirectory scratch;
  ASSERT_EQ(runProgram(MAKETEST_PATH, {}, scratch.Path).ExitStatus, 0);
  ASSERT_EQ(runProgram(MARMOT_SHOW_PATH, {"--vdir=v", "test.dat"}, scratch.Path).ExitStatus, 0);
  ProgramResult run = sync(scratch, {"test.dat", "v"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  if (!AddressSanitized) {
    EXPECT_LT(run.PeakMemoryKiB, 16 * 1024);
  }
}

// A first sync (no status) finds the card of a record changed: a conflict, word for word, unless
// --prefer settles it; -q keeps the conflict and the summary.
TEST(SyncDryRun, AFirstSyncConflictAndItsSettlement) {
  ScratchDirectory scratch;
  makeBothSides(scratch);
  std::filesystem::remove(scratch / "v/.marmot-status");
  replaceInCard(scratch, FirstCard, "TEL:[^\r]*", "TEL:555-9999");
  const auto before = treeOf(scratch);
  const std::string conflict =
      "marmot-sync: conflict: record 1 (Willington, Fay) and card v/" + FirstCard +
      ": phone '1 318-243-2768' in the data file, '555-9999' in the card; neither side was changed (--prefer=data or "
      "--prefer=cards settles it)\n";
  ProgramResult plain = sync(scratch, {"--dry-run", "test.dat", "v"});
  EXPECT_EQ(plain.ExitStatus, 1);
  EXPECT_EQ(plain.Errors, conflict);
  EXPECT_EQ(plain.Output, "nothing to change, 1 conflict left\n");

  ProgramResult cards = sync(scratch, {"--dry-run", "--prefer=cards", "test.dat", "v"});
  EXPECT_EQ(cards.ExitStatus, 0) << cards.Errors;
  EXPECT_EQ(cards.Output,
            "card e0ad3a77\u2026.vcf \u2192 record 1 (Willington, Fay): phone (--prefer=cards)\n"
            "1 record and 0 cards to change; nothing changed (--dry-run)\n");
  ProgramResult data = sync(scratch, {"--dry-run", "--prefer=data", "test.dat", "v"});
  EXPECT_EQ(data.ExitStatus, 0) << data.Errors;
  EXPECT_EQ(data.Output,
            "record 1 (Willington, Fay) \u2192 card e0ad3a77\u2026.vcf: phone (--prefer=data)\n"
            "0 records and 1 card to change; nothing changed (--dry-run)\n");

  ProgramResult quiet = sync(scratch, {"--dry-run", "-q", "--prefer=cards", "test.dat", "v"});
  EXPECT_EQ(quiet.Output, "1 record and 0 cards to change; nothing changed (--dry-run)\n");
  ProgramResult quietConflict = sync(scratch, {"--dry-run", "--quiet", "test.dat", "v"});
  EXPECT_EQ(quietConflict.Errors, conflict);
  EXPECT_EQ(quietConflict.ExitStatus, 1);
  EXPECT_EQ(treeOf(scratch), before);
}

// A new card becomes a new record at the end, its losses told as marmot-import tells them.
TEST(SyncDryRun, ANewCardIsReadAsMarmotImportReadsIt) {
  ScratchDirectory scratch;
  makeBothSides(scratch);
  const std::string note(60, 'n');
  writeFile(scratch / "v/new.vcf",
            "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:11111111-2222-5333-8444-555555555555\r\n"
            "FN:Eve Echo\r\nN:Echo;Eve;;;\r\nTEL:555-0107\r\nNOTE:" +
                note + "\r\nEND:VCARD\r\n");
  ProgramResult run = sync(scratch, {"--dry-run", "test.dat", "v"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(run.Output,
            "card new.vcf \u2192 new record 501 (Echo, Eve)\n1 record and 0 cards to change; nothing changed "
            "(--dry-run)\n");
  ProgramResult import =
      runProgram(MARMOT_IMPORT_PATH, {"--layout=old", "-o", "imported.dat", "v/new.vcf"}, scratch.Path);
  const std::string firstLoss = import.Errors.substr(0, import.Errors.find('\n') + 1);
  ASSERT_TRUE(firstLoss.starts_with("marmot-import: v/new.vcf:1 (Echo, Eve): notes '")) << import.Errors;
  EXPECT_EQ(run.Errors, "marmot-sync" + firstLoss.substr(std::string("marmot-import").size()));
}

// A card that is no card is told with its name and line and left alone, its record gets no card
// over it, and the others still sync: status 1.
TEST(SyncDryRun, AMalformedCardIsToldAndTheOthersSync) {
  ScratchDirectory scratch;
  makeBothSides(scratch);
  const std::string broken = cardOfRecord(scratch, 2);
  replaceInCard(scratch, broken, "END:VCARD\r\n", "");
  writeFile(scratch / "v/nul.vcf", std::string("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:A\0B\r\nEND:VCARD\r\n", 45));
  writeFile(scratch / "v/zz-large.vcf",
            "BEGIN:VCARD\r\nNOTE:" + std::string(16 * 1024 * 1024, 'n') + "\r\nEND:VCARD\r\n");
  replaceInCard(scratch, FirstCard, "TEL:[^\r]*", "TEL:555-9999");
  ProgramResult run = sync(scratch, {"--dry-run", "--prefer=cards", "test.dat", "v"});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors,
            "marmot-sync: v/" + broken +
                ":1: a card without END:VCARD; expected END:VCARD before the input ends; the card is left as it is\n"
                "marmot-sync: v/nul.vcf:3: a NUL byte, which no card, CSV or JSON Lines text holds; the "
                "card is left as it is\n"
                "marmot-sync: v/zz-large.vcf: larger than any card (16777247 bytes); the card is left as "
                "it is\n");
  EXPECT_EQ(run.Output,
            "card e0ad3a77\u2026.vcf \u2192 record 1 (Willington, Fay): phone\n"
            "1 record and 0 cards to change, 3 cards not read; nothing changed (--dry-run)\n");
}

// A card that the status knows, replaced by a link to a copy of itself, a FIFO or a directory, is
// told for what it is and left, and so is its record: a link is not followed even to the very
// card, and a FIFO is not waited on.
TEST(SyncWrites, AKnownCardReplacedByAnotherKindOfFileIsLeft) {
  struct Case {
    const char* Title;
    const char* Reason;
  };
  const Case cases[] = {
      {"link", "a symbolic link, which is not followed"},
      {"fifo", "not a regular file"},
      {"directory", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    ScratchDirectory scratch;
    makeBothSides(scratch);
    const std::string card = cardOfRecord(scratch, 2);
    const std::filesystem::path path = scratch / ("v/" + card);
    const std::string title = c.Title;
    if (title == "link") {
      std::filesystem::rename(path, scratch / "copy.vcf");
      std::filesystem::create_symlink("../copy.vcf", path);
    } else {
      std::filesystem::remove(path);
      if (title == "fifo") {
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
      } else {
        std::filesystem::create_directory(path);
      }
    }
    const std::string data = readFile(scratch / "test.dat");
    std::vector<std::string> arguments = HangGuard;
    arguments.insert(arguments.end(), {MARMOT_SYNC_PATH, "test.dat", "v"});
    ProgramResult run = runProgram("/usr/bin/timeout", arguments, scratch.Path);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Errors, "marmot-sync: v/" + card + ": " + c.Reason + "; the card is left as it is\n");
    EXPECT_TRUE(readFile(scratch / "test.dat") == data) << "the record kept";
  }
}

// A card that would need a record past 32,767 is refused, and nothing else is told.
TEST(SyncDryRun, MoreRecordsThanADataFileCountsAreRefused) {
  ScratchDirectory scratch;
  ASSERT_EQ(runProgram(MAKETEST_PATH, {}, scratch.Path).ExitStatus, 0);
  const std::string records = readFile(scratch / "test.dat");
  std::string full;
  while (full.size() < 32767u * 176) full += records;
  full.resize(32767u * 176);
  writeFile(scratch / "full.dat", full);
  std::filesystem::create_directory(scratch / "v");
  writeFile(scratch / "v/new.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Eve Echo\r\nN:Echo;Eve;;;\r\nEND:VCARD\r\n");
  ProgramResult run = sync(scratch, {"--dry-run", "full.dat", "v"});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors,
            "marmot-sync: full.dat: the cards need 32768 records, more than the 32,767 that the record counter of a "
            "data file counts; nothing changed\n");
  EXPECT_EQ(run.Output, "");
  // A file of more records than that is no data file to sync, and is not read into memory: a
  // part record past them counts as a conversion counts it.
  for (const std::size_t extra : {87u, 88u, 176u}) {
    SCOPED_TRACE(extra);
    writeFile(scratch / "more.dat", full + std::string(extra, ' '));
    ProgramResult more = sync(scratch, {"--dry-run", "more.dat", "v"});
    if (extra == 87u) {
      EXPECT_EQ(more.ExitStatus, 1);
      EXPECT_NE(more.Errors.find("the cards need 32768 records"), std::string::npos) << more.Errors;
    } else {
      EXPECT_EQ(more.ExitStatus, 1);
      EXPECT_EQ(more.Errors, "marmot-sync: more.dat: " + std::to_string(full.size() + extra) +
                                 " bytes, more records than the 32,767 that the record counter of a data file "
                                 "counts: not a data file to sync; nothing changed\n");
    }
  }
}

// The test of the layout knows a new file by the fields that a conversion leaves blank: once a
// card brings text into one of them, the file reads as old. The sync reads it in the layout the
// last sync read it in; after a conversion, which the status cannot know, it changes nothing
// until the layout is given, and then starts afresh.
TEST(SyncWrites, TheLayoutIsTheOneTheLastSyncReadItIn) {
  ScratchDirectory scratch;
  ASSERT_EQ(runProgram(MAKETEST_PATH, {}, scratch.Path).ExitStatus, 0);
  ASSERT_EQ(runProgram(NEWFMT_PATH, {"test.dat"}, scratch.Path).ExitStatus, 0);
  ASSERT_EQ(sync(scratch, {"test.dat", "v"}).ExitStatus, 0);
  replaceInCard(scratch, FirstCard, "END:VCARD", "X-MARMOT-FIELD14:hi\r\nEND:VCARD");
  ProgramResult run = sync(scratch, {"test.dat", "v"});
  EXPECT_EQ(run.Output,
            "card e0ad3a77\u2026.vcf \u2192 record 1 (Willington, Fay): field14\n1 record and 0 cards changed\n");
  const std::string shown =
      runProgram(MARMOT_SHOW_PATH, {"--layout=new", "--records=1", "test.dat"}, scratch.Path).Output;
  EXPECT_NE(shown.find("field14: hi\n"), std::string::npos) << shown;
  expectASecondSyncWritesNothing(scratch);
  // marmot-show, whose test of the layout is fooled alike, writes no card from the file so read.
  const auto synced = treeOf(scratch);
  ProgramResult fooled = runProgram(MARMOT_SHOW_PATH, {"--vdir=v", "test.dat"}, scratch.Path);
  EXPECT_EQ(fooled.ExitStatus, 1);
  EXPECT_EQ(fooled.Errors,
            "marmot-show: v/.marmot-status: the data file reads as the old layout, and the last run read it in the "
            "new one; no card is written (give --layout=new, or after a conversion --layout=old)\n");
  EXPECT_TRUE(treeOf(scratch) == synced);
  EXPECT_EQ(runProgram(MARMOT_SHOW_PATH, {"--layout=new", "--vdir=v", "test.dat"}, scratch.Path).ExitStatus, 0);
  expectASecondSyncWritesNothing(scratch);

  ScratchDirectory old;
  makeBothSides(old);
  ASSERT_EQ(sync(old, {"test.dat", "v"}).ExitStatus, 0);
  ASSERT_EQ(runProgram(NEWFMT_PATH, {"test.dat"}, old.Path).ExitStatus, 0);
  const auto before = treeOf(old);
  ProgramResult converted = sync(old, {"test.dat", "v"});
  EXPECT_EQ(converted.ExitStatus, 1);
  EXPECT_EQ(converted.Errors,
            "marmot-sync: test.dat: the data file reads as the new layout, and the last sync read it in the old one; "
            "nothing changed (after a conversion, sync with --layout=new, which starts afresh; where no card changed "
            "since, --prefer=data settles what the conversion changed)\n");
  EXPECT_TRUE(treeOf(old) == before);
  ProgramResult afresh = sync(old, {"--layout=new", "--prefer=data", "test.dat", "v"});
  EXPECT_EQ(afresh.ExitStatus, 0) << afresh.Errors;
  EXPECT_TRUE(
      afresh.Errors.starts_with("marmot-sync: v/.marmot-status: written when the data file was read in the "
                                "old layout: the status is not read, and is written afresh\n"))
      << afresh.Errors;
  ProgramResult quiet = sync(old, {"test.dat", "v"});
  EXPECT_EQ(quiet.ExitStatus, 0) << quiet.Errors;
  EXPECT_EQ(quiet.Output, "in step: 500 contacts\n");
}

// Only the record changed: the card is updated, its other properties (a second TEL, EMAIL, ORG)
// kept byte for byte; so is a card of an address book's own UID, made into a record first.
TEST(SyncWrites, ARecordChangedUpdatesItsCardAndKeepsTheRest) {
  ScratchDirectory scratch;
  makeBothSides(scratch);
  replaceInCard(scratch, FirstCard, "(TEL:[^\r]*\r\n)",
                "$1TEL;TYPE=work:555-0000\r\nEMAIL:fay@example.org\r\nORG:Acme\r\n");
  const std::string own =
      "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:11111111-2222-5333-8444-555555555555\r\nFN:Eve Echo\r\n"
      "N:Echo;Eve;;;\r\nTEL:555-0107\r\nEMAIL;TYPE=home:eve@example.org\r\nEND:VCARD\r\n";
  writeFile(scratch / "v/own.vcf", own);
  const std::string data = readFile(scratch / "test.dat");
  ProgramResult first = sync(scratch, {"test.dat", "v"});
  EXPECT_EQ(first.ExitStatus, 0) << first.Errors;
  EXPECT_EQ(first.Output, "card own.vcf \u2192 new record 501 (Echo, Eve)\n1 record and 0 cards changed\n");
  const std::string extended = cardFile(scratch, FirstCard);
  ASSERT_EQ(readFile(scratch / "test.dat").substr(0, data.size()), data) << "the first card changed no field";

  setPhone(scratch, 1, "1 555-000-0000");
  setPhone(scratch, 501, "555-0199");
  const std::string edited = readFile(scratch / "test.dat");
  ProgramResult run = sync(scratch, {"test.dat", "v"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(run.Output,
            "record 1 (Willington, Fay) \u2192 card e0ad3a77\u2026.vcf: phone\n"
            "record 501 (Echo, Eve) \u2192 card own.vcf: phone\n0 records and 2 cards changed\n");
  EXPECT_EQ(cardFile(scratch, FirstCard),
            std::regex_replace(extended, std::regex("TEL:1 318-243-2768"), "TEL:1 555-000-0000"));
  EXPECT_EQ(cardFile(scratch, "own.vcf"), std::regex_replace(own, std::regex("TEL:555-0107"), "TEL:555-0199"));
  EXPECT_EQ(readFile(scratch / "test.dat"), edited) << "a change of cards alone leaves the data file";
  expectASecondSyncWritesNothing(scratch, 501);
}

// A card with a photo of 300 KiB, as phones keep them: it syncs, and a change of its record
// updates it with the photo kept byte for byte. A card changed only in what no field holds (the
// photo) changes no record: the sync says nothing of it, writes no data file, and the next sync
// finds the card in step.
TEST(SyncWrites, ACardWithALargePhotoSyncs) {
  ScratchDirectory scratch;
  makeBothSides(scratch);
  std::string photo = "PHOTO;ENCODING=b;TYPE=JPEG:";
  for (std::size_t i = 0; photo.size() < 300 * 1024; ++i) photo += static_cast<char>("ABCDEFGHIJ+/0123"[i % 16]);
  std::string folded;
  for (std::size_t at = 0; at < photo.size(); at += 74) folded += (at == 0 ? "" : " ") + photo.substr(at, 74) + "\r\n";
  replaceInCard(scratch, FirstCard, "(TEL:[^\r]*\r\n)", "$1" + folded);
  const std::string data = readFile(scratch / "test.dat");
  ProgramResult first = sync(scratch, {"test.dat", "v"});
  EXPECT_EQ(first.ExitStatus, 0) << first.Errors;
  EXPECT_EQ(first.Output, "in step: 500 contacts\n");
  EXPECT_EQ(first.Errors, "");
  EXPECT_EQ(readFile(scratch / "test.dat"), data);
  EXPECT_FALSE(fileExists(scratch / "test.dat~")) << "no data file written";
  const std::string withPhoto = cardFile(scratch, FirstCard);
  ASSERT_NE(withPhoto.find(folded), std::string::npos);
  expectASecondSyncWritesNothing(scratch);

  setPhone(scratch, 1, "1 555-000-0000");
  ProgramResult run = sync(scratch, {"test.dat", "v"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(run.Output,
            "record 1 (Willington, Fay) \u2192 card e0ad3a77\u2026.vcf: phone\n0 records and 1 card changed\n");
  EXPECT_EQ(cardFile(scratch, FirstCard),
            std::regex_replace(withPhoto, std::regex("TEL:1 318-243-2768"), "TEL:1 555-000-0000"));
  expectASecondSyncWritesNothing(scratch);
}

// The losses of a card read into its record are told in marmot-import's words, from the card
// read again; a card whose record is not written tells none, however long its note.
TEST(SyncWrites, TheLossesOfACardAreToldWhereItsRecordIsWritten) {
  ScratchDirectory scratch;
  makeBothSides(scratch);
  const std::string note = "NOTE:" + std::string(50, 'n');
  replaceInCard(scratch, FirstCard, "TEL:[^\r]*", "TEL:555-9999");
  replaceInCard(scratch, FirstCard, "NOTE:[^\r]*", note);
  const std::string second = cardOfRecord(scratch, 2);
  replaceInCard(scratch, second, "(NOTE:[^\r]*)", "$1" + std::string(15, ' ') + std::string(50, 'x'));
  ProgramResult run = sync(scratch, {"test.dat", "v"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(run.Output,
            "card e0ad3a77\u2026.vcf \u2192 record 1 (Willington, Fay): phone, notes\n1 record and 0 cards changed\n");
  EXPECT_EQ(run.Errors, "marmot-sync: v/" + FirstCard + ":1 (Willington, Fay): notes '" + std::string(50, 'n') +
                            "' cut to '" + std::string(40, 'n') + "'\n");
}

// The memory of a sync grows with the number of cards, not with their bytes: 2,000 cards, each
// with a note of 32 KiB that no record holds (64 MiB of notes in all), sync in far less memory
// than the notes take; a run that kept each card's bytes or the words of its losses needs more.
TEST(SyncWrites, MemoryDoesNotGrowWithTheCardsBytes) {
  const std::string time = "/usr/bin/time";
  if (!fileExists(time)) GTEST_SKIP() << time << " is not installed";
  ScratchDirectory scratch;
  ASSERT_EQ(runProgram(MAKETEST_PATH, {}, scratch.Path).ExitStatus, 0);
  const std::string data = readFile(scratch / "test.dat");
  writeFile(scratch / "test.dat", data + data + data + data);
  ASSERT_EQ(runProgram(MARMOT_SHOW_PATH, {"--vdir=v", "test.dat"}, scratch.Path).ExitStatus, 0);
  // The note's first 40 characters are the record's, padding and all: no record changes.
  const std::string note = "$1" + std::string(15, ' ') + std::string(32 * 1024, 'x') + "\r\n";
  std::size_t cards = 0;
  for (const std::string& name : directoryEntries(scratch / "v")) {
    if (!name.ends_with(".vcf")) continue;
    replaceInCard(scratch, name, "(NOTE:[^\r]*)\r\n", note);
    ++cards;
  }
  ASSERT_EQ(cards, 2000u);
  ProgramResult run = runProgram(time, {"-f", "%M", "-o", "memory", MARMOT_SYNC_PATH, "test.dat", "v"}, scratch.Path);
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(run.Output, "in step: 2000 contacts\n");
  const long kibibytes = std::stol(readFile(scratch / "memory"));
  if (!AddressSanitized) {
    EXPECT_LT(kibibytes, 40 * 1024) << "the peak memory, in KiB, of a sync of 64 MiB of notes";
  }
}

// Only the card changed: the record is updated in place, every other record keeps its bytes, and
// the version replaced is DATA~; with --no-backup none is kept.
TEST(SyncWrites, ACardChangedUpdatesItsRecordInPlace) {
  for (const bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "DATA~ kept" : "--no-backup");
    ScratchDirectory scratch;
    makeBothSides(scratch);
    const std::string data = readFile(scratch / "test.dat");
    replaceInCard(scratch, FirstCard, "TEL:[^\r]*", "TEL:555-9999");
    std::vector<std::string> arguments{"test.dat", "v"};
    if (!backup) arguments.insert(arguments.begin(), "--no-backup");
    ProgramResult run = sync(scratch, arguments);
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Output,
              "card e0ad3a77\u2026.vcf \u2192 record 1 (Willington, Fay): phone\n1 record and 0 cards changed\n");
    const std::string after = readFile(scratch / "test.dat");
    expectOtherRecordsKept(data, after, 1);
    EXPECT_EQ(recordIn(after, 1), recordIn(withPhone(data, 1, "555-9999"), 1));
    if (backup) {
      EXPECT_EQ(readFile(scratch / "test.dat~"), data);
    } else {
      EXPECT_FALSE(fileExists(scratch / "test.dat~"));
    }
    const std::vector<std::string> names =
        backup ? std::vector<std::string>{"test.dat", "test.dat~", "v"} : std::vector<std::string>{"test.dat", "v"};
    EXPECT_EQ(directoryEntries(scratch.Path), names);
    expectASecondSyncWritesNothing(scratch);
  }
}

// A record that the MARMOT program moved to the end and whose phone changed stays its card's
// contact: the card is updated in place, the EMAIL an address book gave it kept, and no card is
// removed or made. So is a record edited in the data file beside an EMAIL added to its card.
TEST(SyncWrites, AMovedAndEditedRecordKeepsItsCard) {
  for (const bool moved : {true, false}) {
    SCOPED_TRACE(moved ? "moved and edited" : "edited beside an EMAIL added");
    ScratchDirectory scratch;
    makeBothSides(scratch);
    const std::string card = cardOfRecord(scratch, 3);
    replaceInCard(scratch, card, "END:VCARD", "EMAIL:joseph@example.org\r\nEND:VCARD");
    ASSERT_EQ(sync(scratch, {"test.dat", "v"}).ExitStatus, 0);
    const std::string data = readFile(scratch / "test.dat");
    if (moved) {
      setRecord(scratch, 501, recordIn(withPhone(data, 3, "555-3333"), 3));
      setRecord(scratch, 3, std::string(Length, ' '));
    } else {
      setPhone(scratch, 3, "555-3333");
      replaceInCard(scratch, card, "END:VCARD", "EMAIL:second@example.org\r\nEND:VCARD");
    }
    ProgramResult run = sync(scratch, {"test.dat", "v"});
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Output, "record " + std::string(moved ? "501" : "3") + " (Willington, Joseph) \u2192 card " +
                              card.substr(0, 8) + "\u2026.vcf: phone\n0 records and 1 card changed\n");
    const std::string updated = cardFile(scratch, card);
    EXPECT_NE(updated.find("TEL:555-3333\r\n"), std::string::npos) << updated;
    EXPECT_NE(updated.find("EMAIL:joseph@example.org\r\n"), std::string::npos) << updated;
    EXPECT_EQ(directoryEntries(scratch / "v").size(), 501u);
    expectASecondSyncWritesNothing(scratch);
  }
}

// A given name corrected in the data file keeps the contact's card, in marmot-sync and in
// marmot-show --vdir alike: the card is updated in place with the EMAIL an address book gave it.
TEST(SyncWrites, AGivenNameCorrectedKeepsItsCard) {
  for (const bool show : {false, true}) {
    SCOPED_TRACE(show ? "marmot-show --vdir" : "marmot-sync");
    ScratchDirectory scratch;
    makeBothSides(scratch);
    const std::string card = cardOfRecord(scratch, 3);
    replaceInCard(scratch, card, "END:VCARD", "EMAIL:joseph@example.org\r\nEND:VCARD");
    ASSERT_EQ(sync(scratch, {"test.dat", "v"}).ExitStatus, 0);
    std::string data = withPhone(readFile(scratch / "test.dat"), 3, show ? "1 318-807-6807" : "555-3333");
    data.replace(2 * Length + 30, 30, "Josephine" + std::string(21, ' '));
    writeFile(scratch / "test.dat", data);
    ProgramResult run =
        show ? runProgram(MARMOT_SHOW_PATH, {"--vdir=v", "test.dat"}, scratch.Path) : sync(scratch, {"test.dat", "v"});
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    const std::string updated = cardFile(scratch, card);
    EXPECT_NE(updated.find("N:Willington;Josephine;"), std::string::npos) << updated;
    EXPECT_NE(updated.find("EMAIL:joseph@example.org\r\n"), std::string::npos) << updated;
    EXPECT_EQ(directoryEntries(scratch / "v").size(), 501u);
    expectASecondSyncWritesNothing(scratch);
  }
}

// A record of bytes that no card holds as they are (a control in the notes) keeps them when its
// card changes elsewhere: an EMAIL added changes no record, and a phone changed changes the phone
// alone.
TEST(SyncWrites, ACardChangedElsewhereKeepsTheBytesNoCardHolds) {
  ScratchDirectory scratch;
  ASSERT_EQ(runProgram(MAKETEST_PATH, {}, scratch.Path).ExitStatus, 0);
  std::string data = readFile(scratch / "test.dat");
  data[2 * Length + 140] = '\x01';
  writeFile(scratch / "test.dat", data);
  ASSERT_EQ(sync(scratch, {"test.dat", "v"}).ExitStatus, 0);
  const std::string card = cardOfRecord(scratch, 3);
  replaceInCard(scratch, card, "END:VCARD", "EMAIL:joseph@example.org\r\nEND:VCARD");
  ProgramResult run = sync(scratch, {"test.dat", "v"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(run.Output, "in step: 500 contacts\n");
  EXPECT_EQ(readFile(scratch / "test.dat"), data);
  // Nor is it a conflict where nothing tells which side changed: a first sync of the card that
  // marmot-show made of the record finds them in step.
  std::filesystem::remove(scratch / "v/.marmot-status");
  run = sync(scratch, {"test.dat", "v"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(run.Output, "in step: 500 contacts\n");
  replaceInCard(scratch, card, "TEL:[^\r]*", "TEL:555-3333");
  run = sync(scratch, {"test.dat", "v"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(run.Output, "card " + card.substr(0, 8) +
                            "\u2026.vcf \u2192 record 3 (Willington, Joseph): phone\n1 record and 0 cards changed\n");
  EXPECT_EQ(readFile(scratch / "test.dat"), withPhone(data, 3, "555-3333"));
  expectASecondSyncWritesNothing(scratch);
}

// A card's name given to another contact (an address book that names its files by contact puts
// a new one in a removed one's place, or renames a card onto it) is no card back: the removed
// contact's record is blanked, the other contact keeps or gets its own, and the next sync is quiet.
TEST(SyncWrites, ANameGivenToAnotherContactIsNoCardBack) {
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "another card renamed onto it" : "a new contact at its name");
    ScratchDirectory scratch;
    makeBothSides(scratch);
    const std::string card = cardOfRecord(scratch, 2);
    if (renamed) {
      std::filesystem::rename(scratch / ("v/" + FirstCard), scratch / ("v/" + card));
    } else {
      writeFile(scratch / "v/new.tmp",
                "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:99999999-8888-7777-6666-555555555555\r\nFN:Nora "
                "Newman\r\nN:Newman;Nora;;;\r\nTEL:555-7777\r\nEND:VCARD\r\n");
      std::filesystem::rename(scratch / "v/new.tmp", scratch / ("v/" + card));
    }
    ProgramResult run = sync(scratch, {"test.dat", "v"});
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    const std::string data = readFile(scratch / "test.dat");
    EXPECT_EQ(recordIn(data, 2), std::string(Length, ' '));
    EXPECT_EQ(recordIn(data, 1).substr(0, 10), "Willington");
    EXPECT_EQ(data.size(), (renamed ? 500 : 501) * Length);
    expectASecondSyncWritesNothing(scratch, renamed ? 499 : 500);
  }
}

// In a vdir without a status, a card of marmot-show's UID that is no card (an address book's broken
// save) is told where it breaks and left as it is; marmot-show writes the others and ends 1.
TEST(SyncWrites, MarmotShowLeavesACardThatIsNoCard) {
  ScratchDirectory scratch;
  makeBothSides(scratch);
  std::filesystem::remove(scratch / "v/.marmot-status");
  replaceInCard(scratch, FirstCard, "TEL:", "BEGIN:VCARD\r\nTEL:");
  const std::string broken = cardFile(scratch, FirstCard);
  setPhone(scratch, 2, "555-2222");
  ProgramResult run = runProgram(MARMOT_SHOW_PATH, {"--vdir=v", "test.dat"}, scratch.Path);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors, "marmot-show: v/" + FirstCard +
                            ":7: a BEGIN inside the card of line 1; expected END:VCARD before it\nmarmot-show: v/" +
                            FirstCard + ": not a card that can be brought up to date: the card is not written\n");
  EXPECT_EQ(cardFile(scratch, FirstCard), broken);
  EXPECT_NE(cardFile(scratch, cardOfRecord(scratch, 2)).find("TEL:555-2222\r\n"), std::string::npos);
}

// A UID longer than the status keeps would make every later status unreadable (each sync a first
// one): such a card is told and left as it is, and the status stays readable.
TEST(SyncWrites, ACardOfAUidLongerThanTheStatusKeepsIsLeft) {
  ScratchDirectory scratch;
  makeBothSides(scratch);
  writeFile(scratch / "v/long.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + std::string(1500, 'x') +
                                        "\r\nFN:Eve Echo\r\nN:Echo;Eve;;;\r\nEND:VCARD\r\n");
  for (int run = 0; run < 2; ++run) {
    ProgramResult synced = sync(scratch, {"test.dat", "v"});
    EXPECT_EQ(synced.ExitStatus, 1);
    EXPECT_EQ(synced.Errors,
              "marmot-sync: v/long.vcf: its UID is longer than the 1024 bytes that the status keeps; the card is left "
              "as it is\n");
  }
  EXPECT_EQ(readFile(scratch / "test.dat").size(), 500 * Length);
}

// Both sides changed: alike, nothing but the status is written; else a conflict that changes
// neither side, until --prefer settles it one way or the other.
TEST(SyncWrites, BothChangedAlikeOrInConflict) {
  {
    SCOPED_TRACE("alike");
    ScratchDirectory scratch;
    makeBothSides(scratch);
    replaceInCard(scratch, FirstCard, "TEL:[^\r]*", "TEL:555-9999");
    setPhone(scratch, 1, "555-9999");
    const std::string data = readFile(scratch / "test.dat"), card = cardFile(scratch, FirstCard);
    ProgramResult run = sync(scratch, {"test.dat", "v"});
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Output, "in step: 500 contacts\n");
    EXPECT_EQ(readFile(scratch / "test.dat"), data);
    EXPECT_EQ(cardFile(scratch, FirstCard), card);
    EXPECT_FALSE(fileExists(scratch / "test.dat~"));
    expectASecondSyncWritesNothing(scratch);
  }
  for (const std::string prefer : {"", "data", "cards"}) {
    SCOPED_TRACE("conflict, --prefer=" + prefer);
    ScratchDirectory scratch;
    makeBothSides(scratch);
    replaceInCard(scratch, FirstCard, "TEL:[^\r]*", "TEL:555-1111");
    setPhone(scratch, 1, "555-2222");
    const std::string data = readFile(scratch / "test.dat"), card = cardFile(scratch, FirstCard);
    const std::string status = readFile(scratch / "v/.marmot-status");
    std::vector<std::string> arguments{"test.dat", "v"};
    if (!prefer.empty()) arguments.insert(arguments.begin(), "--prefer=" + prefer);
    ProgramResult run = sync(scratch, arguments);
    if (prefer.empty()) {
      EXPECT_EQ(run.ExitStatus, 1);
      EXPECT_EQ(run.Errors, "marmot-sync: conflict: record 1 (Willington, Fay) and card v/" + FirstCard +
                                ": phone '555-2222' in the data file, '555-1111' in the card; neither side was changed "
                                "(--prefer=data or --prefer=cards settles it)\n");
      EXPECT_EQ(run.Output, "nothing to change, 1 conflict left\n");
      EXPECT_EQ(readFile(scratch / "test.dat"), data);
      EXPECT_EQ(cardFile(scratch, FirstCard), card);
      EXPECT_EQ(readFile(scratch / "v/.marmot-status"), status) << "the status knows neither change";
      EXPECT_EQ(sync(scratch, {"test.dat", "v"}).ExitStatus, 1) << "the conflict stays until it is settled";
      continue;
    }
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    if (prefer == "data") {
      EXPECT_EQ(readFile(scratch / "test.dat"), data);
      EXPECT_EQ(cardFile(scratch, FirstCard), std::regex_replace(card, std::regex("TEL:555-1111"), "TEL:555-2222"));
    } else {
      EXPECT_EQ(cardFile(scratch, FirstCard), card);
      EXPECT_EQ(readFile(scratch / "test.dat"), withPhone(data, 1, "555-1111"));
    }
    expectASecondSyncWritesNothing(scratch);
  }
}

// New and removed contacts on either side, and a removal on one side against a change on the
// other, where the change wins.
TEST(SyncWrites, NewAndRemovedContactsOnEitherSide) {
  ScratchDirectory scratch;
  makeBothSides(scratch);
  const std::string data = readFile(scratch / "test.dat");
  const std::string card2 = cardOfRecord(scratch, 2), card3 = cardOfRecord(scratch, 3),
                    card4 = cardOfRecord(scratch, 4), card5 = cardOfRecord(scratch, 5);
  // Record 2 blanked, card 3 removed; record 4 blanked while its card changed, card 5 removed
  // while its record changed.
  setRecord(scratch, 2, std::string(Length, ' '));
  std::filesystem::remove(scratch / ("v/" + card3));
  setRecord(scratch, 4, std::string(Length, ' '));
  replaceInCard(scratch, card4, "TEL:[^\r]*", "TEL:555-4444");
  std::filesystem::remove(scratch / ("v/" + card5));
  setPhone(scratch, 5, "555-5555");
  const std::string edited = readFile(scratch / "test.dat");
  ProgramResult run = sync(scratch, {"test.dat", "v"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  std::string after = readFile(scratch / "test.dat");
  EXPECT_FALSE(fileExists(scratch / ("v/" + card2))) << "a blanked record's card is removed";
  EXPECT_EQ(recordIn(after, 3), std::string(Length, ' ')) << "a removed card's record is blanked in place";
  EXPECT_EQ(cardFile(scratch, card5), shownCard(scratch, 5)) << "a changed record's card comes back";
  // The changed card's record comes back in the first blank record.
  EXPECT_EQ(recordIn(after, 2), recordIn(withPhone(data, 4, "555-4444"), 4));
  EXPECT_EQ(recordIn(after, 4), std::string(Length, ' '));
  for (int number : {1, 5, 6, 500}) EXPECT_EQ(recordIn(after, number), recordIn(edited, number)) << number;
  EXPECT_EQ(after.size(), data.size());
  ASSERT_EQ(sync(scratch, {"test.dat", "v"}).Output, "in step: 498 contacts\n");

  // A new card takes the first blank record; a new record gets the card that marmot-show gives it.
  writeFile(scratch / "v/new.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Eve Echo\r\nN:Echo;Eve;;;\r\nEND:VCARD\r\n");
  setRecord(scratch, 501, recordIn(data, 3));
  ProgramResult added = sync(scratch, {"test.dat", "v"});
  EXPECT_EQ(added.ExitStatus, 0) << added.Errors;
  after = readFile(scratch / "test.dat");
  EXPECT_EQ(recordIn(after, 3).substr(0, 60), "Echo" + std::string(26, ' ') + "Eve" + std::string(27, ' '));
  EXPECT_EQ(directoryEntries(scratch / "v").size(), 501u) << "500 cards and the status";
  const std::string newCard = cardOfRecord(scratch, 501);
  EXPECT_EQ(cardFile(scratch, newCard), shownCard(scratch, 501));
  EXPECT_EQ(sync(scratch, {"test.dat", "v"}).Output, "in step: 500 contacts\n");
}

// What refuses a sync changes nothing: a DATA~ that is a link (whose target is never written),
// another sync holding DIR or the data file, a status of another data file.
TEST(SyncWrites, RefusedSyncsChangeNothing) {
  struct Refusal {
    std::string Title;
    std::string Errors;
  };
  const Refusal refusals[] = {
      {"DATA~ a link",
       "marmot-sync: test.dat: its backup test.dat~ is a symbolic link and is never replaced; nothing changed (move "
       "it away, or sync with --no-backup)\n"},
      {"DIR held", "marmot-sync: v: another marmot-sync is writing cards there; run again when it has ended\n"},
      {"DATA held", "marmot-sync: Error 70 at pgm-ctr: 51\n"},
      {"another data file's status", ""},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.Title);
    ScratchDirectory scratch;
    makeBothSides(scratch);
    replaceInCard(scratch, FirstCard, "TEL:[^\r]*", "TEL:555-9999");
    int held = -1;
    std::string errors = refusal.Errors;
    if (refusal.Title == "DATA~ a link") {
      writeFile(scratch / "elsewhere", "kept");
      std::filesystem::create_symlink("elsewhere", scratch / "test.dat~");
    } else if (refusal.Title == "DIR held") {
      held = open((scratch / "v").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else if (refusal.Title == "DATA held") {
      held = open((scratch / "test.dat").c_str(), O_RDONLY | O_CLOEXEC);
    } else {
      ASSERT_EQ(runProgram(MAKETEST_PATH, {}, scratch / "v").ExitStatus, 0);
      std::filesystem::rename(scratch / "v/test.dat", scratch / "other.dat");
      ASSERT_EQ(sync(scratch, {"--prefer=data", "other.dat", "w"}).ExitStatus, 0);
      std::filesystem::remove(scratch / "v/.marmot-status");
      std::filesystem::rename(scratch / "w/.marmot-status", scratch / "v/.marmot-status");
      errors = "marmot-sync: v/.marmot-status: the status of another data file's vdir, " +
               std::filesystem::canonical(scratch.Path).string() +
               "/other.dat; give that data file, or remove the status to start afresh with this one\n";
    }
    if (held >= 0) {
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    }
    const auto before = treeOf(scratch);
    ProgramResult run = sync(scratch, {"test.dat", "v"});
    if (held >= 0) close(held);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Errors, errors);
    EXPECT_EQ(run.Output, "");
    EXPECT_TRUE(treeOf(scratch) == before) << "a refused sync changed a file";
    if (refusal.Title == "DATA~ a link") {
      EXPECT_EQ(readFile(scratch / "elsewhere"), "kept");
    }
  }
}

// A save of the data file while the sync runs (slowed before its exchange) is never lost: in
// place or by a rename, it keeps the data file's name, no card is changed, and the sync says to
// run it again, which then brings the card's change in.
LABELLED_TEST(SyncRaces, ASaveOfTheDataFileDuringTheSyncIsKept, "strace", "timing") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "saved in place" : "saved by a rename");
    ScratchDirectory scratch;
    makeBothSides(scratch);
    replaceInCard(scratch, FirstCard, "TEL:[^\r]*", "TEL:555-9999");
    const std::string card2 = cardOfRecord(scratch, 2);
    setPhone(scratch, 2, "555-2222");
    const std::string cards = cardFile(scratch, FirstCard) + cardFile(scratch, card2);
    std::vector<std::string> arguments = HangGuard;
    arguments.insert(arguments.end(), {Strace, "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", "/dev/null",
                                       "-e", "trace=renameat2", "-e", "inject=renameat2:delay_enter=1500000:when=1",
                                       MARMOT_SYNC_PATH, "test.dat", "v"});
    StartedProgram started = startProgram("/usr/bin/timeout", arguments, scratch.Path);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::string save = withPhone(readFile(scratch / "test.dat"), 3, "555-3333");
    if (inPlace) {
      writeFile(scratch / "test.dat", save);
    } else {
      writeFile(scratch / "saved", save);
      std::filesystem::rename(scratch / "saved", scratch / "test.dat");
    }
    ProgramResult run = finishProgram(started);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Errors, "marmot-sync: test.dat: the data file changed during the sync; run it again\n");
    EXPECT_EQ(readFile(scratch / "test.dat"), save);
    EXPECT_EQ(cardFile(scratch, FirstCard) + cardFile(scratch, card2), cards) << "no card changed";
    EXPECT_FALSE(fileExists(scratch / "test.dat~"));
    EXPECT_EQ(directoryEntries(scratch.Path), (std::vector<std::string>{"test.dat", "v"}));
    ProgramResult again = sync(scratch, {"test.dat", "v"});
    EXPECT_EQ(again.ExitStatus, 0) << again.Errors;
    EXPECT_EQ(recordIn(readFile(scratch / "test.dat"), 1), recordIn(withPhone(save, 1, "555-9999"), 1));
    EXPECT_EQ(readFile(scratch / "test.dat~"), save);
  }
}

// A card that an address book saves while the sync places the cards (each rename slowed) keeps
// its save: it is neither replaced nor removed, the sync says so, tells no change of it and counts
// none, and ends 1; the next sync finds both sides changed.
LABELLED_TEST(SyncRaces, ACardSavedDuringTheSyncIsNeverReplaced, "strace", "timing") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  for (const bool removal : {false, true}) {
    SCOPED_TRACE(removal ? "a card to be removed" : "a card to be replaced");
    ScratchDirectory scratch;
    makeBothSides(scratch);
    const std::string card = cardOfRecord(scratch, 3);
    if (removal) {
      setRecord(scratch, 3, std::string(Length, ' '));
    } else {
      setPhone(scratch, 3, "555-3333");
    }
    std::vector<std::string> arguments = HangGuard;
    arguments.insert(arguments.end(), {Strace, "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", "/dev/null",
                                       "-e", "trace=renameat2", "-e", "inject=renameat2:delay_enter=1500000",
                                       MARMOT_SYNC_PATH, "test.dat", "v"});
    StartedProgram started = startProgram("/usr/bin/timeout", arguments, scratch.Path);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::string save = std::regex_replace(cardFile(scratch, card), std::regex("TEL:[^\r]*"), "TEL:555-7777");
    writeFile(scratch / "saved", save);
    std::filesystem::rename(scratch / "saved", scratch / ("v/" + card));
    ProgramResult run = finishProgram(started);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Errors, "marmot-sync: v/" + card + ": " +
                              (removal ? "changed while the card was removed: the card is kept"
                                       : "changed while the card was written: the card is not written") +
                              "\n");
    EXPECT_EQ(run.Output, "0 records and 0 cards changed, 1 card change not made\n");
    EXPECT_EQ(cardFile(scratch, card), save);
    EXPECT_EQ(directoryEntries(scratch / "v").size(), 501u) << "no version left aside";
    ProgramResult again = sync(scratch, {"test.dat", "v"});
    if (removal) {
      EXPECT_EQ(again.ExitStatus, 0) << again.Errors;
      EXPECT_EQ(recordIn(readFile(scratch / "test.dat"), 3).substr(PhoneAt, 8), "555-7777") << "the save came back";
    } else {
      EXPECT_EQ(again.ExitStatus, 1);
      EXPECT_NE(again.Errors.find("conflict: record 3"), std::string::npos) << again.Errors;
    }
  }
}

// A card written is on the disk before it takes its name: a few are each flushed on their own
// (a flush of the whole file system waits for all that other programs wrote), each before its
// name is given.
LABELLED_TEST(SyncWrites, ACardWrittenIsFlushedBeforeItTakesItsName, "strace") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  ScratchDirectory scratch;
  makeBothSides(scratch);
  setPhone(scratch, 3, "555-3333");
  setPhone(scratch, 7, "555-7777");
  std::vector<std::string> arguments = HangGuard;
  arguments.insert(arguments.end(),
                   {Strace, "-f", "-qq", "-y", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", scratch / "trace", "-e",
                    "trace=fsync,syncfs,renameat2", MARMOT_SYNC_PATH, "test.dat", "v"});
  ProgramResult run = runProgram("/usr/bin/timeout", arguments, scratch.Path);
  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  std::vector<std::string> flushed, named;
  std::istringstream lines(readFile(scratch / "trace"));
  const std::regex hidden("\\.marmot-card-[a-z0-9]{12}\\.tmp");
  for (std::string line; std::getline(lines, line);) {
    std::smatch found;
    if (line.find("syncfs(") != std::string::npos) ADD_FAILURE() << "the file system flushed for two cards";
    if (!std::regex_search(line, found, hidden)) continue;
    if (line.find("fsync(") != std::string::npos) flushed.push_back(found.str());
    if (line.find("renameat2(") != std::string::npos) {
      EXPECT_NE(std::find(flushed.begin(), flushed.end(), found.str()), flushed.end())
          << found.str() << " took its name unflushed";
      named.push_back(found.str());
    }
  }
  EXPECT_EQ(named.size(), 2u);
}

// A card that grows after its bytes were read (the read slowed at its end, which has then given
// all that the file held) is another version: it is told and left as it is, not taken as read.
LABELLED_TEST(SyncRaces, ACardThatGrowsAsItIsReadIsLeft, "strace", "timing") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  ScratchDirectory scratch;
  makeBothSides(scratch);
  const std::string card = cardOfRecord(scratch, 3);
  const std::string path = scratch / ("v/" + card);
  std::vector<std::string> arguments = HangGuard;
  arguments.insert(arguments.end(),
                   {Strace, "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", "/dev/null", "-P", path, "-e",
                    "trace=pread64", "-e", "inject=pread64:delay_exit=1500000", MARMOT_SYNC_PATH, "test.dat", "v"});
  StartedProgram started = startProgram("/usr/bin/timeout", arguments, scratch.Path);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  std::ofstream(path, std::ios::binary | std::ios::app) << "X-ADDED:1\r\n";
  ProgramResult run = finishProgram(started);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors, "marmot-sync: v/" + card + ": changed while it was read; the card is left as it is\n");
}

// An address book that saves a card by removing it and making it anew leaves it missing for a
// moment: a card missing when the sync lists DIR (the listing slowed) and there again before the
// data file is written does not blank its record.
LABELLED_TEST(SyncRaces, ACardMissingForAMomentKeepsItsRecord, "strace", "timing") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  ScratchDirectory scratch;
  ASSERT_EQ(runProgram(MAKETEST_PATH, {}, scratch.Path).ExitStatus, 0);
  writeFile(scratch / "test.dat", readFile(scratch / "test.dat").substr(0, 3 * Length));
  ASSERT_EQ(runProgram(MARMOT_SHOW_PATH, {"--vdir=v", "test.dat"}, scratch.Path).ExitStatus, 0);
  const std::string card = cardOfRecord(scratch, 3), bytes = cardFile(scratch, card);
  const std::string data = readFile(scratch / "test.dat");
  std::filesystem::remove(scratch / ("v/" + card));
  // The third listing is DIR's: the data file's directory is listed first, in two calls.
  std::vector<std::string> arguments = HangGuard;
  arguments.insert(arguments.end(), {Strace, "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", "/dev/null", "-e",
                                     "trace=getdents64", "-e", "inject=getdents64:delay_exit=1500000:when=3",
                                     MARMOT_SYNC_PATH, "test.dat", "v"});
  StartedProgram started = startProgram("/usr/bin/timeout", arguments, scratch.Path);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  writeFile(scratch / ("v/" + card), bytes);
  ProgramResult run = finishProgram(started);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors,
            "marmot-sync: v/" + card + ": there again since the sync read DIR: its record is not blanked\n");
  EXPECT_EQ(run.Output, "0 records and 0 cards changed, 1 record change not made\n");
  EXPECT_EQ(readFile(scratch / "test.dat"), data);
  ProgramResult again = sync(scratch, {"test.dat", "v"});
  EXPECT_EQ(again.ExitStatus, 0) << again.Errors;
  EXPECT_EQ(again.Output, "in step: 3 contacts\n");
  EXPECT_EQ(readFile(scratch / "test.dat"), data);
}

// Both sides changed: card 1 edited, record 2 edited, card 3 removed, record 4 blanked, and a new
// card.
void changeBothSides(const ScratchDirectory& scratch) {
  makeBothSides(scratch);
  replaceInCard(scratch, FirstCard, "TEL:[^\r]*", "TEL:555-9999");
  setPhone(scratch, 2, "555-2222");
  std::filesystem::remove(scratch / ("v/" + cardOfRecord(scratch, 3)));
  setRecord(scratch, 4, std::string(Length, ' '));
  writeFile(scratch / "v/new.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Eve Echo\r\nN:Echo;Eve;;;\r\nEND:VCARD\r\n");
}

// The cards of DIR, by name.
std::map<std::string, std::string> cardsOf(const ScratchDirectory& scratch) {
  std::map<std::string, std::string> cards;
  for (const std::string& name : directoryEntries(scratch / "v")) {
    if (name.ends_with(".vcf")) cards[name] = cardFile(scratch, name);
  }
  return cards;
}

// A sync that would change only cards still proves that the data file holds the version it read
// before it changes one: a backup copied back over an emptied data file while the sync reads the
// cards (the first card's read slowed) does not remove every card.
LABELLED_TEST(SyncRaces, ASaveDuringASyncOfCardsOnlyIsKept, "strace", "timing") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  ScratchDirectory scratch;
  ASSERT_EQ(runProgram(MAKETEST_PATH, {}, scratch.Path).ExitStatus, 0);
  writeFile(scratch / "test.dat", readFile(scratch / "test.dat").substr(0, 3 * Length));
  ASSERT_EQ(runProgram(MARMOT_SHOW_PATH, {"--vdir=v", "test.dat"}, scratch.Path).ExitStatus, 0);
  const std::string saved = readFile(scratch / "test.dat");
  const auto cards = cardsOf(scratch);
  writeFile(scratch / "test.dat", "");
  std::vector<std::string> arguments = HangGuard;
  arguments.insert(arguments.end(), {Strace, "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", "/dev/null", "-P",
                                     scratch / ("v/" + FirstCard), "-e", "trace=pread64", "-e",
                                     "inject=pread64:delay_enter=1500000:when=1", MARMOT_SYNC_PATH, "test.dat", "v"});
  StartedProgram started = startProgram("/usr/bin/timeout", arguments, scratch.Path);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  writeFile(scratch / "test.dat", saved);
  ProgramResult run = finishProgram(started);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors, "marmot-sync: test.dat: the data file changed during the sync; run it again\n");
  EXPECT_EQ(run.Output, "");
  EXPECT_EQ(cardsOf(scratch), cards);
  ProgramResult again = sync(scratch, {"test.dat", "v"});
  EXPECT_EQ(again.ExitStatus, 0) << again.Errors;
  EXPECT_EQ(again.Output, "in step: 3 contacts\n");
}

// Whether some file under the directory holds the bytes.
bool heldUnderSomeName(const std::string& directory, const std::string& bytes) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file() && !entry.is_symlink() && readFile(entry.path()) == bytes) return true;
  }
  return false;
}

// A sync with changes on both sides killed as it enters each of its calls that change a file (or
// tell a change) in turn: every version either side held keeps a name, and the next sync reaches
// the data file and the cards of an uninterrupted one, with no conflict.
LABELLED_TEST(SyncKills, AKillAtAnyCallConvergesOnTheNextSync, "strace", "slow") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  ScratchDirectory whole;
  changeBothSides(whole);
  ProgramResult uninterrupted = sync(whole, {"test.dat", "v"});
  ASSERT_EQ(uninterrupted.ExitStatus, 0) << uninterrupted.Errors;
  const std::string data = readFile(whole / "test.dat");
  const std::map<std::string, std::string> cards = cardsOf(whole);
  const std::string calls[] = {"flock",  "write",  "fchown",   "fchmod",    "fremovexattr", "fsync",
                               "syncfs", "rename", "renameat", "renameat2", "unlinkat",     "linkat"};
  int killed = 0;
  for (const std::string& call : calls) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(call + " #" + std::to_string(nth));
      ScratchDirectory scratch;
      changeBothSides(scratch);
      const std::string dataRead = readFile(scratch / "test.dat");
      const std::string cardEdited = cardFile(scratch, FirstCard);
      std::vector<std::string> arguments = HangGuard;
      arguments.insert(
          arguments.end(),
          {Strace, "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", "/dev/null", "-e", "trace=" + call, "-e",
           "inject=" + call + ":signal=KILL:when=" + std::to_string(nth), MARMOT_SYNC_PATH, "test.dat", "v"});
      ProgramResult run = runProgram("/usr/bin/timeout", arguments, scratch.Path);
      if (run.ExitStatus == 0) break;  // the sync makes fewer such calls
      ++killed;
      EXPECT_TRUE(heldUnderSomeName(scratch.Path, dataRead)) << "the data file as read";
      EXPECT_TRUE(heldUnderSomeName(scratch / "v", cardEdited)) << "the card as the address book saved it";
      ProgramResult again = sync(scratch, {"test.dat", "v"});
      EXPECT_EQ(again.ExitStatus, 0) << again.Errors;
      EXPECT_EQ(again.Errors.find("conflict"), std::string::npos) << again.Errors;
      EXPECT_TRUE(readFile(scratch / "test.dat") == data) << "the data file of an uninterrupted sync";
      EXPECT_TRUE(cardsOf(scratch) == cards) << "the cards of an uninterrupted sync";
      EXPECT_EQ(sync(scratch, {"test.dat", "v"}).Output, "in step: 499 contacts\n");
      if (run.ExitStatus != 128 + SIGKILL && run.ExitStatus != 137) break;
    }
  }
  EXPECT_GT(killed, 20);
}

// Run by root in a user's directory, what the sync makes is the user's: DIR, every card and the
// status, and the data file and its DATA~ keep the user as their owner; the user's next sync
// there finds its own files.
LABELLED_TEST(SyncWrites, WhatRootMakesInAUsersDirectoryIsTheUsers, "root") {
  SKIP_UNLESS_ROOT("only root writes in another user's directory");
  constexpr uid_t Nobody = 65534;
  ScratchDirectory scratch;
  ASSERT_EQ(runProgram(MAKETEST_PATH, {}, scratch.Path).ExitStatus, 0);
  std::filesystem::create_directory(scratch / "home");
  ASSERT_EQ(chmod(scratch.Path.c_str(), 0755), 0);
  ASSERT_EQ(chown((scratch / "home").c_str(), Nobody, Nobody), 0);
  std::filesystem::rename(scratch / "test.dat", scratch / "home/test.dat");
  ASSERT_EQ(chown((scratch / "home/test.dat").c_str(), Nobody, Nobody), 0);
  ProgramResult first = sync(scratch, {"home/test.dat", "home/v"});
  ASSERT_EQ(first.ExitStatus, 0) << first.Errors;
  EXPECT_EQ(first.Output.substr(first.Output.rfind('\n', first.Output.size() - 2) + 1),
            "0 records and 500 cards changed\n");
  const std::string card = scratch / ("home/v/" + FirstCard);
  writeFile(card, std::regex_replace(readFile(card), std::regex("TEL:[^\r]*"), "TEL:555-9999"));
  ProgramResult run = sync(scratch, {"home/test.dat", "home/v"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_TRUE(fileExists(scratch / "home/test.dat~"));
  std::vector<std::string> names{"home/v", "home/test.dat", "home/test.dat~", "home/v/.marmot-status"};
  for (const std::string& name : directoryEntries(scratch / "home/v")) names.push_back("home/v/" + name);
  for (const std::string& name : names) {
    struct stat status;
    ASSERT_EQ(lstat((scratch / name).c_str(), &status), 0) << name;
    EXPECT_EQ(status.st_uid, Nobody) << name;
  }
  ProgramResult asUser =
      runProgram(reachableProgram(MARMOT_SYNC_PATH), {"home/test.dat", "home/v"}, scratch.Path, {.AsNobody = true});
  EXPECT_EQ(asUser.ExitStatus, 0) << asUser.Errors;
  EXPECT_EQ(asUser.Output, "in step: 500 contacts\n");
}

// A look at a card that fails is told as itself and proves nothing: the card is neither taken for
// removed (its record blanked) nor for changed, nothing is written, and the sync ends 1.
LABELLED_TEST(SyncWrites, AFailedLookAtACardIsToldAndChangesNothing, "strace") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  for (const int nth : {200, 600, 900}) {
    SCOPED_TRACE("look #" + std::to_string(nth));
    ScratchDirectory scratch;
    makeBothSides(scratch);
    const auto before = treeOf(scratch);
    std::vector<std::string> arguments = HangGuard;
    arguments.insert(arguments.end(), {Strace, "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", "/dev/null",
                                       "-e", "trace=newfstatat,fstat,statx", "-e",
                                       "inject=newfstatat,fstat,statx:error=EIO:when=" + std::to_string(nth),
                                       MARMOT_SYNC_PATH, "test.dat", "v"});
    ProgramResult run = runProgram("/usr/bin/timeout", arguments, scratch.Path);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_TRUE(std::regex_match(run.Errors, std::regex("marmot-sync: v/[0-9a-f-]+\\.vcf: Input/output error\n")))
        << run.Errors;
    EXPECT_TRUE(treeOf(scratch) == before) << "a file was written";
  }
}

// A status that cannot be read makes a first sync, which says so: the cards pair by UID, a card
// edited since is a conflict (nothing tells which side changed), and the status is written afresh.
TEST(SyncWrites, AStatusThatCannotBeReadMakesAFirstSync) {
  ScratchDirectory scratch;
  makeBothSides(scratch);
  writeFile(scratch / "v/.marmot-status", "garbage\n");
  ProgramResult run = sync(scratch, {"test.dat", "v"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(run.Errors,
            "marmot-sync: v/.marmot-status: line 1: not a status of this program's, or of a version it does not read: "
            "the status is not read, and is written afresh\n");
  EXPECT_EQ(run.Output, "in step: 500 contacts\n");
  EXPECT_TRUE(readFile(scratch / "v/.marmot-status").starts_with("marmot-vdir-status 2\n"));
  expectASecondSyncWritesNothing(scratch);
  writeFile(scratch / "v/.marmot-status", "garbage\n");
  replaceInCard(scratch, FirstCard, "TEL:[^\r]*", "TEL:555-9999");
  EXPECT_EQ(sync(scratch, {"test.dat", "v"}).ExitStatus, 1) << "a conflict, at a first sync";
}

}  // namespace
