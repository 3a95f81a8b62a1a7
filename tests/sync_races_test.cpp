// marmot-sync met by saves on both sides at full speed: hundreds of rounds in which, while a sync
// runs unslowed, an address book saves a card and a data program saves the data file, each at a
// moment varied round by round. After each round no save is lost, and the next syncs converge.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "sync_sides.h"

namespace {

using Clock = std::chrono::steady_clock;

// A round's contacts: the first records of maketest's file, and their cards.
constexpr int ContactCount = 12;
// Before each sync, contact 1's card and contact 2's record are changed; 3 and 4 stand in step.
constexpr int CardChanged = 1, RecordChanged = 2, CardInStep = 3, RecordInStep = 4;
constexpr int DefaultRounds = 500;

int roundCount() {
  const char* given = std::getenv("MARMOT_SYNC_RACE_ROUNDS");
  if (given == nullptr || *given == '\0') return DefaultRounds;
  return std::max(1, std::atoi(given));
}

std::string cardWithPhone(const std::string& card, const std::string& phone) {
  return std::regex_replace(card, std::regex("TEL:[^\r]*"), "TEL:" + phone);
}

std::string phoneOfCard(const std::string& card) {
  std::smatch phone;
  return std::regex_search(card, phone, std::regex("TEL:([^\r]*)")) ? phone[1].str() : "";
}

// A phone of its own for each save of each round, so that no save can pass for another.
std::string phoneFor(int kind, int round) {
  char text[PhoneWidth + 1];
  std::snprintf(text, sizeof text, "555%d-%05d", kind, round);
  return text;
}

// The contacts of every round: the records, and the card of each as marmot-show names it.
struct Contacts {
  std::string Data;
  std::vector<std::string> Cards;  // the card of record i + 1
};

Contacts makeContacts() {
  ScratchDirectory scratch;
  Contacts contacts;
  EXPECT_EQ(runProgram(MAKETEST_PATH, {}, scratch.Path).ExitStatus, 0);
  contacts.Data = readFile(scratch / "test.dat").substr(0, ContactCount * Length);
  writeFile(scratch / "test.dat", contacts.Data);
  const std::string shown = runProgram(MARMOT_SHOW_PATH, {"--format=vcard", "test.dat"}, scratch.Path).Output;
  const std::regex uid("UID:urn:uuid:([0-9a-f-]+)");
  for (auto found = std::sregex_iterator(shown.begin(), shown.end(), uid); found != std::sregex_iterator(); ++found) {
    contacts.Cards.push_back((*found)[1].str() + ".vcf");
  }
  EXPECT_EQ(contacts.Cards.size(), static_cast<std::size_t>(ContactCount));
  return contacts;
}

std::map<std::string, std::string> cardsIn(const std::string& directory) {
  std::map<std::string, std::string> cards;
  for (const std::string& name : directoryEntries(directory)) {
    if (name.ends_with(".vcf")) cards[name] = readFile(directory + "/" + name);
  }
  return cards;
}

// When a save comes: a number of microseconds after the sync starts, or as soon as a name of the
// prefix shows in the directory (the sync's new version of the data file, a card's new content).
struct Moment {
  std::chrono::microseconds After{0};
  std::string SeenIn;
  std::string Prefix;
};

struct Started {
  pid_t Process = -1;
  Clock::time_point At;
};

bool holdsNameStartingWith(const std::string& directory, const std::string& prefix) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(listing)) {
    if (std::string_view(entry->d_name).starts_with(prefix)) {
      found = true;
      break;
    }
  }
  closedir(listing);
  return found;
}

// Whether the process has ended, without reaping it.
bool hasEnded(pid_t process) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(process), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == process;
}

// Spins rather than sleeps: a sleep's wake-up is too coarse for the steps of an unslowed sync.
void waitFor(const Moment& moment, const Started& sync) {
  if (moment.SeenIn.empty()) {
    while (Clock::now() < sync.At + moment.After) {
    }
    return;
  }
  while (!holdsNameStartingWith(moment.SeenIn, moment.Prefix) && !hasEnded(sync.Process)) {
  }
}

