// Measures marmot-import against the floor of an import (the export read and the finished data
// file written as marmot-import writes it) and against marmot-show's export of the same records,
// in CSV, JSON Lines and vCard, and against a Python script that does the same import with its csv and
// vobject modules, on maketest's records repeated to each size asked for; the export against its
// own floor; and the peak memory of each import. Writes a table of Markdown; with --page, with the
// text that says what it measures and the load average before and after.
// Usage: import_bench [--page] MAKETEST SHOW IMPORT COPY-FLOOR SCRIPT [ROUNDS [RECORDS...]]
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
  std::vector<double> Export, ExportFloor, ExportRatio, Import, ImportFloor, FloorRatio, Script, Ratio, CpuRatio;
};

// The script takes long on a card: it runs in the first of the rounds only, and at no more records
// than the largest file of the old layout holds.
constexpr int ScriptRounds = 3;
constexpr long ScriptRecords = 32766;

const char* const ImportText =
    "maketest's 500 records repeated to each size are exported by marmot-show as CSV, as JSON Lines and as vCard"
    " (`--layout=old`), and each export is imported with `marmot-import --format=FORMAT --layout=old -o"
    " DATA` (with `--no-record-limit` above 32,767 records) into a new DATA each time, so every import"
    " includes the flushes of DATA and of its directory. Each import is checked first to give back the"
    " data file byte for byte. In every round, for each format, run in turn: the export, to a file in the"
    " same directory as a user keeps an export; its floor (`bench/copy_floor.cpp`: the data file read"
    " whole in large pieces and the finished export written whole to a file); the import; its floor (the"
    " export read whole and the finished data file written into a new file of no name, flushed to the"
    " disk, linked under its name and its directory flushed, as marmot-import does); and, in the first 3"
    " rounds at 32,766 records and fewer, a Python script (`bench/import_csv.py`) that does the same"
    " import of CSV and vCard with the `csv` and `vobject` modules, its records checked against the data"
    " file each time."
    " The times are medians, and each ratio the median of each round's ratio: import/floor is the one"
    " that says what the import costs beyond its input and output; import/export is kept beside it, of"
    " the time and of the processor time (the program's own and the system's for it). The peak memory"
    " is GNU time's (`/usr/bin/time -f %M`) of one import. The import takes longer than the export of"
    " the same records because it writes a new file to the disk and flushes it, which the export to a"
    " file does not wait for, and because a card's lines are found, their names and parameters read and"
    " their escapes undone, where the export only writes them. Below the table, the peak memory of one"
    " card with a photo of 50 MB, folded in lines of 75 bytes as address books write it and on one"
    " unfolded line: a value that no field keeps is passed over without being held, folded or not, as a"
    " line of any length is read in pieces.";

// The peak memory of importing one card whose photo is 50 MB of base64, folded or on one line.
long photoPeak(const std::string& import, const std::string& directory, bool fold) {
  const std::string card = directory + "/photo.vcf";
  {
    std::ofstream out(card, std::ios::binary);
    out << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Quill;Ada;;;\r\nFN:Ada Quill\r\nPHOTO;ENCODING=b;TYPE=JPEG:";
    const std::string line(fold ? 74 : 1024 * 1024, 'Q');
    for (std::size_t written = 0; written < 50u * 1000 * 1000; written += line.size()) {
      out << line;
      if (fold) out << "\r\n ";
    }
    out << "\r\nEND:VCARD\r\n";
  }
  const long kilobytes = peakKilobytes({import, "-o", "photo.dat", "photo.vcf"}, directory);
  std::filesystem::remove(card);
  std::filesystem::remove(directory + "/photo.dat");
  return kilobytes;
}

}  // namespace

