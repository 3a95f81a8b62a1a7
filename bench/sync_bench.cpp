// Measures marmot-sync against the floor of a sync (both sides read: the data file whole, DIR
// listed and each card read once), where nothing changed and with one change on each side, on
// 32,766 contacts; its time and peak memory at each number of cards asked for, with cards of
// marmot-show's size and with long notes; and a sync where nothing changed against vdirsyncer's
// between two vdirs of the same cards. Writes each measure as a table of Markdown; with --page,
// each with the text that says what it measures and the load average before and after.
// Usage: sync_bench [--page] MAKETEST SHOW SYNC SYNC-FLOOR [ROUNDS [CARDS...]]
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench_runs.h"

namespace {

constexpr long Contacts = 32766;
constexpr std::size_t RecordLength = 176, PhoneOffset = 117, PhoneWidth = 18, NotesOffset = 136, NotesWidth = 40;
constexpr std::size_t LongNote = 4000;

// The note of contact NUMBER, LENGTH bytes: its number, then a sentence over and over. Its first
// 40 bytes are the record's notes, so that a card of the long note is the record's card.
std::string noteText(long number, std::size_t length) {
  char head[32];
  std::snprintf(head, sizeof head, "Contact %06ld. ", number);
  std::string text = head;
  while (text.size() < length) text += "Its note goes on as an address book keeps a long note. ";
  text.resize(length);
  return text;
}

// maketest's records repeated to COUNT, each with a note of its own, so that no two are the same.
std::string dataOf(const std::string& testRecords, long count) {
  std::string data;
  data.reserve(static_cast<std::size_t>(count) * RecordLength);
  while (data.size() < static_cast<std::size_t>(count) * RecordLength) data += testRecords;
  data.resize(static_cast<std::size_t>(count) * RecordLength);
  for (long i = 0; i < count; ++i) {
    data.replace(static_cast<std::size_t>(i) * RecordLength + NotesOffset, NotesWidth, noteText(i, NotesWidth));
  }
  return data;
}

std::string readAll(const std::filesystem::path& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void writeAll(const std::filesystem::path& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

// The card's line that begins with NAME (its name and colon), or npos.
std::size_t lineOf(const std::string& card, const std::string& name) {
  std::size_t at = card.rfind("\n" + name, card.size());
  return at == std::string::npos ? at : at + 1;
}

void replaceLine(std::string& card, const std::string& name, const std::string& line) {
  const std::size_t at = lineOf(card, name), end = card.find("\r\n", at);
  if (at == std::string::npos || end == std::string::npos) {
    std::fprintf(stderr, "a card of marmot-show has no %s line\n", name.c_str());
    std::exit(1);
  }
  card.replace(at, end - at, line);
}

long contactOf(const std::string& card) {
  const std::size_t at = lineOf(card, "NOTE:Contact ");
  return at == std::string::npos ? -1 : std::atol(card.c_str() + at + 13);
}

// Each card's note made LongNote bytes long, folded in lines of 75 bytes as address books fold.
long lengthenNotes(const std::string& cards) {
  long bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(cards)) {
    if (entry.path().extension() != ".vcf") continue;
    std::string card = readAll(entry.path());
    const std::string note = "NOTE:" + noteText(contactOf(card), LongNote);
    std::string folded = note.substr(0, 75);
    for (std::size_t at = 75; at < note.size(); at += 74) folded += "\r\n " + note.substr(at, 74);
    replaceLine(card, "NOTE:", folded);
    writeAll(entry.path(), card);
    bytes += static_cast<long>(card.size());
  }
  return bytes;
}

long cardBytes(const std::string& cards) {
  long bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(cards)) {
    if (entry.path().extension() == ".vcf") bytes += static_cast<long>(entry.file_size());
  }
  return bytes;
}

struct Programs {
  std::string Show, Sync, Floor;
};

std::vector<std::string> syncCommand(const Programs& programs) {
  std::vector<std::string> command{programs.Sync};
  for (const char* word : {"--layout=old", "marmot.dat", "cards"}) command.push_back(word);
  return command;
}

// The run of marmot-sync, checked: a failure shows what it told and ends the benchmark.
Run sync(const Programs& programs, const std::string& set, const std::string& output = "/dev/null") {
  return run(syncCommand(programs), set, output, set + ".errors");
}

// A set of COUNT contacts in SET: the data file "marmot.dat" and its cards in "cards", as
// marmot-show --vdir writes them, with long notes if asked; then a first sync, not measured.
void makeSet(const Programs& programs, const std::string& set, const std::string& testRecords, long count,
             bool longNotes) {
  std::filesystem::remove_all(set);
  std::filesystem::create_directory(set);
  writeAll(set + "/marmot.dat", dataOf(testRecords, count));
  run({programs.Show, "--vdir=cards", "--layout=old", "marmot.dat"}, set, "/dev/null", set + ".errors");
  if (longNotes) lengthenNotes(set + "/cards");
  sync(programs, set);
}

// One record's phone edited in the data file and another contact's phone in its card.
void editBothSides(const std::string& set, long count, const std::string& cardName) {
  std::string data = readAll(set + "/marmot.dat");
  std::string phone = "1 555-010-0000";
  phone.resize(PhoneWidth, ' ');
  data.replace(static_cast<std::size_t>(count / 3) * RecordLength + PhoneOffset, PhoneWidth, phone);
  writeAll(set + "/marmot.dat", data);
  const std::string name = set + "/cards/" + cardName;
  std::string card = readAll(name);
  replaceLine(card, "TEL", "TEL:1 555-020-0000");
  writeAll(name, card);
}

std::string cardOfContact(const std::string& cards, long number) {
  for (const auto& entry : std::filesystem::directory_iterator(cards)) {
    if (entry.path().extension() == ".vcf" && contactOf(readAll(entry.path())) == number) {
      return entry.path().filename();
    }
  }
  std::fprintf(stderr, "no card of contact %ld\n", number);
  std::exit(1);
}

std::string timeCell(const std::vector<double>& times) {
  return milliseconds(median(times)) + " (" + quartiles(times) + ")";
}

// vdirsyncer on the PATH, or nothing.
std::string vdirsyncerPath() {
  const char* path = std::getenv("PATH");
  std::istringstream places(path != nullptr ? path : "");
  for (std::string place; std::getline(places, place, ':');) {
    const std::string candidate = (place.empty() ? "." : place) + "/vdirsyncer";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

const char* const SyncText =
    "marmot-sync keeps a data file of 32,766 contacts (maketest's 500 records repeated, each with a"
    " note of its own, `--layout=old`) and their 32,766 cards, as `marmot-show --vdir` writes them, in"
    " step. A first sync of the set runs before the measures. Each round makes a fresh copy of both"
    " sides (`cp -a`, not measured), then runs in turn the floor of a sync (`bench/sync_floor.cpp`: the"
    " data file read whole in large pieces, the directory listed, and each `.vcf` card opened and read"
    " once, without parsing), a sync where nothing changed, and, after one record's phone is edited in"
    " the data file and another contact's phone in its card (not measured), a sync of the two changes."
    " Each ratio is the median of each round's ratio of the sync's time to the floor's, the page cache"
    " warm. The targets: at most 1.5 times the floor where nothing changed, at most 2 times with one"
    " change on each side.";

const char* const ScaleText =
    "The same sets at each number of cards: a sync where nothing changed and the floor, in turn in each"
    " round (as many rounds as 32,766 is of the cards, at least 3), their median times, and the sync's"
    " time for each card, which stays the same where the cost grows linearly. The peak memory is GNU"
    " time's (`/usr/bin/time -f %M`) of one sync where nothing changed, of these cards and of a second"
    " set of the same contacts whose cards each carry a note of 4,000 bytes (folded in lines of 75 bytes;"
    " its first 40 bytes are the record's notes): the target is a peak memory that grows with the number"
    " of contacts, not with their bytes.";

const char* const VdirsyncerText =
    "`vdirsyncer sync` between two vdirs of the same 32,766 cards (two `filesystem` storages,"
    " `fileext = \".vcf\"`, in a scratch directory with a configuration of their own; its `discover`"
    " and a first sync run before the measure), and a sync of marmot-sync where nothing changed, in"
    " turn in each round (a third of the rounds asked for, at least 3); the ratio is the median of"
    " each round's ratio of vdirsyncer's time to marmot-sync's.";

}  // namespace

int main(int argc, char** argv) {
  const bool page = pageArgument(argc, argv);
  if (argc < 5) {
    std::fprintf(stderr, "usage: sync_bench [--page] MAKETEST SHOW SYNC SYNC-FLOOR [ROUNDS [CARDS...]]\n");
    return 2;
  }
  // The programs run in a scratch directory, so their names must not be relative.
  const std::string maketest = std::filesystem::absolute(argv[1]);
  const Programs programs{std::filesystem::absolute(argv[2]), std::filesystem::absolute(argv[3]),
                          std::filesystem::absolute(argv[4])};
  const int rounds = argc > 5 ? std::atoi(argv[5]) : 11;
  std::vector<long> sizes;
  for (int i = 6; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  // A data file counts its records to 32,767: the sync reads no larger one, so the cards stay within it.
  if (sizes.empty()) sizes = {3000, 10000, 32766};
  char pattern[] = "/tmp/marmot-sync-bench-XXXXXX";
  const std::string directory = mkdtemp(pattern);
  run({maketest}, directory);
  const std::string testRecords = readAll(directory + "/test.dat");

  // The runs are in "work"; "pristine" keeps the set as the first sync left it, and each round
  // copies it back to the same names, so that the status of the first sync holds for the copy.
  const std::string work = directory + "/work", pristine = directory + "/pristine";
  Section section = beginSection(page, "marmot-sync", SyncText);
  makeSet(programs, work, testRecords, Contacts, false);
  const std::string editedCard = cardOfContact(work + "/cards", 2 * Contacts / 3);
  run({"cp", "-a", work, pristine}, directory);
  std::vector<double> floors, quiet, changed, quietRatios, changedRatios;
  for (int round = 0; round < rounds; ++round) {
    std::filesystem::remove_all(work);
    run({"cp", "-a", pristine, work}, directory);
    const double floor = run({programs.Floor, "marmot.dat", "cards"}, work).Seconds;
    const double still = sync(programs, work).Seconds;
    editBothSides(work, Contacts, editedCard);
    const std::string told = directory + "/told";
    const double moved = sync(programs, work, round == 0 ? told : "/dev/null").Seconds;
    if (round == 0 && readAll(told).find("in step") != std::string::npos) {
      std::fprintf(stderr, "marmot-sync found no change after one on each side:\n%s", readAll(told).c_str());
      return 1;
    }
    floors.push_back(floor);
    quiet.push_back(still);
    changed.push_back(moved);
    quietRatios.push_back(still / floor);
    changedRatios.push_back(moved / floor);
  }
  tableHead({"Measure", "Rounds", "sync/floor", "sync", "floor", "target"});
  row({"nothing changed", std::to_string(rounds), ratio(median(quietRatios)), timeCell(quiet), timeCell(floors),
       "at most 1.5"});
  row({"one change on each side", std::to_string(rounds), ratio(median(changedRatios)), timeCell(changed),
       timeCell(floors), "at most 2"});
  endSection(section);

  Section scale = beginSection(page, "marmot-sync at each number of cards", ScaleText);
  tableHead(
      {"Cards", "Rounds", "sync", "a card", "floor", "sync/floor", "peak memory", "peak memory, notes of 4,000 bytes"});
  const std::string sized = directory + "/sized";
  for (long count : sizes) {
    const int sizeRounds = std::max(3, static_cast<int>(rounds * Contacts / count));
    makeSet(programs, sized, testRecords, count, false);
    const long shortBytes = cardBytes(sized + "/cards");
    std::vector<double> times, floorTimes, ratios;
    for (int round = 0; round < sizeRounds; ++round) {
      const double floor = run({programs.Floor, "marmot.dat", "cards"}, sized).Seconds;
      const double still = sync(programs, sized).Seconds;
      floorTimes.push_back(floor);
      times.push_back(still);
      ratios.push_back(still / floor);
    }
    const long peak = peakKilobytes(syncCommand(programs), sized);
    makeSet(programs, sized, testRecords, count, true);
    const long longBytes = cardBytes(sized + "/cards");
    const long longPeak = peakKilobytes(syncCommand(programs), sized);
    std::filesystem::remove_all(sized);
    row({grouped(double(count)), std::to_string(sizeRounds), timeCell(times),
         grouped(median(times) / double(count) * 1e6, 2) + " µs", milliseconds(median(floorTimes)),
         ratio(median(ratios)),
         grouped(double(peak)) + " KiB (cards of " + grouped(double(shortBytes) / 1e6, 1) + " MB)",
         grouped(double(longPeak)) + " KiB (cards of " + grouped(double(longBytes) / 1e6, 1) + " MB)"});
  }
  endSection(scale);

  Section against = beginSection(page, "marmot-sync against vdirsyncer", VdirsyncerText);
  tableHead({"Measure", "Rounds", "vdirsyncer/marmot-sync", "vdirsyncer sync", "marmot-sync"});
  const std::string vdirsyncer = vdirsyncerPath();
  if (vdirsyncer.empty()) {
    row({"32,766 cards, nothing changed", "none", "not run: vdirsyncer is not installed", "not run", "not run"});
  } else {
    // The set as the first sync left it, its edits of the last round gone.
    std::filesystem::remove_all(work);
    run({"cp", "-a", pristine, work}, directory);
    const std::string place = directory + "/vdirsyncer", config = place + "/config";
    for (const char* side : {"/one", "/two", "/status"}) std::filesystem::create_directories(place + side);
    // Both vdirs hold the same cards before the first sync, which then finds them the same.
    for (const auto& entry : std::filesystem::directory_iterator(work + "/cards")) {
      if (entry.path().extension() != ".vcf") continue;
      for (const char* side : {"/one/", "/two/"}) {
        std::filesystem::copy_file(entry.path(), place + side + entry.path().filename().string());
      }
    }
    std::string settings =
        "[general]\nstatus_path = \"" + place + "/status/\"\n\n[pair cards]\na = \"one\"\nb = \"two\"\n";
    settings += "collections = null\n";
    for (const char* side : {"one", "two"}) {
      settings += std::string("\n[storage ") + side + "]\ntype = \"filesystem\"\npath = \"" + place + "/" + side +
                  "/\"\nfileext = \".vcf\"\n";
    }
    writeAll(config, settings);
    run({vdirsyncer, "-c", config, "discover"}, place, "/dev/null", place + ".errors");
    run({vdirsyncer, "-c", config, "sync"}, place, "/dev/null", place + ".errors");
    const int vdirRounds = std::max(3, rounds / 3);
    std::vector<double> theirs, ours, ratios;
    for (int round = 0; round < vdirRounds; ++round) {
      const double mine = sync(programs, work).Seconds;
      const double other = run({vdirsyncer, "-c", config, "sync"}, place, "/dev/null", place + ".errors").Seconds;
      ours.push_back(mine);
      theirs.push_back(other);
      ratios.push_back(other / mine);
    }
    row({"32,766 cards, nothing changed", std::to_string(vdirRounds), ratio(median(ratios)), timeCell(theirs),
         timeCell(ours)});
  }
  endSection(against);
  std::filesystem::remove_all(directory);
  return 0;
}
