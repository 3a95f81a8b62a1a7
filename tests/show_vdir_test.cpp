// marmot-show's vdir end to end: a file for each card, written again only when it changed, found
// as a data file is found, and read by the programs that keep such a directory.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "show_cases.h"

namespace {

const std::string Khard = "/usr/bin/khard";
const std::string Vdirsyncer = "/usr/bin/vdirsyncer";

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

const std::string StatusFile = ".marmot-status";

// What each entry of the directory holds, as entryAt describes it; the vdir's status, which the
// tests of the status look at, left out.
std::map<std::string, std::string> entriesOf(const std::string& directory) {
  std::map<std::string, std::string> entries;
  for (const std::string& name : directoryEntries(directory)) {
    if (name != StatusFile) entries[name] = entryAt(directory + "/" + name).value();
  }
  return entries;
}

// Which file each name of the directory holds, and which version of it.
std::map<std::string, std::pair<ino_t, std::int64_t>> versionsIn(const std::string& directory) {
  std::map<std::string, std::pair<ino_t, std::int64_t>> versions;
  for (const std::string& name : directoryEntries(directory)) {
    if (name == StatusFile) continue;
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
LABELLED_TEST(ShowCards, AVdirOfTheCardsListsEveryContact, "ecosystem") {
  SKIP_WITHOUT_ECOSYSTEM_PROGRAM(Khard);
  ScratchDirectory directory;
  ASSERT_EQ(runProgram(Maketest, {}, directory.Path).ExitStatus, 0);
  ProgramResult cards = runProgram(Show, {"--format=vcard", "test.dat"}, directory.Path);
  ASSERT_EQ(cards.ExitStatus, 0);
  ProgramResult vdir = runProgram(Show, {"--vdir=cards", "test.dat"}, directory.Path);
  ASSERT_EQ(vdir.ExitStatus, 0) << vdir.Errors;
  std::set<std::string> uids;
  for (const std::string& uid : uidsOf(cards.Output)) uids.insert(uid);
  ASSERT_EQ(entriesOf(directory / "cards").size(), 500u);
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
  EXPECT_EQ(entriesOf(run / "cards").size(), 3u) << "the cards of records outside the range are kept";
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
// the same. A card of this program's shape and UID that the vdir's status does not know is no card
// of its runs, and stays too; only a hidden card or status that a run that was ended left behind
// is removed, and a card that it moved aside stays.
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
      // A card of this program's shape and UID, but not in the status: no card of its runs.
      {gone + ".vcf", cardWithUid(gone)},
      // Not of the shape of a hidden card.
      {".marmot-show-" + cards[7].first + "-0A1B2C3D4E5F.tmp", "capitals\n"},
      {".marmot-show-" + cards[7].first + "-0a1b2c3d4e5.tmp", "eleven\n"},
      {".marmot-show-" + cards[7].first + "_0a1b2c3d4e5f.tmp", "no dash\n"},
      // A card that a killed run moved aside, which may be an address book's save.
      {".marmot-aside-0a1b2c3d4e5f.tmp", "BEGIN:VCARD\r\nFN:Saved\r\n"},
  };
  writeFile(run / "outside.vcf", cardWithUid(linked));
  writeFile(run / "secret", "secret\n");
  for (const auto& [name, entry] : planted) {
    std::filesystem::remove(run / "cards/" + name);
    makeEntry(run / "cards/" + name, entry);
  }
  // Hidden cards that ended runs left, under the name of earlier runs and with a random part.
  writeFile(run / "cards/.marmot-show-" + cards[4].first + ".tmp", "BEGIN:VCARD\r\n");
  writeFile(run / "cards/.marmot-show-" + cards[6].first + "-0a1b2c3d4e5f.tmp", "BEGIN:VCARD\r\n");
  writeFile(run / "cards/.marmot-card-0a1b2c3d4e5f.tmp", "BEGIN:VCARD\r\n");
  writeFile(run / "cards/.marmot-status-0a1b2c3d4e5f.tmp", "marmot-vdir-status 1\n");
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
    EXPECT_EQ(entriesOf(run / "cards").size(), name.Errors.empty() ? 500u : 0u);
    EXPECT_EQ(directoryEntries(run / "twin").size() + directoryEntries(run / "Twin").size(), 0u);
    EXPECT_FALSE(entryAt(run / "nowhere")) << "nothing made where the link leads";
    EXPECT_FALSE(entryAt(run / "CARDS"));
  }
}

// The hidden file of a card has a random part in its name, so what another user made at a name
// the card could be written under beforehand blocks nothing: with a file, a directory or a link
// at each card's hidden name of earlier runs, every card is written, those entries are left as
// they are, and nothing else is left. Another user's files need root to be made; a sticky shared
// directory is where they could be.
LABELLED_TEST(ShowVdir, NothingMadeAtAHiddenNameBeforehandBlocksACard, "root") {
  struct Case {
    std::string Title;
    std::string Entry;
    bool Nobodys;
  };
  const Case cases[] = {
      {"a directory", DirectoryEntry, false},
      {"a link", linkTo("../elsewhere"), false},
      {"another user's file", "theirs\n", true},
  };
  for (const Case& planted : cases) {
    SCOPED_TRACE(planted.Title);
    if (planted.Nobodys) {
      SKIP_UNLESS_ROOT(NeedsRoot);
    }
    VdirRun run;
    std::filesystem::create_directory(run / "cards");
    chmod((run / "cards").c_str(), 01777);
    std::map<std::string, std::string> expected = vdirOf(run.cards(run.Data));
    for (const auto& [name, card] : vdirOf(run.cards(run.Data))) {
      const std::string hidden = ".marmot-show-" + name.substr(0, name.size() - 4) + ".tmp";
      makeEntry(run / ("cards/" + hidden), planted.Entry);
      if (planted.Nobodys) {
        ASSERT_EQ(lchown((run / ("cards/" + hidden)).c_str(), NobodyId, NobodyId), 0);
      }
      expected[hidden] = planted.Entry;
    }
    ProgramResult written = run.vdir(run.Data);
    EXPECT_EQ(written.ExitStatus, 0) << written.Errors;
    EXPECT_EQ(written.Errors, "");
    EXPECT_TRUE(entriesOf(run / "cards") == expected) << "every card, the entries as they were, and nothing else";
  }
}

// Whose each entry of the directory is, and its group, by name; the directory itself as ".".
std::map<std::string, std::pair<uid_t, gid_t>> ownersIn(const std::string& directory) {
  std::map<std::string, std::pair<uid_t, gid_t>> owners;
  std::vector<std::string> names = directoryEntries(directory);
  names.push_back(".");
  for (const std::string& name : names) {
    struct stat status;
    EXPECT_EQ(lstat((directory + "/" + name).c_str(), &status), 0) << name;
    owners[name] = {status.st_uid, status.st_gid};
  }
  return owners;
}

// What root makes in a user's directory is that user's, with the directory's group: the vdir that
// root makes there, every card in it and its status. So root's next runs there find the user's
// own files, and write, keep, replace and remove cards as the user's runs would.
LABELLED_TEST(ShowVdir, WhatRootMakesInAUsersDirectoryIsTheUsers, "root") {
  SKIP_UNLESS_ROOT(NeedsRoot);
  VdirRun run;
  std::filesystem::create_directory(run / "home");
  ASSERT_EQ(chown((run / "home").c_str(), NobodyId, NobodyId), 0);
  const std::string changed = withField(run.Data, 3, OldPhone, "1 555-000-0000    ");
  const std::string deleted = changed.substr(0, OldLength * 9) + changed.substr(OldLength * 10);
  for (const std::string* data : std::vector<const std::string*>{&run.Data, &run.Data, &changed, &deleted}) {
    writeFile(run / "data.dat", *data);
    std::vector<std::string> arguments = HangGuard;
    arguments.insert(arguments.end(), {Show, "--vdir=home/cards", "--layout=old", "data.dat"});
    ProgramResult written = runProgram("/usr/bin/timeout", arguments, run.Directory.Path);
    EXPECT_EQ(written.ExitStatus, 0) << written.Errors;
    EXPECT_TRUE(entriesOf(run / "home/cards") == vdirOf(run.cards(*data))) << "every card, and nothing else";
    for (const auto& [name, owner] : ownersIn(run / "home/cards")) {
      EXPECT_EQ(owner, std::make_pair(NobodyId, static_cast<gid_t>(NobodyId))) << name;
    }
  }
}

// The directory that root makes for a user is the user's from its first moment: the user, who may
// rename anything in the user's own directory, cannot put another directory of root's under its
// name while it is made and have root give that one away.
LABELLED_TEST(ShowVdir, TheDirectoryMadeForAUserIsNeverAnotherGivenAway, "root", "strace", "timing") {
  SKIP_UNLESS_ROOT(NeedsRoot);
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  VdirRun run;
  std::filesystem::create_directories(run / "home/roots");
  ASSERT_EQ(chown((run / "home").c_str(), NobodyId, NobodyId), 0);
  writeFile(run / "data.dat", run.Data);
  std::vector<std::string> arguments = HangGuard;
  arguments.insert(arguments.end(),
                   {Strace, "-f", "-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=mkdirat",
                    "-e", "inject=mkdirat:delay_exit=1500000", Show, "--vdir=home/cards", "--layout=old", "data.dat"});
  StartedProgram shown = startProgram("/usr/bin/timeout", arguments, run.Directory.Path);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ProgramResult swapped =
      runProgram("/bin/sh", {"-c", "mv cards made && mv roots cards"}, run / "home", {.AsNobody = true});
  ProgramResult written = finishProgram(shown);
  ASSERT_EQ(swapped.ExitStatus, 0) << swapped.Errors;
  struct stat roots {
  }, made{};
  ASSERT_EQ(stat((run / "home/cards").c_str(), &roots), 0);
  ASSERT_EQ(stat((run / "home/made").c_str(), &made), 0);
  EXPECT_EQ(roots.st_uid, 0u) << "root's directory was given away";
  EXPECT_EQ(directoryEntries(run / "home/cards"), std::vector<std::string>{});
  EXPECT_EQ(made.st_uid, NobodyId);
  EXPECT_EQ(written.ExitStatus, 1) << written.Errors;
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

// A look at a card's name or a read of a card that fails is told as itself, with status 1, and
// every card stays as it was: a failure is never taken for a card that is gone, nor for one
// changed while the cards were written. The nth call on the card's name, or on one of the run's
// files of a random name, fails: of a gone card, its look, its read, the look that follows the
// read and the look at it moved aside; of a card that is written anew, the status and the read of
// the card read to compare, the look at its new content before it takes the name, and the look at
// what it took the place of (found in a trace of a run like it, since their names are drawn at
// random); of a hidden file that an earlier run left, the look before its removal and the removal.
// The line of the vdir's status that records the card of the UUID, or none.
std::string statusLineOf(const std::string& status, const std::string& uuid) {
  std::size_t at = status.find(" " + uuid + ".vcf ");
  if (at == std::string::npos) return "";
  std::size_t start = status.rfind('\n', at) + 1;
  return status.substr(start, status.find('\n', at) - start);
}

LABELLED_TEST(ShowVdir, AFailedLookOrReadIsToldAndLeavesTheCards, "strace") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  // What the run after the first finds: record 10 deleted, record 3 changed, or the same records
  // and the hidden file of record 3's card, left by a run that was ended.
  enum class Found { Deleted, Changed, Leftover };
  struct Case {
    std::string Title;
    Found Data;
    std::string Drawn;  // the start of the name of the file of a random name that the call is on, or none
    std::string Call;
    int Nth;
    bool ToldAsCard = false;  // the failure is told of the card whose file was moved aside
  };
  const Case cases[] = {
      {"the look at a gone card", Found::Deleted, "", "newfstatat", 1},
      {"the read of a gone card", Found::Deleted, "", "pread64", 1},
      {"the look after a gone card was read", Found::Deleted, "", "newfstatat", 3},
      {"the look at a gone card moved aside", Found::Deleted, ".marmot-aside-", "newfstatat", 1, true},
      {"the status of a card that is read to be compared", Found::Changed, "", "newfstatat", 2},
      {"the read of a card to be compared", Found::Changed, "", "pread64", 1},
      {"the look at a new card before it takes the name", Found::Changed, ".marmot-card-", "newfstatat", 1},
      {"the look at the card that a new one took the place of", Found::Changed, ".marmot-aside-", "newfstatat", 1,
       true},
      {"the look at a leftover hidden file", Found::Leftover, "", "newfstatat", 1},
      {"the removal of a leftover hidden file", Found::Leftover, "", "unlinkat", 1},
  };
  for (const Case& failing : cases) {
    SCOPED_TRACE(failing.Title);
    VdirRun run;
    ASSERT_EQ(run.vdir(run.Data).ExitStatus, 0);
    bool deleted = failing.Data == Found::Deleted;
    const std::string uuid = cardsByUuid(run.cards(run.Data))[deleted ? 9 : 2].first;
    // A file of a random name is the one whose name the report gives.
    const bool drawn = !failing.Drawn.empty();
    const std::string entry = drawn                             ? failing.Drawn + "[a-z0-9]{12}\\.tmp"
                              : failing.Data == Found::Leftover ? ".marmot-show-" + uuid + ".tmp"
                                                                : uuid + ".vcf";
    if (failing.Data == Found::Leftover) writeFile(run / ("cards/" + entry), "BEGIN:VCARD\r\n");
    const auto before = entriesOf(run / "cards");
    std::string data = deleted ? run.Data.substr(0, OldLength * 9) + run.Data.substr(OldLength * 10)
                       : failing.Data == Found::Changed ? withField(run.Data, 3, OldPhone, "1 555-000-0000    ")
                                                        : run.Data;
    writeFile(run / "data.dat", data);
    const std::string status = readFile(run / ("cards/" + StatusFile));
    std::vector<std::string> traced{
        Strace, "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=" + failing.Call};
    int nth = failing.Nth;
    if (drawn) {
      // Its calls by name, counted among all the calls, in a run like the one to fail, whose
      // changes are then undone.
      std::vector<std::string> arguments = HangGuard;
      arguments.insert(arguments.end(), traced.begin(), traced.end());
      arguments.insert(arguments.end(), {"-o", run / "trace", Show, "--vdir=cards", "--layout=old", "data.dat"});
      ASSERT_EQ(runProgram("/usr/bin/timeout", arguments, run.Directory.Path).ExitStatus, 0);
      std::vector<int> looks;
      int call = 0;
      std::istringstream lines(readFile(run / "trace"));
      for (std::string line; std::getline(lines, line);) {
        if (line.find(failing.Call + "(") == std::string::npos) continue;
        ++call;
        if (line.find("\"" + failing.Drawn) != std::string::npos) looks.push_back(call);
      }
      ASSERT_GE(looks.size(), static_cast<std::size_t>(failing.Nth)) << "the file is looked at too few times";
      nth = looks[failing.Nth - 1];
      std::filesystem::remove(run / "trace");
      writeFile(run / ("cards/" + uuid + ".vcf"), before.at(uuid + ".vcf"));
      writeFile(run / ("cards/" + StatusFile), status);
    } else {
      traced.insert(traced.end(), {"-P", entry, "-P", run / ("cards/" + entry)});
    }
    const auto undone = entriesOf(run / "cards");
    std::vector<std::string> arguments = HangGuard;
    arguments.insert(arguments.end(), traced.begin(), traced.end());
    arguments.insert(arguments.end(),
                     {"-o", "/dev/null", "-e", "inject=" + failing.Call + ":error=EIO:when=" + std::to_string(nth),
                      Show, "--vdir=cards", "--layout=old", "data.dat"});
    ProgramResult shown = runProgram("/usr/bin/timeout", arguments, run.Directory.Path);
    EXPECT_EQ(shown.ExitStatus, 1);
    if (drawn && !failing.ToldAsCard) {
      EXPECT_TRUE(std::regex_match(shown.Errors, std::regex("marmot-show: cards/" + entry + ": Input/output error\n")))
          << shown.Errors;
    } else {
      EXPECT_EQ(shown.Errors, "marmot-show: cards/" + (drawn ? uuid + ".vcf" : entry) + ": Input/output error\n");
    }
    EXPECT_TRUE(entriesOf(run / "cards") == undone) << "every file as it was, no hidden file made";
    EXPECT_EQ(statusLineOf(readFile(run / ("cards/" + StatusFile)), uuid), statusLineOf(status, uuid))
        << "the status knows the card as it was";
  }
}

// A hidden name that a file took in the moment before the card's creation is drawn again: the
// card is written all the same, and no hidden file is left.
LABELLED_TEST(ShowVdir, AHiddenNameTakenIsDrawnAgain, "strace") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  VdirRun run;
  writeFile(run / "data.dat", run.Data);
  std::vector<std::string> traced = HangGuard;
  traced.insert(traced.end(), {Strace, "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=openat"});
  std::vector<std::string> arguments = traced;
  arguments.insert(arguments.end(), {"-o", run / "trace", Show, "--vdir=cards", "--layout=old", "data.dat"});
  ASSERT_EQ(runProgram("/usr/bin/timeout", arguments, run.Directory.Path).ExitStatus, 0);
  int creation = 0, call = 0;
  std::istringstream lines(readFile(run / "trace"));
  for (std::string line; std::getline(lines, line) && creation == 0;) {
    if (line.find("openat(") == std::string::npos) continue;
    ++call;
    if (line.find("\".marmot-card-") != std::string::npos) creation = call;
  }
  ASSERT_GT(creation, 0) << "no hidden file is made";
  std::filesystem::remove(run / "trace");
  std::filesystem::remove_all(run / "cards");