int main(int argc, char** argv) {
  const bool page = pageArgument(argc, argv);
  if (argc < 6) {
    std::fprintf(stderr, "usage: import_bench [--page] MAKETEST SHOW IMPORT COPY-FLOOR SCRIPT [ROUNDS [RECORDS...]]\n");
    return 2;
  }
  // The programs run in a scratch directory, so their names must not be relative.
  std::string maketest = std::filesystem::absolute(argv[1]), show = std::filesystem::absolute(argv[2]),
              import = std::filesystem::absolute(argv[3]), copyFloor = std::filesystem::absolute(argv[4]),
              script = std::filesystem::absolute(argv[5]);
  int rounds = argc > 6 ? std::atoi(argv[6]) : 11;
  std::vector<long> sizes;
  for (int i = 7; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {32766, 1000000};
  char pattern[] = "/tmp/marmot-import-bench-XXXXXX";
  const std::string directory = mkdtemp(pattern);
  auto at = [&](const std::string& name) { return directory + "/" + name; };

  Section section = beginSection(page, "marmot-import", ImportText);
  run({maketest}, directory);
  std::ifstream made(at("test.dat"), std::ios::binary);
  const std::string testRecords((std::istreambuf_iterator<char>(made)), {});
  const char* formats[] = {"csv", "json", "vcard"};
  const char* formatNames[] = {"CSV", "JSON Lines", "vCard"};
  constexpr std::size_t Formats = 3;
  tableHead({"Records", "Format", "Rounds", "import/floor", "import/export", "export/floor", "script",
             "peak memory of the import"});
  for (long records : sizes) {
    std::string data;
    while (data.size() < static_cast<std::size_t>(records) * 176) data += testRecords;
    data.resize(static_cast<std::size_t>(records) * 176);
    std::ofstream(at("marmot.dat"), std::ios::binary) << data;
    data.clear();
    data.shrink_to_fit();
    std::vector<std::string> limit;
    if (records > 32767) limit.push_back("--no-record-limit");
    const int scriptRounds = records <= ScriptRecords ? std::min(rounds, ScriptRounds) : 0;
    auto importCommand = [&](const std::string& format) {
      std::vector<std::string> command{import, "--format=" + format, "--layout=old", "-o", "ours.dat"};
      command.insert(command.end(), limit.begin(), limit.end());
      command.push_back(at("in." + format));
      return command;
    };

    // The inputs, and a check that the import gives back the records exported; the script's
    // records are checked in each of its rounds.
    for (const char* format : formats) {
      run({show, std::string("--format=") + format, "--layout=old", "marmot.dat"}, directory,
          at(std::string("in.") + format));
      run(importCommand(format), directory);
      bool same = sameBytes(at("ours.dat"), at("marmot.dat"));
      std::filesystem::remove(at("ours.dat"));
      if (!same) {
        std::fprintf(stderr, "the import of %ld records from %s does not give back the records exported\n", records,
                     format);
        return 1;
      }
    }

    Measures measures[Formats];
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t f = 0; f < Formats; ++f) {
        const std::string format = formats[f], input = at("in." + format), output = at("out." + format);
        // The export to a file, as a user keeps it; the import makes its file and flushes it to the
        // disk, which is part of its promise.
        Run exported = run({show, "--format=" + format, "--layout=old", "marmot.dat"}, directory, output);
        std::filesystem::remove(output);
        Run exportFloor = run({copyFloor, "marmot.dat", input}, directory, output);
        std::filesystem::remove(output);
        Run imported = run(importCommand(format), directory);
        std::filesystem::remove(at("ours.dat"));
        Run importFloor = run({copyFloor, "--new-file=ours.dat", input, "marmot.dat"}, directory);
        std::filesystem::remove(at("ours.dat"));
        Measures& m = measures[f];
        m.Export.push_back(exported.Seconds);
        m.ExportFloor.push_back(exportFloor.Seconds);
        m.ExportRatio.push_back(exported.Seconds / exportFloor.Seconds);
        m.Import.push_back(imported.Seconds);
        m.ImportFloor.push_back(importFloor.Seconds);
        m.FloorRatio.push_back(imported.Seconds / importFloor.Seconds);
        m.Ratio.push_back(imported.Seconds / exported.Seconds);
        m.CpuRatio.push_back(imported.CpuSeconds / exported.CpuSeconds);
        if (round < scriptRounds && format != "json") {
          m.Script.push_back(run({"/usr/bin/python3", script, format, input, "theirs.dat"}, directory).Seconds);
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
    for (std::size_t f = 0; f < Formats; ++f) {
      const Measures& m = measures[f];
      long kilobytes = peakKilobytes(importCommand(formats[f]), directory);
      std::filesystem::remove(at("ours.dat"));
      std::string scriptCell = "not run";
      if (!m.Script.empty()) {
        scriptCell = milliseconds(median(m.Script)) + " (" + roundsText(static_cast<int>(m.Script.size())) + "), " +
                     ratio(median(m.Script) / median(m.Import)) + " times the import's time";
      }
      row({grouped(double(records)), formatNames[f], std::to_string(rounds),
           ratio(median(m.FloorRatio)) + " (" + milliseconds(median(m.Import)) + ", " + quartiles(m.Import) +
               "; floor " + milliseconds(median(m.ImportFloor)) + ")",
           ratio(median(m.Ratio)) + " (processor time " + ratio(median(m.CpuRatio)) + ")",
           ratio(median(m.ExportRatio)) + " (" + milliseconds(median(m.Export)) + "; floor " +
               milliseconds(median(m.ExportFloor)) + ")",
           scriptCell, grouped(double(kilobytes)) + " KiB"});
    }
  }
  const long folded = photoPeak(import, directory, true), unfolded = photoPeak(import, directory, false);
  std::printf("\nThe peak memory of a card with a photo of 50 MB: %s KiB folded, %s KiB on one line.\n",
              grouped(double(folded)).c_str(), grouped(double(unfolded)).c_str());
  std::filesystem::remove_all(directory);
  endSection(section);
  return 0;
}
