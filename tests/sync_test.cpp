// marmot-sync end to end, through --dry-run: a data file made by maketest, its cards written by
// marmot-show --vdir, then changed on either side as a user or an address book changes them.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <tuple>

#include <gtest/gtest.h>

#include "program_run.h"

namespace {

// The card of maketest's first record, as marmot-show --vdir names it.
const std::string FirstCard = "e0ad3a77-1acc-5935-a9af-c2da5674cba8.vcf";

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

// Every file of the scratch directory: its bytes, inode and modification time.
std::map<std::string, std::tuple<std::string, ino_t, std::int64_t>> treeOf(const ScratchDirectory& scratch) {
  std::map<std::string, std::tuple<std::string, ino_t, std::int64_t>> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.Path)) {
    struct stat status;
    lstat(entry.path().c_str(), &status);
    tree[entry.path()] = {entry.is_regular_file() ? readFile(entry.path()) : "", status.st_ino,
                          status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec};
  }
  return tree;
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
      ": phone '1 318-243-2768' in the data file, '555-9999' in the card; neither side changed (--prefer=data or "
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
  writeFile(scratch / "v/zz-large.vcf", "BEGIN:VCARD\r\nNOTE:" + std::string(1024 * 1024, 'n') + "\r\nEND:VCARD\r\n");
  replaceInCard(scratch, FirstCard, "TEL:[^\r]*", "TEL:555-9999");
  ProgramResult run = sync(scratch, {"--dry-run", "--prefer=cards", "test.dat", "v"});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors,
            "marmot-sync: v/" + broken +
                ":1: a card without END:VCARD; expected END:VCARD before the input ends; the card is left as it is\n"
                "marmot-sync: v/nul.vcf:3: a NUL byte, which no card, CSV or JSON Lines text holds; the "
                "card is left as it is\n"
                "marmot-sync: v/zz-large.vcf: larger than any card (1048607 bytes); the card is left as "
                "it is\n");
  EXPECT_EQ(run.Output,
            "card e0ad3a77\u2026.vcf \u2192 record 1 (Willington, Fay): phone\n"
            "1 record and 0 cards to change, 3 cards not read; nothing changed (--dry-run)\n");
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
}

}  // namespace