  arguments = traced;
  arguments.insert(arguments.end(),
                   {"-o", "/dev/null", "-e", "inject=openat:error=EEXIST:when=" + std::to_string(creation), Show,
                    "--vdir=cards", "--layout=old", "data.dat"});
  ProgramResult shown = runProgram("/usr/bin/timeout", arguments, run.Directory.Path);
  EXPECT_EQ(shown.ExitStatus, 0) << shown.Errors;
  EXPECT_TRUE(entriesOf(run / "cards") == vdirOf(run.cards(run.Data))) << "every card, and nothing else";
}

// A card that an address book changed since marmot-show wrote it is never replaced or removed:
// its record changed, its record is gone, or neither, the card stays as the address book left
// it, the run says that marmot-sync brings the change into the data file, and ends with status 1;
// every other card is written all the same. The run after it says the same again.
TEST(ShowVdir, ACardChangedByAnAddressBookIsNeverReplacedOrRemoved) {
  struct Case {
    std::string Title;
    std::size_t Record;  // whose card is edited
    bool Deleted;        // the record is deleted, else its phone changed
  };
  const Case cases[] = {
      {"its record changed too", 3, false},
      {"its record is gone", 10, true},
      {"its record unchanged", 5, false},
  };
  for (const Case& edit : cases) {
    SCOPED_TRACE(edit.Title);
    VdirRun run;
    ASSERT_EQ(run.vdir(run.Data).ExitStatus, 0);
    std::vector<std::pair<std::string, std::string>> cards = cardsByUuid(run.cards(run.Data));
    const std::string name = cards[edit.Record - 1].first + ".vcf";
    std::string card = cards[edit.Record - 1].second;
    card.insert(card.find("END:VCARD"), "EMAIL:ann@example.org\r\n");
    writeFile(run / ("cards/" + name), card);
    std::string data = withField(run.Data, 3, OldPhone, "1 555-000-0000    ");
    if (edit.Deleted) data = data.substr(0, OldLength * 9) + data.substr(OldLength * 10);
    std::map<std::string, std::string> expected = vdirOf(run.cards(data));
    expected[name] = card;
    for (int again = 0; again < 2; ++again) {
      ProgramResult written = run.vdir(data);
      EXPECT_EQ(written.ExitStatus, 1);
      EXPECT_EQ(written.Errors, "marmot-show: cards/" + name +
                                    ": changed since marmot-show wrote it: marmot-sync brings the change into the "
                                    "data file\n");
      EXPECT_TRUE(entriesOf(run / "cards") == expected) << "the edited card as it was, every other card written";
    }
  }
}