std::string readWhole(int handle) {
  std::string bytes;
  char piece[8192];
  for (off_t at = 0;;) {
    const ssize_t got = pread(handle, piece, sizeof piece, at);
    if (got <= 0) return bytes;
    bytes.append(piece, static_cast<std::size_t>(got));
    at += got;
  }
}

// An address book's save, as khard and vdirsyncer save: a temporary file renamed over the card.
struct CardSave {
  std::string Directory;
  std::string Card;
  std::string Bytes;
  Moment When;
};

void saveCard(const CardSave& save, Started sync) {
  waitFor(save.When, sync);
  const std::string temporary = save.Directory + "/card.tmp";
  writeFile(temporary, save.Bytes);
  std::filesystem::rename(temporary, save.Directory + "/" + save.Card);
}

enum class DataWay {
  Renamed,           // the file as it stands, with the record changed, written anew and renamed over
  RecordInPlace,     // the one record written in its place, as the MARMOT program writes
  RewrittenInPlace,  // the file as it stands, with the record changed, written over itself
};

const char* wayName(DataWay way) {
  switch (way) {
    case DataWay::Renamed:
      return "renamed over";
    case DataWay::RecordInPlace:
      return "record in place";
    case DataWay::RewrittenInPlace:
      return "rewritten in place";
  }
  return "";
}

// A data program's save of one record, and the file that it read or wrote into.
struct DataSave {
  std::string Directory;
  DataWay Way = DataWay::Renamed;
  int Record = 0;
  std::string RecordBytes;
  Moment When;
  ino_t Inode = 0;
};

