// Measures marmot-import against marmot-show's export of the same records, in CSV and in vCard,
// and against a Python script that does the same import with its csv and vobject modules, on
// maketest's records repeated to each size asked for; and the peak memory of each import.
// Usage: import_bench MAKETEST SHOW IMPORT SCRIPT [ROUNDS [RECORDS...]]
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_runs.h"

namespace {

bool sameBytes(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(x), {}, std::istreambuf_iterator<char>(y), {});
}

struct Measures {
  std::vector<double> Export, Import, Script, Ratio, CpuRatio;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: import_bench MAKETEST SHOW IMPORT SCRIPT [ROUNDS [RECORDS...]]\n");
    return 2;
  }
  // The programs run in a scratch directory, so their names must not be relative.
  std::string maketest = std::filesystem::absolute(argv[1]), show = std::filesystem::absolute(argv[2]),
              import = std::filesystem::absolute(argv[3]), script = std::filesystem::absolute(argv[4]);
  int rounds = argc > 5 ? std::atoi(argv[5]) : 11;
  std::vector<long> sizes;
  for (int i = 6; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {32766, 1000000};
  char pattern[] = "/tmp/marmot-import-bench-XXXXXX";
  const std::string directory = mkdtemp(pattern);
  auto at = [&](const std::string& name) { return directory + "/" + name; };

  run({maketest}, directory);
  std::ifstream made(at("test.dat"), std::ios::binary);
  const std::string testRecords((std::istreambuf_iterator<char>(made)), {});
  const char* formats[] = {"csv", "vcard"};
  for (long records : sizes) {
    std::string data;
    while (data.size() < static_cast<std::size_t>(records) * 176) data += testRecords;
    data.resize(static_cast<std::size_t>(records) * 176);
    std::ofstream(at("marmot.dat"), std::ios::binary) << data;
    data.clear();
    data.shrink_to_fit();
    std::vector<std::string> limit;
    if (records > 32767) limit.push_back("--no-record-limit");

    // The script takes long on large inputs (0.6 ms a card): it runs in as many of
    // the rounds as 32,766 records are of the records, at least one.
    const int scriptRounds =
        std::max(1, static_cast<int>(rounds * std::min(1.0, 32766.0 / static_cast<double>(records))));

    // The inputs, and a check that the import gives back the records exported; the script's
    // records are checked in each of its rounds.
    for (const char* format : formats) {
      const std::string input = at(std::string("in.") + format);
      run({show, std::string("--format=") + format, "--layout=old", "marmot.dat"}, directory, input);
      std::vector<std::string> command{import, std::string("--format=") + format, "--layout=old", "-o", "ours.dat"};
      command.insert(command.end(), limit.begin(), limit.end());
      command.push_back(input);
      run(command, directory);
      bool same = sameBytes(at("ours.dat"), at("marmot.dat"));
      std::filesystem::remove(at("ours.dat"));
      if (!same) {
        std::fprintf(stderr, "the import of %ld records from %s does not give back the records exported\n", records,
                     format);
        return 1;
      }
    }

    Measures measures[2];
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t f = 0; f < 2; ++f) {
        const std::string format = formats[f], input = at("in." + format);
        // The export to a file, as a user keeps it; the import makes its file and flushes it to the
        // disk, which is part of its promise.
        Run exported = run({show, "--format=" + format, "--layout=old", "marmot.dat"}, directory, at("out." + format));
        std::vector<std::string> command{import, "--format=" + format, "--layout=old", "-o", "ours.dat"};
        command.insert(command.end(), limit.begin(), limit.end());
        command.push_back(input);
        Run imported = run(command, directory);
        std::filesystem::remove(at("ours.dat"));
        std::filesystem::remove(at("out." + format));
        measures[f].Export.push_back(exported.Seconds);
        measures[f].Import.push_back(imported.Seconds);
        measures[f].Ratio.push_back(imported.Seconds / exported.Seconds);
        measures[f].CpuRatio.push_back(imported.CpuSeconds / exported.CpuSeconds);
        if (round < scriptRounds) {
          measures[f].Script.push_back(
              run({"/usr/bin/python3", script, format, input, "theirs.dat"}, directory).Seconds);
          bool same = sameBytes(at("theirs.dat"), at("marmot.dat"));
          std::filesystem::remove(at("theirs.dat"));
          if (!same) {
            std::fprintf(stderr, "the script's import of %ld records from %s does not give back the records\n", records,
                         format.c_str());
            return 1;
          }
        }
      }
    }
    std::printf("marmot-import on %ld records, %d rounds alternating with marmot-show's export (the script in %d):\n",
                records, rounds, scriptRounds);
    for (std::size_t f = 0; f < 2; ++f) {
      const Measures& m = measures[f];
      std::printf(
          "  %-5s import %.1f ms (quartiles %.1f..%.1f), export %.1f ms (quartiles %.1f..%.1f): import/export %.2f, "
          "processor time %.2f\n",
          formats[f], median(m.Import) * 1e3, quantile(m.Import, 0.25) * 1e3, quantile(m.Import, 0.75) * 1e3,
          median(m.Export) * 1e3, quantile(m.Export, 0.25) * 1e3, quantile(m.Export, 0.75) * 1e3, median(m.Ratio),
          median(m.CpuRatio));
      if (!m.Script.empty()) {
        std::printf("        script %.1f ms (quartiles %.1f..%.1f): script/import %.1f\n", median(m.Script) * 1e3,
                    quantile(m.Script, 0.25) * 1e3, quantile(m.Script, 0.75) * 1e3,
                    median(m.Script) / median(m.Import));
      }
    }
    for (const char* format : formats) {
      std::vector<std::string> command{import, std::string("--format=") + format, "--layout=old", "-o", "ours.dat"};
      command.insert(command.end(), limit.begin(), limit.end());
      command.push_back(at(std::string("in.") + format));
      long kilobytes = peakKilobytes(command, directory);
      std::filesystem::remove(at("ours.dat"));
      std::printf("  peak memory of the %s import: %ld KiB\n", format, kilobytes);
    }
  }
  std::filesystem::remove_all(directory);
  return 0;
}