// After marmot-sync brought an address book's edit into the data file, the card holds what the
// address book put in it (EMAIL, ORG, a second TEL), in step with the status: a run whose record
// is as the status knew it leaves the card as it is, and one whose record changed updates the
// card's fields only, every other property kept; the sync after it finds both sides in step.
TEST(ShowVdir, ACardThatMarmotSyncKeptLosesNothing) {
  VdirRun run;
  ASSERT_EQ(run.vdir(run.Data).ExitStatus, 0);
  const std::string name = cardsByUuid(run.cards(run.Data))[2].first + ".vcf";
  const std::string path = run / ("cards/" + name);
  writeFile(path, std::regex_replace(readFile(path), std::regex("(TEL:[^\r]*\r\n)"),
                                     "$1TEL;TYPE=work:555-0000\r\nEMAIL:jo@example.org\r\nORG:Acme\r\n"));
  auto sync = [&] { return runProgram(MARMOT_SYNC_PATH, {"--layout=old", "data.dat", "cards"}, run.Directory.Path); };
  ProgramResult synced = sync();
  ASSERT_EQ(synced.ExitStatus, 0) << synced.Errors;
  const std::string kept = readFile(path);
  ASSERT_NE(kept.find("EMAIL:jo@example.org"), std::string::npos);

  const auto before = versionsIn(run / "cards");
  ProgramResult unchanged = run.vdir(run.Data);
  EXPECT_EQ(unchanged.ExitStatus, 0) << unchanged.Errors;
  EXPECT_EQ(unchanged.Errors, "");
  EXPECT_EQ(readFile(path), kept);
  EXPECT_TRUE(versionsIn(run / "cards") == before) << "no card written";

  const std::string data = withField(run.Data, 3, OldPhone, "1 555-000-0000    ");
  ProgramResult changed = run.vdir(data);
  EXPECT_EQ(changed.ExitStatus, 0) << changed.Errors;
  EXPECT_EQ(changed.Errors, "");
  std::map<std::string, std::string> expected = vdirOf(run.cards(data));
  expected[name] = std::regex_replace(kept, std::regex("TEL:1 318-807-6807"), "TEL:1 555-000-0000");
  const std::map<std::string, std::string> entries = entriesOf(run / "cards");
  EXPECT_EQ(entries.at(name), expected.at(name));
  EXPECT_TRUE(entries == expected) << "every other card as marmot-show writes it";
  ProgramResult after = sync();
  EXPECT_EQ(after.ExitStatus, 0) << after.Errors;
  EXPECT_EQ(after.Output, "in step: 500 contacts\n");
}

