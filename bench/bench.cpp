// Measures newfmt against the floor of a conversion, and counts system calls and peak memory.
// Then marmot-show in each format against the floor of an export (the data file read and the
// finished text written), and its CSV against a short Python script that writes the same with its
// csv module, on records as many as asked for, and its --vdir of 32,766 cards, first into an
// empty directory and then again. Writes each measure as a table of Markdown; with --page, each
// with the text that says what it measures and the load average before and after.
// Usage: bench [--page] NEWFMT FLOOR MAKETEST SHOW COPY-FLOOR SCRIPT [ROUNDS [RECORDS...]]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_runs.h"

namespace {

// Empties the directory and leaves marmot.dat with the given bytes as its only entry. The
// conversion replaces the file it is given, so each run that must see unconverted records needs
// this call just before it. Only the top level is cleared, and remove refuses a directory that
// still has entries, so nothing may leave a filled subdirectory here. Logs and other helper files
// get names beside the directory, such as directory + ".strace", and so survive the call.
void freshDataFile(const std::string& directory, const std::string& data) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) std::filesystem::remove(entry.path());
  // The stream is a temporary, so the file is closed at the end of this statement and the next
  // program started sees it complete.
  std::ofstream(directory + "/marmot.dat", std::ios::binary) << data;
}

// A data file of RECORDS records of 176 bytes each and EXTRA bytes after them; 88 extra bytes make
// half a record.
std::string dataFile(std::size_t records, std::size_t extra) {
  std::string bytes(records * 176 + extra, '\0');
  // The bytes run from the space (32) to 'y' (121) and start over, so no zero byte or line end
  // occurs. As 176 is no multiple of 90, neighbouring records differ: the first starts with a
  // space, the second with 32 + 176 % 90 = 118, a 'v'.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(' ' + i % 90);
  return bytes;
}

// Calls per system call name, as strace -c counts them.
std::map<std::string, long> systemCalls(const std::vector<std::string>& command, const std::string& directory) {
  // The log lies beside the directory, not in it, so that the traced program does not meet an
  // additional entry there.
  std::string log = directory + ".strace";
  std::vector<std::string> traced{"strace", "-c", "-f", "-o", log};
  traced.insert(traced.end(), command.begin(), command.end());
  // A failing command ends the whole benchmark inside run, so the log is read only after a run
  // that succeeded.
  run(traced, directory);
  std::map<std::string, long> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    // "% time seconds usecs/call calls [errors] syscall"
    if (fields.size() >= 5 && std::isdigit(static_cast<unsigned char>(fields[0][0]))) {
      // The digit test above drops the heading and the ruled lines. The name is taken from the
      // back because the errors column is present only for calls that failed, while the count
      // keeps its place as the fourth field. The summary line passes the test too and is stored
      // under "total".
      calls[fields.back()] = std::stol(fields[3]);
    }
  }
  std::filesystem::remove(log);
  return calls;
}

// Sums the counts by name and leaves out strace's own "total" entry, which would double the sum.
long total(const std::map<std::string, long>& calls) {
  long sum = 0;
  for (const auto& [name, count] : calls) sum += name == "total" ? 0 : count;
  return sum;
}