void saveData(DataSave& save, Started sync) {
  waitFor(save.When, sync);
  const std::string path = save.Directory + "/test.dat";
  const auto at = static_cast<std::size_t>(save.Record - 1) * Length;
  const int handle = open(path.c_str(), (save.Way == DataWay::Renamed ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (handle < 0) return;
  struct stat status;
  if (fstat(handle, &status) == 0) save.Inode = status.st_ino;
  if (save.Way == DataWay::RecordInPlace) {
    if (pwrite(handle, save.RecordBytes.data(), Length, static_cast<off_t>(at)) != static_cast<ssize_t>(Length)) {
      save.Inode = 0;
    }
    close(handle);
    return;
  }
  std::string written = readWhole(handle);
  if (written.size() >= at + Length) written.replace(at, Length, save.RecordBytes);
  if (save.Way == DataWay::RewrittenInPlace) {
    if (ftruncate(handle, 0) != 0 ||
        pwrite(handle, written.data(), written.size(), 0) != static_cast<ssize_t>(written.size())) {
      save.Inode = 0;
    }
    close(handle);
    return;
  }
  close(handle);
  writeFile(save.Directory + "/saved.tmp", written);
  std::filesystem::rename(save.Directory + "/saved.tmp", path);
}

// What the rounds met, printed at the end.
struct Tally {
  int Rounds = 0;
  int DataChanged = 0;         // the sync ended 1: the data file changed during the sync
  int DataCutShort = 0;        // the sync ended 1: the data file was cut short while it was read
  int DataRenamedAtStart = 0;  // the sync ended 1: the data file's name held another file at its lock
  int CardSaveMet = 0;         // the sync refused a card saved meanwhile
  int DataSaveRead = 0;        // the sync read the data program's save and brought it to its card
  int CardSaveRead = 0;        // the sync read the address book's save and brought it to its record
  int SyncOverwritten = 0;     // a whole-file save read before the sync's exchange, written after it
  int IntoReplaced = 0;        // a save in place written into the version that the sync replaced
  int SecondRerun = 0;
};

bool isCardRefusal(const std::string& line) {
  static const std::regex refusal("marmot-sync: v/[^ ]+\\.vcf: (changed|made|removed) while .*");
  return std::regex_match(line, refusal);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

std::string toldCard(const std::string& card) { return card.substr(0, 8) + "\u2026.vcf"; }

struct Round {
  int Number = 0;
  int SavedCard = 0;    // the contact whose card the address book saves
  int SavedRecord = 0;  // the contact whose record the data program saves
  DataWay Way = DataWay::Renamed;
  Moment CardWhen, DataWhen;
};

std::string describe(const Round& round) {
  auto when = [](const Moment& moment) {
    return moment.SeenIn.empty() ? std::to_string(moment.After.count()) + " us" : "on seeing " + moment.Prefix;
  };
  return "round " + std::to_string(round.Number) + ": card " + std::to_string(round.SavedCard) + " saved " +
         when(round.CardWhen) + ", record " + std::to_string(round.SavedRecord) + " " + wayName(round.Way) + " " +
         when(round.DataWhen);
}

Round planRound(int number, std::mt19937& random, std::chrono::microseconds spread, const ScratchDirectory& scratch) {
  Round round;
  round.Number = number;
  const int cards[] = {CardChanged, RecordChanged, CardInStep};
  round.SavedCard = cards[random() % 3];
  // A save of the changed record's card gives it the record's new phone, and no save of a record
  // meets its card's save: a conflict would be the user's, and is no part of a race.
  round.SavedRecord = round.SavedCard == RecordChanged || random() % 2 == 0 ? RecordInStep : RecordChanged;
  const DataWay ways[] = {DataWay::Renamed, DataWay::RecordInPlace, DataWay::RewrittenInPlace};
  round.Way = ways[random() % 3];
  const auto at = [&] { return std::chrono::microseconds(random() % (spread.count() + 1)); };
  round.CardWhen = random() % 4 == 0 ? Moment{{}, scratch / "v", ".marmot-card-"} : Moment{at(), "", ""};
  round.DataWhen = random() % 4 == 0 ? Moment{{}, scratch.Path, ".test.dat."} : Moment{at(), "", ""};
  return round;
}

// The round's two sides in step, then contact 1's card and contact 2's record changed.
void prepareSides(const ScratchDirectory& scratch, const Contacts& contacts, int number) {
  writeFile(scratch / "test.dat", contacts.Data);
  ProgramResult first = runProgram(MARMOT_SYNC_PATH, {"test.dat", "v"}, scratch.Path);
  ASSERT_EQ(first.ExitStatus, 0) << first.Errors;
  const std::string card = scratch / ("v/" + contacts.Cards[CardChanged - 1]);
  writeFile(card, cardWithPhone(readFile(card), phoneFor(1, number)));
  writeFile(scratch / "test.dat", withPhone(contacts.Data, RecordChanged, phoneFor(3, number)));
}

// How long a round's sync runs with nobody meeting it, the middle of five: the moments of the
// saves spread over it.
std::chrono::microseconds usualSyncTime(const Contacts& contacts) {
  std::vector<std::chrono::microseconds> times;
  for (int i = 0; i < 5; ++i) {
    ScratchDirectory scratch;
    prepareSides(scratch, contacts, 0);
    const auto start = Clock::now();
    ProgramResult run = runProgram(MARMOT_SYNC_PATH, {"test.dat", "v"}, scratch.Path);
    times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  }
  std::sort(times.begin(), times.end());
  return times[2];
}

// One round: the sync met by both saves, the rules checked after it, then the syncs that follow
// until both sides are in step, and the saves found in their places.
void runRound(const Round& round, const ScratchDirectory& scratch, const Contacts& contacts, Tally& tally) {
  SCOPED_TRACE(describe(round));
  const int number = round.Number;
  prepareSides(scratch, contacts, number);
  const std::string dataBefore = readFile(scratch / "test.dat");
  const std::map<std::string, std::string> cardsBefore = cardsIn(scratch / "v");
  const std::string& savedCardName = contacts.Cards[round.SavedCard - 1];
  const std::string& savedRecordCard = contacts.Cards[round.SavedRecord - 1];

  // The address book gives the card a phone of its own (the changed record's card the record's
  // new phone) and an EMAIL, which no field of the record holds.
  const std::string savedPhone = round.SavedCard == RecordChanged ? phoneFor(3, number)
                                 : round.SavedCard == CardChanged ? phoneFor(2, number)
                                                                  : phoneFor(5, number);
  CardSave card{
      scratch / "v", savedCardName,
      std::regex_replace(cardWithPhone(cardsBefore.at(savedCardName), savedPhone), std::regex("(TEL:[^\r]*\r\n)"),
                         "$1EMAIL:round-" + std::to_string(number) + "@example.org\r\n"),
      round.CardWhen};
  const std::string recordPhone = round.SavedRecord == RecordChanged ? phoneFor(4, number) : phoneFor(6, number);
  DataSave data;
  data.Directory = scratch.Path;
  data.Way = round.Way;
  data.Record = round.SavedRecord;
  data.RecordBytes = recordIn(withPhone(dataBefore, round.SavedRecord, recordPhone), round.SavedRecord);
  data.When = round.DataWhen;

  StartedProgram started = startProgram(MARMOT_SYNC_PATH, {"test.dat", "v"}, scratch.Path);
  const Started sync{started.Process, Clock::now()};
  std::thread addressBook(saveCard, std::cref(card), sync);
  std::thread dataProgram(saveData, std::ref(data), sync);
  addressBook.join();
  dataProgram.join();
  ProgramResult run = finishProgram(started);
  // Where the card's save is read into its record, its EMAIL, which no field holds, is told.
  const std::regex emailLoss("marmot-sync: v/" + savedCardName + ":1 \\([^)]*\\): EMAIL 'round-" +
                             std::to_string(number) + "@example.org' not kept");
  SCOPED_TRACE("the sync met: status " + std::to_string(run.ExitStatus) + "\n" + run.Output + run.Errors);
  ASSERT_NE(data.Inode, 0u) << "the data program's save failed";

  // The sync ends 0 or 1, and 1 only for a save that met it, which it tells.
  bool dataMet = false, cardMet = false;
  for (const std::string& line : linesOf(run.Errors)) {
    if (line == "marmot-sync: test.dat: the data file changed during the sync; run it again") {
      ++tally.DataChanged;
      dataMet = true;
    } else if (line == "marmot-sync: test.dat: the file ended after 0 of its " + std::to_string(dataBefore.size()) +
                           " bytes; it was cut short while it was read") {
      // A save in place had emptied the file to write it anew as the sync read it.
      ++tally.DataCutShort;
      dataMet = true;
    } else if (line == "marmot-sync: Error 70 at pgm-ctr: 51") {
      // A save by a rename between the sync's open of the data file and its lock: the name no
      // longer held the file opened.
      ++tally.DataRenamedAtStart;
      dataMet = true;
    } else if (isCardRefusal(line)) {
      cardMet = true;
    } else if (!std::regex_match(line, emailLoss)) {
      ADD_FAILURE() << "not a line of a sync met by a save: " << line;
    }
  }
  ASSERT_EQ(run.ExitStatus, dataMet || cardMet ? 1 : 0);
  tally.CardSaveMet += cardMet;

  // Nothing of the sync's own is left, and nothing of the saves.
  std::vector<std::string> names = directoryEntries(scratch.Path);
  std::erase(names, "test.dat~");
  EXPECT_EQ(names, (std::vector<std::string>{"test.dat", "v"}));
  const std::map<std::string, std::string> cardsAfter = cardsIn(scratch / "v");
  EXPECT_EQ(directoryEntries(scratch / "v").size(), cardsAfter.size() + 1) << "the cards and the status only";
  EXPECT_EQ(cardsAfter.size(), static_cast<std::size_t>(ContactCount));

  // The address book's save keeps the card's name: the sync either read it first and left the
  // card as it is, or wrote the card before it, or refused to write over it.
  ASSERT_EQ(cardsAfter.count(savedCardName), 1u);
  EXPECT_EQ(cardsAfter.at(savedCardName), card.Bytes) << "the address book's save of " << savedCardName;

  // The data program's save holds its record in the data file; every other record is as it was
  // or holds a card's phone, which only the sync brings.
  const std::string dataAfter = readFile(scratch / "test.dat");
  ASSERT_EQ(dataAfter.size(), dataBefore.size());
  bool intoReplaced = false;
  if (recordIn(dataAfter, round.SavedRecord) != data.RecordBytes) {
    // A save in place that opened the version read before the sync's exchange and wrote after it
    // wrote into that version, kept as test.dat~: no sync can tell a write to a file it no longer
    // names.
    struct stat backup;
    intoReplaced = round.Way != DataWay::Renamed && lstat((scratch / "test.dat~").c_str(), &backup) == 0 &&
                   backup.st_ino == data.Inode &&
                   recordIn(readFile(scratch / "test.dat~"), round.SavedRecord) == data.RecordBytes;
    EXPECT_TRUE(intoReplaced) << "the data program's save of record " << round.SavedRecord << " is lost";
  }
  tally.IntoReplaced += intoReplaced;
  for (int record = 1; record <= ContactCount; ++record) {
    if (record == round.SavedRecord) continue;
    std::vector<std::string> allowed{recordIn(dataBefore, record)};
    if (record == CardChanged) allowed.push_back(recordIn(withPhone(dataBefore, record, phoneFor(1, number)), record));
    if (record == round.SavedCard && record != RecordChanged) {
      allowed.push_back(recordIn(withPhone(dataBefore, record, savedPhone), record));
    }
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), recordIn(dataAfter, record)), allowed.end())
        << "record " << record << " holds what neither side gave it";
  }
  if (dataMet) {
    // Nothing is changed: no card (but the address book's save), and the data file is the save.
    std::map<std::string, std::string> expected = cardsBefore;
    expected[savedCardName] = card.Bytes;
    EXPECT_TRUE(cardsAfter == expected) << "a card changed by a sync that changed nothing";
    EXPECT_EQ(run.Output, "") << "a change told by a sync that changed nothing";
  }
  // A save by a rename that read the data file before the sync's exchange and renamed after it
  // takes back what the sync brought in: the data program's own lost update, which the next sync
  // carries to the cards. A save in place never does: what the sync told it changed is made.
  const bool overwritten = run.ExitStatus == 0 && round.Way == DataWay::Renamed &&
                           recordIn(dataAfter, CardChanged) == recordIn(dataBefore, CardChanged);
  tally.SyncOverwritten += overwritten;
  if (run.ExitStatus == 0 && round.Way != DataWay::Renamed) {
    EXPECT_NE(recordIn(dataAfter, CardChanged), recordIn(dataBefore, CardChanged)) << "record 1 told, not made";
  }
  tally.CardSaveRead += run.Output.find("card " + toldCard(savedCardName) + " \u2192 record " +
                                        std::to_string(round.SavedCard)) != std::string::npos;
  const std::string dataSaveTold =
      "record " + std::to_string(round.SavedRecord) + " (.*) \u2192 card " + toldCard(savedRecordCard) + ": phone";
  for (const std::string& line : linesOf(run.Output)) {
    tally.DataSaveRead += round.SavedRecord == RecordInStep && std::regex_match(line, std::regex(dataSaveTold));
  }

  // The syncs that follow converge: one or two reach both sides in step; a further one changes
  // nothing. Only where the data program took back the sync's change can a contact be changed
  // on both sides, which the cards' side settles.
  ProgramResult again;
  for (int rerun = 1; rerun <= 2; ++rerun) {
    again = runProgram(MARMOT_SYNC_PATH, {"test.dat", "v"}, scratch.Path);
    for (const std::string& line : linesOf(again.Errors)) {
      const bool conflict = overwritten && line.starts_with("marmot-sync: conflict: ");
      EXPECT_TRUE(conflict || std::regex_match(line, emailLoss)) << "rerun " << rerun << ": " << line;
    }
    if (again.ExitStatus == 0) break;
    tally.SecondRerun += rerun == 1;
  }
  if (overwritten && again.ExitStatus != 0) {
    again = runProgram(MARMOT_SYNC_PATH, {"--prefer=cards", "test.dat", "v"}, scratch.Path);
  }
  ASSERT_EQ(again.ExitStatus, 0) << again.Output << again.Errors;
  const auto tree = treeOf(scratch);
  ProgramResult still = runProgram(MARMOT_SYNC_PATH, {"test.dat", "v"}, scratch.Path);
  EXPECT_EQ(still.ExitStatus, 0);
  EXPECT_EQ(still.Output, "in step: " + std::to_string(ContactCount) + " contacts\n") << still.Errors;
  EXPECT_TRUE(treeOf(scratch) == tree) << "a sync after the one that converged wrote a file";

  // Both saves are on both sides: the card's as the address book saved it and its phone in the
  // record, the record's phone in the record and its card.
  const std::string dataNow = readFile(scratch / "test.dat");
  const std::map<std::string, std::string> cardsNow = cardsIn(scratch / "v");
  if (!overwritten) {
    EXPECT_EQ(cardsNow.at(savedCardName), card.Bytes) << "the address book's save, after the syncs";
    EXPECT_EQ(recordIn(dataNow, round.SavedCard),
              recordIn(withPhone(dataBefore, round.SavedCard, savedPhone), round.SavedCard));
  }
  if (!intoReplaced) {
    EXPECT_EQ(recordIn(dataNow, round.SavedRecord), data.RecordBytes) << "the data program's save, after the syncs";
    EXPECT_EQ(phoneOfCard(cardsNow.at(savedRecordCard)), recordPhone);
  }
}

