// Measures newfmt against the floor of a conversion, and counts system calls and peak memory.
// Then marmot-show in each format against the floor of showing a file, and its CSV against a short
// Python script that writes the same with its csv module, on records as many as asked for, and
// its --vdir of 32,766 cards, first into an empty directory and then again.
// Usage: bench NEWFMT FLOOR MAKETEST SHOW SHOW-FLOOR SCRIPT [ROUNDS [RECORDS...]]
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

void freshDataFile(const std::string& directory, const std::string& data) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) std::filesystem::remove(entry.path());
  std::ofstream(directory + "/marmot.dat", std::ios::binary) << data;
}

std::string dataFile(std::size_t records, std::size_t extra) {
  std::string bytes(records * 176 + extra, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(' ' + i % 90);
  return bytes;
}

// Calls per system call name, as strace -c counts them.
std::map<std::string, long> systemCalls(const std::vector<std::string>& command, const std::string& directory) {
  std::string log = directory + ".strace";
  std::vector<std::string> traced{"strace", "-c", "-f", "-o", log};
  traced.insert(traced.end(), command.begin(), command.end());
  run(traced, directory);
  std::map<std::string, long> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    // "% time seconds usecs/call calls [errors] syscall"
    if (fields.size() >= 5 && std::isdigit(static_cast<unsigned char>(fields[0][0]))) {
      calls[fields.back()] = std::stol(fields[3]);
    }
  }
  std::filesystem::remove(log);
  return calls;
}