// Two contacts of the same names, their cards each given an EMAIL by an address book and synced,
// and the records around them (one of them with an EMAIL too): what the cases of moved records
// start from. The names give the
// two the UIDs counted 0 and 1; only the status tells which card is whose.
struct SameNames {
  VdirRun Run;
  std::vector<std::string> Records;
  // Records 3 and 7 are the two Perreaults, "A" and "B".
  SameNames()
      : Records{record("Ames", "Jo", "1"),         Blank, record("Perreault", "Simon", "3"),
                record("Ng", "Ann", "4"),          Blank, Blank,
                record("Perreault", "Simon", "7"), Blank, Blank,
                record("Zhou", "Li", "10")} {
    EXPECT_EQ(vdir().ExitStatus, 0);
    giveEmail("3", "a");
    giveEmail("7", "b");
    giveEmail("4", "n");
    EXPECT_EQ(sync().ExitStatus, 0);
  }
  static inline const std::string Blank = std::string(OldLength, ' ');
  // A contact whose phone ends in its mark.
  static std::string record(const std::string& last, const std::string& first, const std::string& mark) {
    return oldRecord({{0, last}, {30, first}, {OldPhone, phone(mark)}});
  }
  static std::string phone(const std::string& mark) { return "1 555-0" + mark; }
  std::string data() const {
    std::string joined;
    for (const std::string& record : Records) joined += record;
    return joined;
  }
  ProgramResult vdir() { return Run.vdir(data()); }
  ProgramResult sync() {
    writeFile(Run / "data.dat", data());
    return runProgram(MARMOT_SYNC_PATH, {"--layout=old", "data.dat", "cards"}, Run.Directory.Path);
  }
  // The name of the one card that holds the text, or "" where none does.
  std::string cardHolding(const std::string& text) {
    std::string found;
    for (const auto& [name, card] : entriesOf(Run / "cards")) {
      if (card.find(text) == std::string::npos) continue;
      EXPECT_EQ(found, "") << "two cards hold " << text;
      found = name;
    }
    return found;
  }
  // The card of the contact whose phone ends in the mark gets an EMAIL, as an address book adds one.
  void giveEmail(const std::string& mark, const std::string& who) {
    const std::string path = Run / ("cards/" + cardHolding("TEL:" + phone(mark) + "\r\n"));
    std::string card = readFile(path);
    card.insert(card.find("END:VCARD"), "EMAIL:" + who + "@example.org\r\n");
    writeFile(path, card);
  }
  // Each contact, by its EMAIL (or by none, of the marks given), is in exactly one card, which holds
  // that contact's phone; every record's card, and no other card.
  void expectCards(const std::map<std::string, std::string>& phoneOfEmail, const std::vector<std::string>& plain) {
    for (const auto& [who, mark] : phoneOfEmail) {
      SCOPED_TRACE(who);
      const std::string name = cardHolding("EMAIL:" + who + "@example.org");
      if (mark.empty()) {
        EXPECT_EQ(name, "") << "the card of a contact that is gone";
        continue;
      }
      ASSERT_NE(name, "");
      EXPECT_NE(readFile(Run / ("cards/" + name)).find("\r\nTEL:" + phone(mark) + "\r\n"), std::string::npos)
          << readFile(Run / ("cards/" + name));
    }
    for (const std::string& mark : plain) {
      const std::string name = cardHolding("\r\nTEL:" + phone(mark) + "\r\n");
      ASSERT_NE(name, "") << mark;
      EXPECT_EQ(readFile(Run / ("cards/" + name)).find("EMAIL"), std::string::npos) << "a new card, of its own";
    }
    std::size_t contacts = 0;
    for (const std::string& record : Records) contacts += record != Blank;
    EXPECT_EQ(entriesOf(Run / "cards").size(), contacts) << "a card for each record";
  }
  // A second run writes nothing, and marmot-sync then finds every contact in step.
  void expectSettled() {
    const auto before = versionsIn(Run / "cards");
    ProgramResult again = vdir();
    EXPECT_EQ(again.ExitStatus, 0) << again.Errors;
    EXPECT_EQ(again.Errors, "");
    EXPECT_TRUE(versionsIn(Run / "cards") == before) << "no card written again";
    ProgramResult synced = sync();
    EXPECT_EQ(synced.ExitStatus, 0) << synced.Errors;
    std::size_t contacts = 0;
    for (const std::string& record : Records) contacts += record != Blank;
    EXPECT_EQ(synced.Output, "in step: " + std::to_string(contacts) + " contacts\n");
  }
};

