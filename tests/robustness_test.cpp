// No fault loses a byte: kills at every phase of a run, the order of the flushes and renames,
// and many random data files against the model of the conversion.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "conversion_model.h"
#include "program_run.h"

using namespace std::string_literals;

namespace {

const std::string Newfmt = NEWFMT_PATH;
const std::string Maketest = MAKETEST_PATH;
const std::string Strace = "/usr/bin/strace";
// The leak checker of a sanitizer build cannot run under a tracer.
const std::vector<std::string> StraceOptions{"-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0"};

std::vector<std::string> traced(std::vector<std::string> options, const std::string& program,
                                const std::vector<std::string>& arguments) {
  options.insert(options.begin(), StraceOptions.begin(), StraceOptions.end());
  options.push_back(program);
  options.insert(options.end(), arguments.begin(), arguments.end());
  return options;
}
constexpr int KilledStatus = 128 + SIGKILL;

// Runs the program under strace, which kills it with SIGKILL as it enters the given call for the
// nth time (before the call takes effect).
ProgramResult runKilledAt(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& directory, const std::string& call, int nth) {
  std::string inject = "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(nth);
  return runProgram(Strace, traced({"-o", "/dev/null", "-e", "trace=" + call, "-e", inject}, program, arguments),
                    directory);
}

// Kills the program after the given time, or finds it ended already.
ProgramResult runKilledAfter(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& directory, std::chrono::microseconds delay) {
  StartedProgram started = startProgram(program, arguments, directory);
  std::this_thread::sleep_for(delay);
  kill(started.Process, SIGKILL);
  return finishProgram(started);
}

std::chrono::microseconds durationOf(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::string& directory) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runProgram(program, arguments, directory).ExitStatus, 0);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

// Whatever moment a conversion is killed at, the user's data survives whole: under the data
// file's name or as "oldfile.dat", and the data file's name never holds a part conversion.
void expectDataWhole(const ScratchDirectory& directory, const std::string& original, const std::string& converted) {
  std::string data = directory / "marmot.dat", old = directory / "oldfile.dat";
  bool dataOriginal = fileExists(data) && readFile(data) == original;
  bool oldOriginal = fileExists(old) && readFile(old) == original;
  EXPECT_TRUE(dataOriginal || oldOriginal) << "the original bytes are lost";
  if (fileExists(data) && !dataOriginal) {
    EXPECT_TRUE(readFile(data) == converted) << "a part conversion";
  }
}

void resetDirectory(const ScratchDirectory& directory, const std::string& original) {
  for (const std::string& name : directoryEntries(directory.Path)) unlink((directory / name).c_str());
  writeFile(directory / "marmot.dat", original);
}

TEST(CrashSafety, AConversionKilledAtAnyMomentLosesNothing) {
  ScratchDirectory directory;
  const std::string original = everyByteValue(OldLength * 20000 + 100);
  const std::string converted = convertedFile(original);

  // Each phase of the run: emptying the work file, the record loop from its first to its last
  // record, the flush, both renames, the flush of the directory, the end.
  const std::pair<std::string, int> moments[] = {
      {"ftruncate", 1},    {"pread64", 1}, {"pwrite64", 1},  {"pwrite64", 2},  {"pwrite64", 7000}, {"pwrite64", 20000},
      {"pwrite64", 20001}, {"fsync", 1},   {"renameat2", 1}, {"renameat2", 2}, {"fsync", 2},       {"exit_group", 1},
  };
  for (const auto& [call, nth] : moments) {
    SCOPED_TRACE(call + " " + std::to_string(nth));
    resetDirectory(directory, original);
    EXPECT_EQ(runKilledAt(Newfmt, {"marmot.dat"}, directory.Path, call, nth).ExitStatus, KilledStatus);
    expectDataWhole(directory, original, converted);
  }

  // And at moments spread evenly over a whole run and a little beyond.
  resetDirectory(directory, original);
  auto whole = durationOf(Newfmt, {"marmot.dat"}, directory.Path);
  constexpr int Kills = 60;
  for (int kill = 0; kill < Kills; ++kill) {
    auto delay = whole * kill * 5 / (Kills * 4);
    SCOPED_TRACE("killed after "s + std::to_string(delay.count()) + " us");
    resetDirectory(directory, original);
    runKilledAfter(Newfmt, {"marmot.dat"}, directory.Path, delay);
    expectDataWhole(directory, original, converted);
  }
}

// A killed generator leaves correct bytes only: the records before the kill, whole. The kernel
// stops a write between two memory pages when the process is killed, so the record being written
// at that moment may be cut at a 4 KiB boundary of the file, leaving the start of that record.
void expectCorrectRecords(const ScratchDirectory& directory, const std::string& records) {
  if (!fileExists(directory / "test.dat")) return;
  std::string written = readFile(directory / "test.dat");
  EXPECT_TRUE(written.size() % OldLength == 0 || written.size() % 4096 == 0) << written.size() << " bytes";
  EXPECT_TRUE(records.starts_with(written)) << "a record differs from the test data";
}