// Rounds of a sync that runs at full speed while an address book saves a card and a data program
// saves the data file (by a rename, or in place), each at a moment varied round by round: a time
// after the start or the sight of the sync's new version or new card. The counts of what the
// rounds met are printed; MARMOT_SYNC_RACE_ROUNDS sets the number of rounds.
LABELLED_TEST(SyncRaces, SavesOnBothSidesMeetingUnslowedSyncsAreNeverLost, "slow", "timing") {
  const Contacts contacts = makeContacts();
  ASSERT_FALSE(HasFailure());
  const std::chrono::microseconds spread = usualSyncTime(contacts) * 5 / 4;
  std::mt19937 random(20270102);
  Tally tally;
  const int rounds = roundCount();
  for (int number = 1; number <= rounds && !HasFailure(); ++number) {
    ScratchDirectory scratch;
    runRound(planRound(number, random, spread, scratch), scratch, contacts, tally);
    ++tally.Rounds;
  }
  std::printf(
      "%d rounds. The data program's save met the sync, which ended 1 and changed nothing: as the data file changed "
      "in %d, as it was cut short while read in %d, as its name held another file at the lock (Error 70 at 51) in "
      "%d. The address book's save met the sync, which refused to write the card, in %d. The sync read the data "
      "save first in %d, the card save in %d. The data program took back the sync's change (a rename of what it "
      "read before the sync's exchange) in %d, wrote in place into the version replaced in %d. %d rounds needed a "
      "second rerun.\n",
      tally.Rounds, tally.DataChanged, tally.DataCutShort, tally.DataRenamedAtStart, tally.CardSaveMet,
      tally.DataSaveRead, tally.CardSaveRead, tally.SyncOverwritten, tally.IntoReplaced, tally.SecondRerun);
  RecordProperty("rounds", tally.Rounds);
  RecordProperty("dataFileChanged", tally.DataChanged);
  RecordProperty("cardRefused", tally.CardSaveMet);
}

}  // namespace