// When the data file's program blanks, puts or moves records of the same names, each card stays
// its contact's: the one whose record holds the bytes the status knew, wherever the record is now,
// or the one at the record's number while it has the record's names. A record of no contact gets
// a card of its own, never one whose UID the status gives another contact, even where its names
// and count give that UID; a card whose contact is gone is removed, as it was synced.
TEST(ShowVdir, EachCardStaysItsContactsWhenRecordsOfTheSameNamesMove) {
  struct Case {
    std::string Title;
    std::vector<std::pair<std::size_t, std::string>> Placed;  // records, by number, and their marks ("" blank)
    std::map<std::string, std::string> PhoneOfEmail;          // each contact's mark afterwards, "" where gone
    std::vector<std::string> NewCards;                        // the marks of the records of no contact
  };
  const Case cases[] = {
      {"the first blanked, a new one put after the second",
       {{3, ""}, {9, "9"}},
       {{"a", ""}, {"b", "7"}, {"n", "4"}},
       {"9"}},
      {"the two swapped", {{3, "7"}, {7, "3"}}, {{"a", "3"}, {"b", "7"}, {"n", "4"}}, {}},
      {"a new one put before both", {{2, "2"}}, {{"a", "3"}, {"b", "7"}, {"n", "4"}}, {"2"}},
      {"a new one put before both, the second's phone changed",
       {{2, "2"}, {7, "77"}},
       {{"a", "3"}, {"b", "77"}, {"n", "4"}},
       {"2"}},
      {"the first blanked, a new one put before the second",
       {{3, ""}, {5, "5"}},
       {{"a", ""}, {"b", "7"}, {"n", "4"}},
       {"5"}},
      {"the first's phone changed in place", {{3, "33"}}, {{"a", "33"}, {"b", "7"}, {"n", "4"}}, {}},
      {"another contact's record given to a new one", {{4, "44"}}, {{"a", "3"}, {"b", "7"}, {"n", ""}}, {"44"}},
  };
  for (const Case& moved : cases) {
    SCOPED_TRACE(moved.Title);
    SameNames contacts;
    const std::vector<std::string> was = contacts.Records;
    for (const auto& [number, mark] : moved.Placed) {
      std::string& record = contacts.Records[number - 1];
      if (mark.empty()) {
        record = SameNames::Blank;
      } else if (mark == "3" || mark == "7") {
        record = was[std::stoul(mark) - 1];
      } else {
        record = SameNames::record("Perreault", "Simon", mark);
      }
    }
    ProgramResult written = contacts.vdir();
    EXPECT_EQ(written.ExitStatus, 0) << written.Errors;
    EXPECT_EQ(written.Errors, "");
    contacts.expectCards(moved.PhoneOfEmail, moved.NewCards);
    contacts.expectSettled();
  }
}