TEST(CrashSafety, AGeneratorKilledAtAnyMomentLeavesOnlyCorrectRecords) {
  ScratchDirectory reference;
  ASSERT_EQ(runProgram(Maketest, {}, reference.Path).ExitStatus, 0);
  const std::string records = readFile(reference / "test.dat");

  ScratchDirectory directory;
  for (int nth : {1, 2, 250, 500}) {
    SCOPED_TRACE("write "s + std::to_string(nth));
    unlink((directory / "test.dat").c_str());
    EXPECT_EQ(runKilledAt(Maketest, {}, directory.Path, "pwrite64", nth).ExitStatus, KilledStatus);
    std::string written = readFile(directory / "test.dat");
    EXPECT_EQ(written.size(), (nth - 1) * OldLength);
    EXPECT_TRUE(records.starts_with(written));
  }
  auto whole = durationOf(Maketest, {}, directory.Path);
  for (int kill = 0; kill < 40; ++kill) {
    unlink((directory / "test.dat").c_str());
    runKilledAfter(Maketest, {}, directory.Path, whole * kill * 5 / 160);
    expectCorrectRecords(directory, records);
  }
}

// The calls of a conversion that decide what survives a power cut, in the order they were made.
std::vector<std::string> durabilityCalls(const ScratchDirectory& directory, const std::string& name) {
  std::string log = directory.Path + ".trace";
  ProgramResult run =
      runProgram(Strace, traced({"-o", log, "-e", "trace=openat,fsync,renameat2,rename,link,unlink"}, Newfmt, {name}),
                 directory.Path);
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  std::string trace = readFile(log);
  unlink(log.c_str());

  // "openat(AT_FDCWD, "newdata.dat", ...) = 4" names the handles that the flushes refer to.
  std::map<std::string, std::string> handles;
  std::vector<std::string> calls;
  const std::regex opened(R"re(openat\(AT_FDCWD, "([^"]*)", [^)]*\) = (\d+))re");
  const std::regex flushed(R"(fsync\((\d+)\))");
  const std::regex renamed(R"re((renameat2|rename|link|unlink)\((?:AT_FDCWD, )?"([^"]*)", (?:AT_FDCWD, )?"([^"]*)")re");
  std::smatch match;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, match, opened)) handles[match[2]] = match[1];
    if (std::regex_search(line, match, flushed)) calls.push_back("fsync " + handles[match[1]]);
    if (std::regex_search(line, match, renamed))
      calls.push_back(match[1].str() + " " + match[2].str() + " " + match[3].str());
  }
  return calls;
}

TEST(Durability, TheConvertedFileReachesTheDiskBeforeTheRenamesAndTheDirectoriesAfter) {
  ScratchDirectory directory;
  writeFile(directory / "marmot.dat", everyByteValue(OldLength * 10));
  EXPECT_EQ(durabilityCalls(directory, "marmot.dat"),
            (std::vector<std::string>{"fsync newdata.dat", "renameat2 marmot.dat oldfile.dat",
                                      "renameat2 newdata.dat marmot.dat", "fsync ."}));

  ScratchDirectory other;
  mkdir((other / "data").c_str(), 0755);
  writeFile(other / "data/marmot.dat", everyByteValue(OldLength * 10));
  EXPECT_EQ(durabilityCalls(other, "data/marmot.dat"),
            (std::vector<std::string>{"fsync newdata.dat", "renameat2 data/marmot.dat oldfile.dat",
                                      "renameat2 newdata.dat data/marmot.dat", "fsync .", "fsync data"}));
}

TEST(Property, RandomDataFilesConvertAsTheModelSays) {
  std::mt19937 random(20261220);
  std::uniform_int_distribution<int> byte(0, 255), records(0, 60), anyRemainder(0, 175);
  const int remainders[] = {0, 1, 87, 88, 89, 175};
  ScratchDirectory directory;
  for (int round = 0; round < 300; ++round) {
    std::size_t remainder = round < 60 ? static_cast<std::size_t>(remainders[round % 6]) : anyRemainder(random);
    std::string data(static_cast<std::size_t>(records(random)) * OldLength + remainder, '\0');
    for (char& c : data) c = static_cast<char>(byte(random));
    SCOPED_TRACE("round "s + std::to_string(round) + ", " + std::to_string(data.size()) + " bytes");
    resetDirectory(directory, data);

    ProgramResult run = runProgram(Newfmt, {"marmot.dat"}, directory.Path);

    ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
    ASSERT_TRUE(readFile(directory / "marmot.dat") == convertedFile(data));
    ASSERT_TRUE(readFile(directory / "oldfile.dat") == data);
  }
}

}  // namespace