// The bytes of one card that a vdir run wrote.
std::string firstCard(const std::string& cards) {
  // The order of a directory is unspecified, so this is whichever card comes up first. Without a
  // .vcf file the result is an empty string.
  for (const auto& entry : std::filesystem::directory_iterator(cards)) {
    if (entry.path().extension() != ".vcf") continue;  // the vdir's status is no card
    std::ifstream in(entry.path(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  return {};
}

// The two figures have different units of work: EachFile is already divided by the number of
// files, OneFlush is not.
struct FlushCost {
  double EachFile;  // seconds a file, each written and flushed
  double OneFlush;  // seconds of one flush of the file system after the files were written
};

// Files of the card's bytes in a directory of their own, first each flushed as it is written, then
// written unflushed and followed by one flush of the file system.
FlushCost flushCost(const std::string& directory, const std::string& card, int files) {
  // Starts from an empty directory each time, so that O_EXCL finds no file of the earlier batch in
  // its way.
  auto writeFiles = [&](bool flushEach) {
    std::filesystem::remove_all(directory);
    std::filesystem::create_directory(directory);
    for (int i = 0; i < files; ++i) {
      const std::string name = directory + "/" + std::to_string(i) + ".vcf";
      int file = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      // The conditions run in order and stop at the first failure: a short write counts as one,
      // and the flush comes before the close because fsync needs the open handle.
      if (file < 0 || write(file, card.data(), card.size()) != static_cast<ssize_t>(card.size()) ||
          (flushEach && fsync(file) != 0) || close(file) != 0) {
        std::fprintf(stderr, "could not write %s\n", name.c_str());
        std::exit(1);
      }
    }
  };
  // This span covers clearing and making the directory as well as creating, writing, flushing and
  // closing the files. The quotient needs FILES above zero.
  auto start = std::chrono::steady_clock::now();
  writeFiles(true);
  const double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / files;
  writeFiles(false);
  // The clock starts again only after the unflushed files are written, so the second figure holds
  // the flush and the opening of the handle, not the writing.
  start = std::chrono::steady_clock::now();
  // syncfs takes a handle to anything on the file system and flushes all of that file system, so
  // other programs' unwritten data there counts in this time too.
  int handle = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0 || syncfs(handle) != 0) {
    std::fprintf(stderr, "could not flush the file system of %s\n", directory.c_str());
    std::exit(1);
  }
  const double one = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(handle);
  std::filesystem::remove_all(directory);
  return {each, one};
}

// Printed by beginSection, and only with --page. The record counts and targets in it are plain
// words, not taken from the code, so a change of the sizes in main needs a change here.
const char* const ConversionText =
    "newfmt converts the largest file that converts completely (32,766 records and a half record)"
    " alternately with a floor program of its own (`bench/floor.cpp`) that does only what a conversion"
    " must: the same opens and locks, the directory handles and the proof that the data file's directory"
    " holds it, one `pread` and one `pwrite` per record, the permissions and access list, the flush, and"
    " the swap on handles with its checks before and after the trade. A round is one run of each, each on"
    " a fresh copy of the file, the page cache warm; the ratio is the median of each round's ratio of"
    " newfmt's time to the floor's. The system calls are counted by `strace -c -f`: the calls"
    " per record are the difference between the two sizes over the difference of their records, and the"
    " constant is the rest. The peak memory is GNU time's (`/usr/bin/time -f %M`) of one run: a child"
    " forked from the benchmark itself would count the benchmark's own pages, the test data among them."
    " The fixed calls of a conversion are the walk of the data file's name on handles, the case checks of"
    " each directory it passes (a look at each spelling of a name, or one listing of the directory that"
    " the later checks share), the lock of \"newdata.dat\","
    " the look at the data file's access list and the removal of an inherited one, the refusals seen"
    " before the conversion, and the checks of both names before the link, before the trade and after"
    " it. The targets: newfmt at most 1.25 times its floor; two calls a record and a constant; the same peak memory at "
    "both sizes;"
    " maketest one screen write and one `pwrite` a record.";

// The entry counts and targets here repeat entryCounts and targets in main, and must change
// together with them.
const char* const LargeDirectoryText =
    "maketest writes its 500 records into \"test.dat\" and newfmt converts them, in an empty directory"
    " and in directories of 10,000 and 100,000 other entries (empty files), the three in turn in each"
    " round, the page cache warm. Each cell gives the median time of a run and, for the larger"
    " directories, that time over the empty directory's. The case rule finds the other spellings of a"
    " name by a look at each of them where the name has few letters and the directory is large, and"
    " otherwise by one listing of the directory for the whole run. The targets: newfmt among 100,000"
    " entries at most 1.5 times the empty directory's time, and among 10,000 at most 1.2 times.";

// The rule for fewer rounds and the limit of 32,766 records for the script repeat what showRounds
// and scripted compute in main.
const char* const ShowText =
    "marmot-show writes maketest's 500 records repeated to each size, in the old layout"
    " (`--layout=old`), in each format, its output going to a file in the same directory as a user keeps"
    " an export, against the floor of an export (`bench/copy_floor.cpp`): the data file read whole in"
    " large pieces, and the finished text of that format, which a first run of marmot-show made,"
    " written whole to the same file. In every round the floor and marmot-show run in turn for each format, and then a "
    "short"
    " Python script (`bench/show_csv.py`) that writes the same CSV with the `csv` module, checked"
    " first to write the same bytes as marmot-show; the script runs at 32,766 records and fewer only."
    " Above 32,766 records the rounds are fewer, as many of them as 32,766 is of the records, at least"
    " 3. Each format's cell gives the median of each round's ratio of marmot-show's time to its floor's,"
    " then the medians of the two times; the script's cell gives its median time and how many times as"
    " fast marmot-show's CSV is. The target against the script: at least 5 times as fast. No target is"
    " set yet against this floor: the earlier targets were set against a floor that mapped every byte"
    " through a table, which was no floor. vCard writes more than the other formats for each record:"
    " the UID, made from the names and the count of earlier contacts with the same names, and the"
    " card's longer text.";

// main prints this itself instead of handing it to beginSection, because the measure runs within
// the marmot-show section. The third of the rounds and the 2,000 files repeat numbers in main.
const char* const VdirText =
    "marmot-show `--vdir` writes a file for each card: the 32,766 cards of maketest's records repeated"
    " (the data of the table above) into an empty directory, then again on the same directory, where"
    " it finds every card written and writes nothing. Each time is the median of a third of the rounds"
    " asked for, at least 3; each first run makes 32,766 files and the next round removes them. The"
    " system calls are counted by `strace -c -f` of one run of each kind, and given for each card: a"
    " card written costs a look at its name, the hidden file's creation, status, write and close, a"
    " look before the rename and the rename; a card found unchanged a look, an open, its status, a read"
    " and a close; each run adds its start and one flush of the file system and one of the directory."
    " The peak memory is GNU time's of one run into an empty directory (a vdir run keeps the UID of"
    " every contact and the name of every card it wrote until their renames) and of one vCard export"
    " to `/dev/null` at 500 and at 32,766 records. What one flush of the file system saves is measured"
    " beside it: 2,000 files of a card's bytes, each flushed (`fsync`) as it is written, against the"
    " same files written and then one flush of the file system (`syncfs`), as a vdir run does.";

}  // namespace

int main(int argc, char** argv) {
  // Must come before the count of arguments and their use by position: it takes --page out of
  // argv, so that NEWFMT is argv[1] either way.
  const bool page = pageArgument(argc, argv);
  if (argc < 7) {
    std::fprintf(stderr, "usage: bench [--page] NEWFMT FLOOR MAKETEST SHOW COPY-FLOOR SCRIPT [ROUNDS [RECORDS...]]\n");
    return 2;
  }
  // The programs run in a scratch directory, so their names must not be relative.
  std::string newfmt = std::filesystem::absolute(argv[1]), floor = std::filesystem::absolute(argv[2]),
              maketest = std::filesystem::absolute(argv[3]), show = std::filesystem::absolute(argv[4]),
              copyFloor = std::filesystem::absolute(argv[5]), script = std::filesystem::absolute(argv[6]);
  int rounds = argc > 7 ? std::atoi(argv[7]) : 21;
  std::vector<long> sizes;
  for (int i = 8; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  // The vdir measure runs only when 32,766 is among the sizes, so a list of other sizes leaves its
  // section out.
  if (sizes.empty()) sizes.push_back(32766);
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char pattern[] = "/tmp/marmot-bench-XXXXXX";
  std::string directory = mkdtemp(pattern);

  // Reads the load average before the measure starts; endSection must follow the rows, as it reads
  // the load again and prints both.
  Section conversion = beginSection(page, "newfmt", ConversionText);
  // The largest file that converts completely: 32,766 records and a half record that rounds down.
  const std::string largest = dataFile(32766, 88), small = dataFile(500, 0);
  std::vector<double> ours, floors, ratios;
  for (int round = 0; round < rounds; ++round) {
    freshDataFile(directory, largest);
    double a = run({newfmt, "marmot.dat"}, directory).Seconds;
    // The floor needs unconverted records as well, so the file is laid down anew between the two
    // runs. Neither copy is inside a timed span.
    freshDataFile(directory, largest);
    double b = run({floor, "marmot.dat"}, directory).Seconds;
    ours.push_back(a);
    floors.push_back(b);
    // The ratio is taken within the round, so that a slow spell of the machine that hits both runs
    // cancels out: 30 ms over 20 ms and 60 ms over 40 ms both give 1.5.
    ratios.push_back(a / b);
  }

  freshDataFile(directory, small);
  auto callsSmall = systemCalls({newfmt, "marmot.dat"}, directory);
  freshDataFile(directory, largest);
  auto callsLarge = systemCalls({newfmt, "marmot.dat"}, directory);
  // The fixed calls are in both totals and vanish in the difference. With 1,050 calls at 500
  // records and 65,582 at 32,766, this is 64,532 / 32,266 = 2 a record, and the row below gives
  // the constant as 1,050 - 2 * 500 = 50.
  double perRecord = double(total(callsLarge) - total(callsSmall)) / (32766 - 500);

  freshDataFile(directory, small);
  // Memory is measured in runs of its own, so neither strace nor the timed rounds are mixed with
  // it.
  long peakSmall = peakKilobytes({newfmt, "marmot.dat"}, directory);
  freshDataFile(directory, largest);
  long peakLarge = peakKilobytes({newfmt, "marmot.dat"}, directory);

  // Writing an empty file and removing it is a way to clear the directory, so that maketest starts
  // with no entries.
  freshDataFile(directory, "");
  std::filesystem::remove(directory + "/marmot.dat");
  auto generator = systemCalls({maketest}, directory);

  tableHead({"Measure", "Measured"});
  // With the default 21 rounds, quantile picks the sorted value at index 10 for the median and
  // those at 5 and 15 for the quartiles. With an even count it takes the upper of the two middle
  // values and does not average them.
  row({"newfmt against the floor, 32,766 records and a half, " + roundsText(rounds),
       ratio(median(ratios)) + " (" + milliseconds(median(ours)) + ", " + quartiles(ours) + ", against " +
           milliseconds(median(floors)) + ", " + quartiles(floors) + ")"});
  row({"system calls of newfmt", grouped(double(total(callsSmall))) + " for 500 records, " +
                                     grouped(double(total(callsLarge))) + " for 32,766: " + grouped(perRecord, 3) +
                                     " per record and " +
                                     grouped(double(total(callsSmall) - static_cast<long>(perRecord * 500 + 0.5)))});
  // Looking up a name that strace did not list adds it with a count of 0, so the row shows 0 then.
  // The maps cannot be const for this reason.
  row({"`pread64` and `pwrite64` of newfmt, 32,766 records",
       grouped(double(callsLarge["pread64"])) + " and " + grouped(double(callsLarge["pwrite64"]))});
  row({"peak memory of newfmt",
       grouped(double(peakSmall)) + " KiB for 500 records, " + grouped(double(peakLarge)) + " KiB for 32,766"});
  row({"maketest, 500 records", grouped(double(generator["write"])) + " screen writes (`write`), " +
                                    grouped(double(generator["pwrite64"])) + " record writes (`pwrite64`), " +
                                    grouped(double(total(generator))) + " calls in all"});
  endSection(conversion);

  // maketest and newfmt in directories of other entries against the same in an empty one.
  Section crowded = beginSection(page, "newfmt in a large directory", LargeDirectoryText);
  // Both arrays, places, making and converting share one index. Index 0 is the empty directory
  // that the others are compared with, and its target is never shown.
  const int entryCounts[] = {0, 10000, 100000};
  const double targets[] = {0, 1.2, 1.5};
  std::vector<std::string> places;
  for (int count : entryCounts) {
    std::string place = directory + ".entries" + std::to_string(count);
    std::filesystem::create_directory(place);
    // Each stream closes at once, so 100,000 entries do not hold 100,000 handles open.
    for (int entry = 0; entry < count; ++entry) std::ofstream(place + "/entry" + std::to_string(entry) + ".dat");
    places.push_back(place);
  }
  std::vector<double> making[3], converting[3];
  for (int round = 0; round < rounds; ++round) {
    // The three directories take turns within a round, so a drift in the machine's speed spreads
    // over them instead of falling on one.
    for (std::size_t i = 0; i < 3; ++i) {
      // Clears these two names so that each round begins with the same entries. Removing a name
      // that does not exist is no error, which covers the first round.
      for (const char* name : {"test.dat", "oldfile.dat"}) std::filesystem::remove(places[i] + "/" + name);
      making[i].push_back(run({maketest}, places[i]).Seconds);
      converting[i].push_back(run({newfmt, "test.dat"}, places[i]).Seconds);
    }
  }
  for (const std::string& place : places) std::filesystem::remove_all(place);
  tableHead({"Other entries", "maketest", "newfmt", "target for newfmt"});
  for (std::size_t i = 0; i < 3; ++i) {
    // Unlike the first section, this divides one median by another: 12 ms against 10 ms in the
    // empty directory reads "1.20 times, " before the time itself.
    auto cell = [&](const std::vector<double>& times, const std::vector<double>& empty) {
      std::string text = milliseconds(median(times)) + " (" + quartiles(times) + ")";
      return i == 0 ? text : ratio(median(times) / median(empty)) + " times, " + text;
    };
    row({grouped(double(entryCounts[i])), cell(making[i], making[0]), cell(converting[i], converting[0]),
         i == 0 ? "" : "at most " + ratio(targets[i]) + " times"});
  }
  endSection(crowded);

  // marmot-show against the floor of an export, in every format, and its CSV against the script,
  // on maketest's records repeated to each size asked for.
  Section showing = beginSection(page, "marmot-show", ShowText);
  freshDataFile(directory, "");
  std::filesystem::remove(directory + "/marmot.dat");
  // Leaves test.dat, which is read into memory below because the next freshDataFile deletes it.
  run({maketest}, directory);
  std::ifstream made(directory + "/test.dat", std::ios::binary);
  const std::string testRecords((std::istreambuf_iterator<char>(made)), {});
  // The order is relied on elsewhere: index 1 is the CSV that is compared with the script, and the
  // table's heading lists the same order.
  const char* formats[] = {"text", "csv", "json", "vcard"};
  std::vector<std::string> lines;
  // These stay empty unless 32,766 is among the sizes; the print at the end tests vdirLine for all
  // five.
  std::string vdirLine, vdirCalls, vdirPeak, showPeak, flushLine;
  for (long records : sizes) {
    std::string data;
    while (data.size() < static_cast<std::size_t>(records) * 176) data += testRecords;
    // Cuts the last repeat to size: from 500 records of 88,000 bytes, 700 records take two copies,
    // 176,000 bytes, cut to 123,200.
    data.resize(static_cast<std::size_t>(records) * 176);
    freshDataFile(directory, data);
    data.clear();
    // clear alone keeps the memory. run starts its clock before the fork, which copies the page
    // tables of what this process holds, so a large buffer kept here could add to each measured
    // time.
    data.shrink_to_fit();
    // The finished text of each format, which the floor writes; the CSV checked against the script's.
    std::string finished[4];
    for (std::size_t f = 0; f < 4; ++f) {
      finished[f] = directory + ".finished." + formats[f];
      run({show, std::string("--format=") + formats[f], "--layout=old", "marmot.dat"}, directory, finished[f]);
    }
    const bool scripted = records <= 32766;
    if (scripted) {
      std::string theirs = directory + ".script.csv";
      run({"python3", script, "marmot.dat"}, directory, theirs);
      std::ifstream a(finished[1], std::ios::binary), b(theirs, std::ios::binary);
      // With both ends given, equal also demands the same length, so an output that is only the
      // beginning of the other counts as different.
      bool same = std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {});
      std::filesystem::remove(theirs);
      if (!same) {
        std::fprintf(stderr, "marmot-show and the script write different CSV\n");
        return 1;
      }
    }
    // With 21 rounds asked for, sizes up to 32,766 get all 21, 100,000 records get 21 * 0.32766
    // cut to 6, and 1,000,000 get the least, 3.
    const int showRounds =
        std::max(3, static_cast<int>(rounds * std::min(1.0, 32766.0 / static_cast<double>(records))));
    std::vector<double> scriptTimes, times[4], floorTimes[4], ratios[4];
    // Each run's output replaces the last one's, as a user's export replaces the one before.
    const std::string exported = directory + "/exported";
    for (int round = 0; round < showRounds; ++round) {
      for (std::size_t f = 0; f < 4; ++f) {
        // Both runs send their output to the same file, and run opens it with truncation after its
        // clock has started, so dropping the former contents is in both times.
        double floorTime = run({copyFloor, "marmot.dat", finished[f]}, directory, exported).Seconds;
        double seconds =
            run({show, std::string("--format=") + formats[f], "--layout=old", "marmot.dat"}, directory, exported)
                .Seconds;
        floorTimes[f].push_back(floorTime);
        times[f].push_back(seconds);
        ratios[f].push_back(seconds / floorTime);
      }
      if (scripted) scriptTimes.push_back(run({"python3", script, "marmot.dat"}, directory).Seconds);
    }
    for (const std::string& name : finished) std::filesystem::remove(name);
    std::filesystem::remove(exported);
    // The rows are kept and printed after the last size.
    std::string line = "| " + grouped(double(records)) + " | " + std::to_string(showRounds) + " | ";
    line += scripted ? milliseconds(median(scriptTimes)) + " (" + ratio(median(scriptTimes) / median(times[1])) +
                           " times the CSV's time)"
                     : "not run";
    for (std::size_t f = 0; f < 4; ++f) {
      line += " | " + ratio(median(ratios[f])) + " (" + milliseconds(median(times[f])) + ", " + quartiles(times[f]) +
              "; floor " + milliseconds(median(floorTimes[f])) + ")";
    }
    lines.push_back(line + " |");

    // Uses the marmot.dat of this size that is still in the directory, so it has to stay ahead of
    // the next size's freshDataFile.
    if (records == 32766) {
      const std::string cards = directory + ".cards";
      const std::vector<std::string> vdir{show, "--vdir=" + cards, "--layout=old", "marmot.dat"};
      const int vdirRounds = std::max(3, showRounds / 3);
      std::vector<double> first, again;
      for (int round = 0; round < vdirRounds; ++round) {
        // Emptying lies outside the timed runs. The first run then writes the cards and the second
        // finds them, so the order of the two decides what each measures.
        std::filesystem::remove_all(cards);
        std::filesystem::create_directory(cards);
        first.push_back(run(vdir, directory).Seconds);
        again.push_back(run(vdir, directory).Seconds);
      }
      // The cards, the vdir's status left out.
      auto files =
          static_cast<double>(std::count_if(std::filesystem::directory_iterator(cards), {},
                                            [](const auto& entry) { return entry.path().extension() == ".vcf"; }));
      // Counted first because the last round left the directory full, which is the state a
      // repeated run needs. It is emptied afterwards for the run that writes.
      double callsAgain = double(total(systemCalls(vdir, directory)));
      std::filesystem::remove_all(cards);
      std::filesystem::create_directory(cards);
      double callsFirst = double(total(systemCalls(vdir, directory)));
      std::filesystem::remove_all(cards);
      std::filesystem::create_directory(cards);
      long peakVdir = peakKilobytes(vdir, directory);
      // Takes its sample from the cards that the memory run has just written, so it must come
      // before they are removed.
      const FlushCost flush = flushCost(cards + ".flush", firstCard(cards), 2000);
      std::filesystem::remove_all(cards);
      vdirLine = "| time, " + grouped(files) + " cards, " + roundsText(vdirRounds) + " | " +
                 milliseconds(median(first)) + " (" + quartiles(first) + "), " + grouped(files / median(first)) +
                 " cards a second | " + milliseconds(median(again)) + " (" + quartiles(again) + "), " +
                 grouped(files / median(again)) + " cards a second |";
      vdirCalls = "| system calls of a run | " + grouped(callsFirst) + ", " + grouped(callsFirst / files, 3) +
                  " a card | " + grouped(callsAgain) + ", " + grouped(callsAgain / files, 3) + " a card |";
      vdirPeak = "| peak memory | " + grouped(double(peakVdir)) + " KiB | not measured |";
      // The large figure comes first, since the next line replaces the data file with maketest's
      // own records. A later size is not affected, as it lays down its own file.
      long showLarge = peakKilobytes({show, "--format=vcard", "--layout=old", "marmot.dat"}, directory);
      freshDataFile(directory, testRecords);
      long showSmall = peakKilobytes({show, "--format=vcard", "--layout=old", "marmot.dat"}, directory);
      // The cost for all cards is scaled up from the 2,000 files measured: 0.5 ms a file would
      // give 16,383 ms for 32,766 cards.
      flushLine = "A flush of each card's file instead takes " + milliseconds(flush.EachFile) + " a file, so " +
                  milliseconds(flush.EachFile * files) + " for " + grouped(files) +
                  " cards; one flush of the file system after 2,000 such files takes " + milliseconds(flush.OneFlush) +
                  ".";
      showPeak = "The peak memory of `marmot-show --format=vcard` to `/dev/null`: " + grouped(double(showSmall)) +
                 " KiB at 500 records, " + grouped(double(showLarge)) + " KiB at 32,766.";
    }
  }
  tableHead({"Records", "Rounds", "script", "text", "csv", "json", "vcard"});
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  endSection(showing);

  if (!vdirLine.empty()) {
    // The vdir measure ran inside the section above; its text and table follow, with the load of
    // the whole.
    std::printf("\n## marmot-show --vdir\n\n");
    if (page) std::printf("%s\n\n", VdirText);
    tableHead({"Measure", "into an empty directory", "again, writing nothing"});
    std::printf("%s\n%s\n%s\n\n%s\n\n%s\n", vdirLine.c_str(), vdirCalls.c_str(), vdirPeak.c_str(), flushLine.c_str(),
                showPeak.c_str());
  }

  std::filesystem::remove_all(directory);
  return 0;
}