// A card that marmot-sync made for a record whose counted UID another card had got a UID counted
// further. The runs after it write each record into its own card, whichever of the same names
// changed, and leave the others as they are.
TEST(ShowVdir, ACardThatMarmotSyncNamedFurtherStaysItsContacts) {
  struct Case {
    std::string Title;
    std::size_t Changed;  // the record whose phone changes, or 0
    std::map<std::string, std::string> PhoneOfEmail;
  };
  const Case cases[] = {
      {"nothing changed", 0, {{"a", "3"}, {"b", "7"}, {"c", "2"}, {"n", "4"}}},
      {"the new one's phone changed", 2, {{"a", "3"}, {"b", "7"}, {"c", "22"}, {"n", "4"}}},
      {"the first's phone changed", 3, {{"a", "33"}, {"b", "7"}, {"c", "2"}, {"n", "4"}}},
      {"the second's phone changed", 7, {{"a", "3"}, {"b", "77"}, {"c", "2"}, {"n", "4"}}},
  };
  for (const Case& change : cases) {
    SCOPED_TRACE(change.Title);
    SameNames contacts;
    // Put before both: its counted UID, and the next, are the others' cards'.
    contacts.Records[1] = SameNames::record("Perreault", "Simon", "2");
    ProgramResult synced = contacts.sync();
    ASSERT_EQ(synced.ExitStatus, 0) << synced.Errors;
    contacts.giveEmail("2", "c");
    ASSERT_EQ(contacts.sync().ExitStatus, 0);
    const auto before = versionsIn(contacts.Run / "cards");
    if (change.Changed != 0) {
      const std::string mark = std::to_string(change.Changed);
      contacts.Records[change.Changed - 1] = SameNames::record("Perreault", "Simon", mark + mark);
    }
    ProgramResult written = contacts.vdir();
    EXPECT_EQ(written.ExitStatus, 0) << written.Errors;
    EXPECT_EQ(written.Errors, "");
    contacts.expectCards(change.PhoneOfEmail, {});
    std::size_t differ = 0;
    for (const auto& [name, version] : versionsIn(contacts.Run / "cards")) differ += before.at(name) != version;
    EXPECT_EQ(differ, change.Changed != 0 ? 1u : 0u) << "the changed record's card alone is written";
    contacts.expectSettled();
  }
}

// Of two contacts whose records are equal to the byte, the one whose record stays at its number
// keeps its card when the other's is blanked.
TEST(ShowVdir, OfEqualRecordsTheOneAtItsNumberKeepsItsCard) {
  VdirRun run;
  std::vector<std::string> records(8, SameNames::Blank);
  records[0] = SameNames::record("Ames", "Jo", "1");
  records[2] = records[6] = SameNames::record("Perreault", "Simon", "3");
  auto dataOf = [&] {
    std::string data;
    for (const std::string& record : records) data += record;
    return data;
  };
  ASSERT_EQ(run.vdir(dataOf()).ExitStatus, 0);
  const std::vector<std::pair<std::string, std::string>> cards = cardsByUuid(run.cards(dataOf()));
  ASSERT_EQ(cards.size(), 3u);
  for (std::size_t i : {1u, 2u}) {
    std::string card = cards[i].second;
    card.insert(card.find("END:VCARD"), "EMAIL:" + std::to_string(i) + "@example.org\r\n");
    writeFile(run / ("cards/" + cards[i].first + ".vcf"), card);
  }
  ASSERT_EQ(runProgram(MARMOT_SYNC_PATH, {"--layout=old", "data.dat", "cards"}, run.Directory.Path).ExitStatus, 0);
  records[2] = SameNames::Blank;
  ProgramResult written = run.vdir(dataOf());
  EXPECT_EQ(written.ExitStatus, 0) << written.Errors;
  EXPECT_EQ(written.Errors, "");
  const std::map<std::string, std::string> entries = entriesOf(run / "cards");
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries.contains(cards[1].first + ".vcf")) << "the card of the record blanked is removed";
  ASSERT_TRUE(entries.contains(cards[2].first + ".vcf"));
  EXPECT_NE(entries.at(cards[2].first + ".vcf").find("EMAIL:2@example.org"), std::string::npos);
}