long total(const std::map<std::string, long>& calls) {
  long sum = 0;
  for (const auto& [name, count] : calls) sum += name == "total" ? 0 : count;
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: bench NEWFMT FLOOR MAKETEST SHOW SHOW-FLOOR SCRIPT [ROUNDS [RECORDS...]]\n");
    return 2;
  }
  // The programs run in a scratch directory, so their names must not be relative.
  std::string newfmt = std::filesystem::absolute(argv[1]), floor = std::filesystem::absolute(argv[2]),
              maketest = std::filesystem::absolute(argv[3]), show = std::filesystem::absolute(argv[4]),
              showFloor = std::filesystem::absolute(argv[5]), script = std::filesystem::absolute(argv[6]);
  int rounds = argc > 7 ? std::atoi(argv[7]) : 21;
  std::vector<long> sizes;
  for (int i = 8; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes.push_back(32766);
  char pattern[] = "/tmp/marmot-bench-XXXXXX";
  std::string directory = mkdtemp(pattern);

  // The largest file that converts completely: 32,766 records and a half record that rounds down.
  const std::string largest = dataFile(32766, 88), small = dataFile(500, 0);
  std::vector<double> ours, floors, ratios;
  for (int round = 0; round < rounds; ++round) {
    freshDataFile(directory, largest);
    double a = run({newfmt, "marmot.dat"}, directory).Seconds;
    freshDataFile(directory, largest);
    double b = run({floor, "marmot.dat"}, directory).Seconds;
    ours.push_back(a);
    floors.push_back(b);
    ratios.push_back(a / b);
  }
  std::printf("newfmt on 32,766 records, %d rounds alternating with the floor:\n", rounds);
  std::printf("  median newfmt %.1f ms, median floor %.1f ms, median ratio %.3f\n", median(ours) * 1e3,
              median(floors) * 1e3, median(ratios));

  // 500 records in a directory of 10,000 other entries against the same in an empty one: the
  // case checks list a directory once, whatever its size.
  std::string crowded = directory + ".crowded";
  std::filesystem::create_directory(crowded);
  for (int entry = 0; entry < 10000; ++entry) std::ofstream(crowded + "/entry" + std::to_string(entry) + ".dat");
  std::vector<double> empty, full;
  for (int round = 0; round < rounds; ++round) {
    freshDataFile(directory, small);
    empty.push_back(run({newfmt, "marmot.dat"}, directory).Seconds);
    for (const char* name : {"marmot.dat", "oldfile.dat"}) std::filesystem::remove(crowded + "/" + name);
    std::ofstream(crowded + "/marmot.dat", std::ios::binary) << small;
    full.push_back(run({newfmt, "marmot.dat"}, crowded).Seconds);
  }
  std::printf(
      "newfmt on 500 records, %d rounds: median %.2f ms in an empty directory, %.2f ms among 10,000 entries:"
      " %.2f times as long\n",
      rounds, median(empty) * 1e3, median(full) * 1e3, median(full) / median(empty));
  std::filesystem::remove_all(crowded);

  freshDataFile(directory, small);
  auto callsSmall = systemCalls({newfmt, "marmot.dat"}, directory);
  freshDataFile(directory, largest);
  auto callsLarge = systemCalls({newfmt, "marmot.dat"}, directory);
  double perRecord = double(total(callsLarge) - total(callsSmall)) / (32766 - 500);
  std::printf("system calls: %ld for 500 records, %ld for 32,766: %.3f per record plus %ld\n", total(callsSmall),
              total(callsLarge), perRecord, total(callsSmall) - static_cast<long>(perRecord * 500 + 0.5));
  std::printf("  pread64 %ld and pwrite64 %ld for 32,766 records\n", callsLarge["pread64"], callsLarge["pwrite64"]);

  freshDataFile(directory, small);
  long peakSmall = peakKilobytes({newfmt, "marmot.dat"}, directory);
  freshDataFile(directory, largest);
  long peakLarge = peakKilobytes({newfmt, "marmot.dat"}, directory);
  std::printf("peak memory: %ld KiB for 500 records, %ld KiB for 32,766\n", peakSmall, peakLarge);

  freshDataFile(directory, "");
  std::filesystem::remove(directory + "/marmot.dat");
  auto generator = systemCalls({maketest}, directory);
  std::printf("maketest, 500 records: %ld screen writes (write), %ld record writes (pwrite64), %ld calls in all\n",
              generator["write"], generator["pwrite64"], total(generator));

  // marmot-show against the floor of showing a file, in every format, and its CSV against the
  // script, on maketest's records repeated to each size asked for.
  freshDataFile(directory, "");
  std::filesystem::remove(directory + "/marmot.dat");
  run({maketest}, directory);
  std::ifstream made(directory + "/test.dat", std::ios::binary);
  const std::string testRecords((std::istreambuf_iterator<char>(made)), {});
  for (long records : sizes) {
    std::string data;
    while (data.size() < static_cast<std::size_t>(records) * 176) data += testRecords;
    data.resize(static_cast<std::size_t>(records) * 176);
    freshDataFile(directory, data);
    std::string ours_csv = directory + ".show.csv", theirs_csv = directory + ".script.csv";
    run({show, "--format=csv", "--layout=old", "marmot.dat"}, directory, ours_csv);
    run({"python3", script, "marmot.dat"}, directory, theirs_csv);
    std::ifstream a(ours_csv, std::ios::binary), b(theirs_csv, std::ios::binary);
    bool same = std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {});
    std::filesystem::remove(ours_csv);
    std::filesystem::remove(theirs_csv);
    if (!same) {
      std::fprintf(stderr, "marmot-show and the script write different CSV\n");
      return 1;
    }
    // The script takes long on large files; it runs fewer rounds there.
    const int showRounds =
        std::max(3, static_cast<int>(rounds * std::min(1.0, 32766.0 / static_cast<double>(records))));
    const char* formats[] = {"text", "csv", "json", "vcard"};
    std::vector<double> floorTimes, scriptTimes, times[4], ratios[4];
    for (int round = 0; round < showRounds; ++round) {
      double floorTime = run({showFloor, "marmot.dat"}, directory).Seconds;
      floorTimes.push_back(floorTime);
      for (std::size_t f = 0; f < 4; ++f) {
        double seconds =
            run({show, std::string("--format=") + formats[f], "--layout=old", "marmot.dat"}, directory).Seconds;
        times[f].push_back(seconds);
        ratios[f].push_back(seconds / floorTime);
      }
      scriptTimes.push_back(run({"python3", script, "marmot.dat"}, directory).Seconds);
    }
    std::printf("marmot-show on %ld records, %d rounds alternating with the floor and the Python script:\n", records,
                showRounds);
    std::printf("  floor %.1f ms (quartiles %.1f..%.1f), script %.1f ms\n", median(floorTimes) * 1e3,
                quantile(floorTimes, 0.25) * 1e3, quantile(floorTimes, 0.75) * 1e3, median(scriptTimes) * 1e3);
    for (std::size_t f = 0; f < 4; ++f) {
      std::printf("  %-5s %7.1f ms (quartiles %.1f..%.1f): %.2f times the floor, script/it %.1f\n", formats[f],
                  median(times[f]) * 1e3, quantile(times[f], 0.25) * 1e3, quantile(times[f], 0.75) * 1e3,
                  median(ratios[f]), median(scriptTimes) / median(times[f]));
    }
    if (records == 32766) {
      // --vdir, a file for each card: first into an empty directory, then a second run that finds
      // every card written already and writes nothing. Fewer rounds: each first run makes 32,766
      // files, and the next round removes them.
      const std::string cards = directory + ".cards";
      const int vdirRounds = std::max(3, showRounds / 3);
      std::vector<double> first, again;
      for (int round = 0; round < vdirRounds; ++round) {
        std::filesystem::remove_all(cards);
        std::filesystem::create_directory(cards);
        first.push_back(run({show, "--vdir=" + cards, "--layout=old", "marmot.dat"}, directory).Seconds);
        again.push_back(run({show, "--vdir=" + cards, "--layout=old", "marmot.dat"}, directory).Seconds);
      }
      auto files = static_cast<double>(std::distance(std::filesystem::directory_iterator(cards), {}));
      std::filesystem::remove_all(cards);
      std::printf(
          "  vdir, %d rounds: %.0f cards; into an empty directory %.1f ms (quartiles %.1f..%.1f), %.0f cards a"
          " second; a second run that writes nothing %.1f ms (quartiles %.1f..%.1f), %.0f cards a second\n",
          vdirRounds, files, median(first) * 1e3, quantile(first, 0.25) * 1e3, quantile(first, 0.75) * 1e3,
          files / median(first), median(again) * 1e3, quantile(again, 0.25) * 1e3, quantile(again, 0.75) * 1e3,
          files / median(again));
      long showLarge = peakKilobytes({show, "--format=vcard", "--layout=old", "marmot.dat"}, directory);
      freshDataFile(directory, small);
      long showSmall = peakKilobytes({show, "--format=vcard", "--layout=old", "marmot.dat"}, directory);
      std::printf("  peak memory of marmot-show --format=vcard: %ld KiB for 500 records, %ld KiB for 32,766\n",
                  showSmall, showLarge);
    }
  }

  std::filesystem::remove_all(directory);
  return 0;
}