// A card that an address book made under a name and a UID of its own, which marmot-sync brought
// into the data file as a record, is that record's card: left as it is while the record is as the
// sync left it, updated in its fields when the record changes (its UID and EMAIL kept), removed
// when the record is blanked; never a second card of the record's counted UID beside it.
TEST(ShowVdir, ACardThatAnAddressBookMadeStaysItsRecords) {
  SameNames contacts;
  const std::string made = "made-by-a-book.vcf";
  writeFile(contacts.Run / ("cards/" + made),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:book-1\r\nN:Quill;Ada;;;\r\nFN:Ada Quill\r\nTEL:" +
                SameNames::phone("11") + "\r\nEMAIL:q@example.org\r\nEND:VCARD\r\n");
  ProgramResult synced = contacts.sync();
  ASSERT_EQ(synced.ExitStatus, 0) << synced.Errors;
  const std::string data = readFile(contacts.Run / "data.dat");
  ASSERT_EQ(data.size(), contacts.Records.size() * OldLength);
  for (std::size_t i = 0; i < contacts.Records.size(); ++i) contacts.Records[i] = data.substr(i * OldLength, OldLength);
  const std::size_t quill = static_cast<std::size_t>(
      std::find(contacts.Records.begin(), contacts.Records.end(), SameNames::record("Quill", "Ada", "11")) -
      contacts.Records.begin());
  ASSERT_LT(quill, contacts.Records.size()) << "the record that the sync made of the card";

  const auto before = versionsIn(contacts.Run / "cards");
  ProgramResult unchanged = contacts.vdir();
  EXPECT_EQ(unchanged.ExitStatus, 0) << unchanged.Errors;
  EXPECT_EQ(unchanged.Errors, "");
  EXPECT_TRUE(versionsIn(contacts.Run / "cards") == before) << "no card written, none made";

  contacts.Records[quill] = SameNames::record("Quill", "Ada", "12");
  ProgramResult changed = contacts.vdir();
  EXPECT_EQ(changed.ExitStatus, 0) << changed.Errors;
  EXPECT_EQ(changed.Errors, "");
  contacts.expectCards({{"a", "3"}, {"b", "7"}, {"n", "4"}, {"q", "12"}}, {});
  EXPECT_EQ(contacts.cardHolding("EMAIL:q@example.org"), made);
  EXPECT_NE(readFile(contacts.Run / ("cards/" + made)).find("\r\nUID:book-1\r\n"), std::string::npos);
  contacts.expectSettled();

  contacts.Records[quill] = SameNames::Blank;
  ProgramResult blanked = contacts.vdir();
  EXPECT_EQ(blanked.ExitStatus, 0) << blanked.Errors;
  contacts.expectCards({{"a", "3"}, {"b", "7"}, {"n", "4"}, {"q", ""}}, {});
  contacts.expectSettled();
}

// A status is read as anyone may have written it: a contact whose UID holds a line break, or
// whose card's name is no card's, names no card of a record's, and the record's card is made by
// its counted UID as it is without a status.
TEST(ShowVdir, AStatusNeverPutsALineOrANameOfItsOwnIntoACard) {
  struct Case {
    std::string Title;
    std::size_t Field;  // of the contact's line: 0 the UID, 1 the card's name
    std::string Value;
    std::string Unwanted;  // what the directory must not hold afterwards
  };
  const Case cases[] = {
      {"a UID with a line break", 0, "urn:uuid:x%0d%0aEMAIL:evil@example.org", "EMAIL:evil@example.org"},
      {"a name that is no card's", 1, "notes.txt", "notes.txt"},
      {"a hidden name", 1, ".notes.vcf", ".notes.vcf"},
  };
  for (const Case& hostile : cases) {
    SCOPED_TRACE(hostile.Title);
    VdirRun run;
    ASSERT_EQ(run.vdir(run.Data).ExitStatus, 0);
    const std::string uuid = cardsByUuid(run.cards(run.Data))[2].first;
    const std::string statusPath = run / ("cards/" + StatusFile);
    std::string status = readFile(statusPath);
    const std::string line = statusLineOf(status, uuid);
    ASSERT_NE(line, "");
    std::vector<std::string> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;) fields.push_back(word);
    ASSERT_EQ(fields.size(), 5u);
    fields[hostile.Field] = hostile.Value;
    std::string tampered;
    for (const std::string& field : fields) tampered += (tampered.empty() ? "" : " ") + field;
    status.replace(status.find(line), line.size(), tampered);
    writeFile(statusPath, status);
    // The card must be made again from its record.
    std::filesystem::remove(run / ("cards/" + uuid + ".vcf"));
    ProgramResult written = run.vdir(run.Data);
    EXPECT_EQ(written.ExitStatus, 0) << written.Errors;
    EXPECT_EQ(written.Errors, "");
    const std::map<std::string, std::string> entries = entriesOf(run / "cards");
    EXPECT_TRUE(entries == vdirOf(run.cards(run.Data))) << "the cards as without a status";
    for (const auto& [name, card] : entries) {
      EXPECT_NE(name, hostile.Unwanted);
      EXPECT_EQ(card.find(hostile.Unwanted), std::string::npos) << name;
    }
  }
}

// A vdir's status is its data file's: another data file's is refused with the way to start
// afresh, and nothing is written; one that cannot be read is said, and the run goes on as a
// first one, its cards taken as an earlier run's where they hold their names' UIDs; the standard
// input's pairs with any.
TEST(ShowVdir, TheStatusIsTheDataFilesOwn) {
  VdirRun run;
  ASSERT_EQ(run.vdir(run.Data).ExitStatus, 0);
  std::filesystem::create_directory(run / "elsewhere");
  writeFile(run / "elsewhere/data.dat", run.Data);
  const auto before = versionsIn(run / "cards");
  const std::string status = readFile(run / ("cards/" + StatusFile));
  ProgramResult other = runProgram(Show, {"--vdir=cards", "--layout=old", "elsewhere/data.dat"}, run.Directory.Path);
  EXPECT_EQ(other.ExitStatus, 1);
  EXPECT_EQ(other.Errors, "marmot-show: cards/.marmot-status: the status of another data file's vdir, " +
                              std::filesystem::canonical(run / "data.dat").string() +
                              "; give that data file, or remove the status to start afresh with this one\n");
  EXPECT_TRUE(versionsIn(run / "cards") == before);
  EXPECT_EQ(readFile(run / ("cards/" + StatusFile)), status);

  writeFile(run / ("cards/" + StatusFile), "marmot-vdir-status 9\n");
  const std::string changed = withField(run.Data, 3, OldPhone, "1 555-000-0000    ");
  ProgramResult unread = run.vdir(changed);
  EXPECT_EQ(unread.ExitStatus, 0);
  EXPECT_EQ(unread.Errors,
            "marmot-show: cards/.marmot-status: line 1: not a status of this program's, or of a version it does not "
            "read: the status is not read, and is written afresh\n");
  EXPECT_TRUE(entriesOf(run / "cards") == vdirOf(run.cards(changed)));
  EXPECT_EQ(run.vdir(changed).Errors, "") << "the status written afresh";

  // The standard input has no name: a status written from it pairs with any data file, and a run
  // on a named file then names that file in it, which a run from the standard input keeps.
  const std::string named = "\ndata " + std::filesystem::canonical(run / "data.dat").string() + "\n";
  auto piped = [&] {
    ProgramResult shown =
        runProgram("/bin/sh", {"-c", "\"$0\" --vdir=cards --layout=old - <data.dat", Show}, run.Directory.Path);
    EXPECT_EQ(shown.ExitStatus, 0) << shown.Errors;
    EXPECT_EQ(shown.Errors, "");
  };
  std::filesystem::remove(run / ("cards/" + StatusFile));
  piped();
  EXPECT_NE(readFile(run / ("cards/" + StatusFile)).find("\ndata -\n"), std::string::npos);
  ProgramResult after = run.vdir(changed);
  EXPECT_EQ(after.ExitStatus, 0) << after.Errors;
  EXPECT_NE(readFile(run / ("cards/" + StatusFile)).find(named), std::string::npos);
  piped();
  EXPECT_NE(readFile(run / ("cards/" + StatusFile)).find(named), std::string::npos);
}

// A card that an address book saves while the run places the cards keeps its save: the run is
// slowed before each rename, the save is made meanwhile (by a rename, as address books save), and
// the card is neither replaced nor removed; the run says so and ends with status 1.
LABELLED_TEST(ShowVdir, ACardSavedWhileTheCardsArePlacedKeepsItsSave, "strace", "timing") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  struct Case {
    std::string Title;
    std::size_t Record;
    bool Deleted;
    std::string Errors;
  };
  const Case cases[] = {
      {"a card to be replaced", 3, false, "changed while the card was written: the card is not written"},
      {"a card to be removed", 10, true, "changed while the card was removed: the card is kept"},
  };
  for (const Case& race : cases) {
    SCOPED_TRACE(race.Title);
    VdirRun run;
    ASSERT_EQ(run.vdir(run.Data).ExitStatus, 0);
    const std::string name = cardsByUuid(run.cards(run.Data))[race.Record - 1].first + ".vcf";
    std::string data = withField(run.Data, 3, OldPhone, "1 555-000-0000    ");
    if (race.Deleted) data = data.substr(0, OldLength * 9) + data.substr(OldLength * 10);
    writeFile(run / "data.dat", data);
    std::vector<std::string> arguments = HangGuard;
    arguments.insert(arguments.end(), {Strace, "-f", "-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0",
                                       "-e", "trace=renameat2", "-e", "inject=renameat2:delay_enter=1500000", Show,
                                       "--vdir=cards", "--layout=old", "data.dat"});
    StartedProgram shown = startProgram("/usr/bin/timeout", arguments, run.Directory.Path);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::string save = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Saved meanwhile\r\nEND:VCARD\r\n";
    writeFile(run / "saved", save);
    std::filesystem::rename(run / "saved", run / ("cards/" + name));
    ProgramResult written = finishProgram(shown);
    EXPECT_EQ(written.ExitStatus, 1);
    EXPECT_EQ(written.Errors, "marmot-show: cards/" + name + ": " + race.Errors + "\n");
    std::map<std::string, std::string> expected = vdirOf(run.cards(data));
    expected[name] = save;
    EXPECT_TRUE(entriesOf(run / "cards") == expected) << "the save at the card's name, and no file left aside";
  }
}

// A sync of the vdir to another one sends what changed alone: nothing after a run that changed
// nothing, the one card of an edited record, the deletion of a deleted record's card.
LABELLED_TEST(ShowCards, ASyncOfTheVdirSendsOnlyWhatChanged, "ecosystem") {
  SKIP_WITHOUT_ECOSYSTEM_PROGRAM(Vdirsyncer);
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

}  // namespace
