// No fault loses a byte: kills at every phase of a run, the order of the flushes and renames,
// and many random data files against the model of the conversion.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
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
// nth time (before the call takes effect); more strace options may inject faults besides.
ProgramResult runKilledAt(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& directory, const std::string& call, int nth,
                          std::vector<std::string> options = {}) {
  std::string inject = "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(nth);
  options.insert(options.end(), {"-o", "/dev/null", "-e", inject});
  return runProgram(Strace, traced(options, program, arguments), directory);
}

// Starts the program under strace with the given call slowed from outside: its nth use on the
// named file of the directory is delayed by the time in microseconds.
StartedProgram startSlowed(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& directory, const std::string& call, const std::string& file, int nth,
                           int delay) {
  std::string inject = "inject=" + call + ":delay_enter=" + std::to_string(delay) + ":when=" + std::to_string(nth);
  std::string path = directory + "/" + file;
  return startProgram(Strace, traced({"-o", "/dev/null", "-P", path, "-e", inject}, program, arguments), directory);
}

// Waits until the condition holds, for at most ten seconds.
bool waitFor(const std::function<bool()>& condition) {
  for (int tries = 0; tries < 1000; ++tries) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::size_t sizeOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? static_cast<std::size_t>(status.st_size) : 0;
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

// Whatever moment a conversion is killed at, the data file's name holds the original or the
// whole conversion, never nothing and never a part; and the original survives, under that name
// or as "oldfile.dat".
void expectDataWhole(const ScratchDirectory& directory, const std::string& original, const std::string& converted) {
  std::string data = directory / "marmot.dat", old = directory / "oldfile.dat";
  ASSERT_TRUE(fileExists(data)) << "no file under the data file's name";
  bool dataOriginal = readFile(data) == original;
  bool oldOriginal = fileExists(old) && readFile(old) == original;
  EXPECT_TRUE(dataOriginal || oldOriginal) << "the original bytes are lost";
  if (!dataOriginal) {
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

  // Each phase of the run: the record loop from its first to its last record, the permissions,
  // the flush, every call of the swap (the second name, the trade, the removal of the work
  // file's name), the flush of the directory, the end; and the swap where the file system cannot
  // trade names, at its replacing rename.
  struct Moment {
    std::string Call;
    int Nth;
    std::vector<std::string> Faults;
  };
  const std::vector<std::string> noExchange{"-e", "inject=renameat2:error=EINVAL"};
  const Moment moments[] = {
      {"pread64", 1, {}},      {"pwrite64", 1, {}},       {"pwrite64", 2, {}},      {"pwrite64", 7000, {}},
      {"pwrite64", 20000, {}}, {"pwrite64", 20001, {}},   {"fchmod", 1, {}},        {"fsync", 1, {}},
      {"linkat", 1, {}},       {"renameat2", 1, {}},      {"unlink", 1, {}},        {"fsync", 2, {}},
      {"exit_group", 1, {}},   {"rename", 1, noExchange}, {"fsync", 2, noExchange},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.Call + " " + std::to_string(moment.Nth) + (moment.Faults.empty() ? "" : ", no exchange"));
    resetDirectory(directory, original);
    ProgramResult run = runKilledAt(Newfmt, {"marmot.dat"}, directory.Path, moment.Call, moment.Nth, moment.Faults);
    EXPECT_EQ(run.ExitStatus, KilledStatus) << run.Errors;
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

// The calls of a conversion that decide what survives a power cut, in the order they were made;
// a call that the system refused is marked so. More strace options may inject faults.
std::vector<std::string> durabilityCalls(const ScratchDirectory& directory, const std::string& name,
                                         const std::vector<std::string>& faults = {}) {
  std::string log = directory.Path + ".trace";
  std::vector<std::string> options{"-o", log, "-e", "trace=openat,fsync,renameat2,rename,linkat,unlink"};
  options.insert(options.end(), faults.begin(), faults.end());
  ProgramResult run = runProgram(Strace, traced(options, Newfmt, {name}), directory.Path);
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  std::string trace = readFile(log);
  unlink(log.c_str());

  // "openat(AT_FDCWD, "newdata.dat", ...) = 4" names the handles that the flushes refer to.
  std::map<std::string, std::string> handles;
  std::vector<std::string> calls;
  const std::regex call(R"re(^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+))re");
  const std::regex quoted(R"re("([^"]*)")re");
  std::smatch match;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_search(line, match, call)) continue;
    std::string name = match[1], arguments = match[2], result = match[3];
    std::vector<std::string> paths;
    for (std::sregex_iterator path(arguments.begin(), arguments.end(), quoted), end; path != end; ++path) {
      paths.push_back((*path)[1]);
    }
    if (name == "openat") {
      if (!paths.empty()) handles[result] = paths[0];
      continue;
    }
    std::string shown = name == "fsync" ? "fsync " + handles[arguments] : name;
    for (const std::string& path : paths) shown += " " + path;
    if (result == "-1") shown += " (refused)";
    calls.push_back(shown);
  }
  return calls;
}

TEST(Durability, TheConvertedFileReachesTheDiskBeforeTheSwapAndTheDirectoriesAfter) {
  const std::string original = everyByteValue(OldLength * 10);
  struct Swap {
    std::string Title;
    std::vector<std::string> Faults;
    std::vector<std::string> Calls;
  };
  const Swap swaps[] = {
      {"the names trade their files",
       {},
       {"fsync newdata.dat", "linkat marmot.dat oldfile.dat", "renameat2 newdata.dat marmot.dat", "unlink newdata.dat",
        "fsync ."}},
      {"a file system without hard links",
       {"-e", "inject=linkat:error=EPERM"},
       {"fsync newdata.dat", "linkat marmot.dat oldfile.dat (refused)", "renameat2 marmot.dat oldfile.dat",
        "renameat2 newdata.dat marmot.dat", "fsync ."}},
      {"a file system that cannot trade names",
       {"-e", "inject=renameat2:error=EINVAL"},
       {"fsync newdata.dat", "linkat marmot.dat oldfile.dat", "renameat2 newdata.dat marmot.dat (refused)",
        "rename newdata.dat marmot.dat", "fsync ."}},
  };
  for (const Swap& swap : swaps) {
    SCOPED_TRACE(swap.Title);
    ScratchDirectory directory;
    writeFile(directory / "marmot.dat", original);
    EXPECT_EQ(durabilityCalls(directory, "marmot.dat", swap.Faults), swap.Calls);
    EXPECT_TRUE(readFile(directory / "marmot.dat") == convertedFile(original));
    EXPECT_TRUE(readFile(directory / "oldfile.dat") == original);
    EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"marmot.dat", "oldfile.dat"}));
  }

  ScratchDirectory other;
  mkdir((other / "data").c_str(), 0755);
  writeFile(other / "data/marmot.dat", original);
  EXPECT_EQ(durabilityCalls(other, "data/marmot.dat"),
            (std::vector<std::string>{"fsync newdata.dat", "linkat data/marmot.dat oldfile.dat",
                                      "renameat2 newdata.dat data/marmot.dat", "unlink newdata.dat", "fsync .",
                                      "fsync data"}));
}

// A fault that the system reports at a real call site of a program: the call, made on the file
// of that name (found by strace), fails with the code.
struct InjectedFault {
  std::string Program;
  std::string File;
  std::string Call;
  std::string Code;
  int Nth;
  int ExitStatus;
  std::string Report;
  std::vector<std::string> Names;  // what the directory holds afterwards
};

void PrintTo(const InjectedFault& fault, std::ostream* out) {
  *out << fault.Program << ": " << fault.Call << " on " << fault.File << " fails with " << fault.Code;
}

class SystemErrors : public testing::TestWithParam<InjectedFault> {};

TEST_P(SystemErrors, EachCodeBecomesItsErrorNumberWhereTheCallIsMade) {
  const InjectedFault& fault = GetParam();
  ScratchDirectory directory;
  bool newfmt = fault.Program == "newfmt";
  if (newfmt) writeFile(directory / "marmot.dat", everyByteValue(OldLength * 4));
  if (fault.File == "NEWDATA.DAT") writeFile(directory / "NEWDATA.DAT", "left over");
  std::string inject = "inject=" + fault.Call + ":error=" + fault.Code + ":when=" + std::to_string(fault.Nth);
  std::string file = fault.File == "." ? directory.Path : directory / fault.File;
  ProgramResult run = runProgram(
      Strace,
      traced({"-o", "/dev/null", "-P", fault.File, "-P", file, "-e", "trace=" + fault.Call, "-e", inject},
             newfmt ? Newfmt : Maketest, newfmt ? std::vector<std::string>{"marmot.dat"} : std::vector<std::string>{}),
      directory.Path);

  EXPECT_EQ(run.ExitStatus, fault.ExitStatus);
  EXPECT_TRUE(run.Errors.ends_with(fault.Report))
      << run.Errors.substr(run.Errors.size() > 40 ? run.Errors.size() - 40 : 0);
  EXPECT_EQ(directoryEntries(directory.Path), fault.Names);
}

// clang-format off
const InjectedFault Faults[] = {
    {"newfmt", "marmot.dat", "openat", "EACCES", 1, 75, errorReport(75, 1), {"marmot.dat"}},
    {"newfmt", "marmot.dat", "openat", "EIO", 1, 57, errorReport(57, 1), {"marmot.dat"}},
    {"newfmt", "marmot.dat", "flock", "EAGAIN", 1, 70, errorReport(70, 1), {"marmot.dat"}},
    {"newfmt", "marmot.dat", "pread64", "EIO", 2, 57, errorReport(57, 10), {"marmot.dat", "newdata.dat"}},
    // A current directory that may be searched but not read is converted without its lock.
    {"newfmt", ".", "openat", "EACCES", 1, 0, "", {"marmot.dat", "oldfile.dat"}},
    {"newfmt", ".", "flock", "EAGAIN", 1, 70, errorReport(70, 5), {"marmot.dat"}},
    {"newfmt", "NEWDATA.DAT", "unlink", "EACCES", 1, 75, errorReport(75, 8), {"NEWDATA.DAT", "marmot.dat"}},
    {"newfmt", "NEWDATA.DAT", "unlink", "EIO", 1, 57, errorReport(57, 8), {"NEWDATA.DAT", "marmot.dat"}},
    {"newfmt", "newdata.dat", "openat", "EACCES", 1, 75, errorReport(75, 5), {"marmot.dat"}},
    {"newfmt", "newdata.dat", "openat", "ENOSPC", 1, 75, errorReport(75, 5), {"marmot.dat"}},
    {"newfmt", "newdata.dat", "pwrite64", "ENOSPC", 3, 61, errorReport(61, 11), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "newdata.dat", "pwrite64", "EIO", 1, 57, errorReport(57, 11), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "newdata.dat", "fchmod", "EIO", 1, 57, errorReport(57, 17), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "newdata.dat", "fsync", "EIO", 1, 57, errorReport(57, 12), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "newdata.dat", "fsync", "ENOSPC", 1, 61, errorReport(61, 12), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "oldfile.dat", "linkat", "EIO", 1, 57, errorReport(57, 14), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "oldfile.dat", "linkat", "EACCES", 1, 58, errorReport(58, 14), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "newdata.dat", "renameat2", "EIO", 1, 57, errorReport(57, 15), {"marmot.dat", "newdata.dat", "oldfile.dat"}},
    {"newfmt", "newdata.dat", "unlink", "EIO", 1, 57, errorReport(57, 15), {"marmot.dat", "newdata.dat", "oldfile.dat"}},
    {"newfmt", ".", "fsync", "EIO", 1, 57, errorReport(57, 16), {"marmot.dat", "oldfile.dat"}},
    // The second open is the creation of the missing file.
    {"maketest", "test.dat", "openat", "EACCES", 2, 75, errorReport(75, 21), {}},
    {"maketest", "test.dat", "openat", "EIO", 2, 57, errorReport(57, 21), {}},
    {"maketest", "test.dat", "flock", "EAGAIN", 1, 70, errorReport(70, 21), {"test.dat"}},
    {"maketest", "test.dat", "pwrite64", "EIO", 1, 57, errorReport(57, 24), {"test.dat"}},
    {"maketest", "test.dat", "pwrite64", "ENOSPC", 9, 61, errorReport(61, 24), {"test.dat"}},
    {"maketest", "test.dat", "ftruncate", "EIO", 1, 57, errorReport(57, 25), {"test.dat"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Injected, SystemErrors, testing::ValuesIn(Faults));

// Two runs at once: the first, slowed from outside, holds its locks when the second starts.
struct Overlap {
  std::string Title;
  std::string First, Second;                            // "newfmt NAME" or "maketest"
  std::string SlowCall, SlowFile;                       // the first run's call that is slowed, on that file
  std::function<bool(const ScratchDirectory&)> Locked;  // the first run holds its locks
  std::string SecondReport;
};

ProgramResult runCommand(const std::string& command, const ScratchDirectory& directory) {
  if (command == "maketest") return runProgram(Maketest, {}, directory.Path);
  return runProgram(Newfmt, {command.substr(7)}, directory.Path);
}

TEST(Locks, ASecondRunThatFindsTheFilesLockedEndsAtOnceAndChangesNothing) {
  auto workFileMade = [](const ScratchDirectory& directory) { return fileExists(directory / "newdata.dat"); };
  auto recordWritten = [](const ScratchDirectory& directory) { return sizeOf(directory / "test.dat") >= OldLength; };
  const Overlap overlaps[] = {
      {"two conversions in one directory", "newfmt a.dat", "newfmt b.dat", "pread64", "a.dat", workFileMade,
       errorReport(70, 5)},
      {"a conversion of test.dat while maketest writes it", "maketest", "newfmt test.dat", "pwrite64", "test.dat",
       recordWritten, errorReport(70, 1)},
      {"maketest while test.dat is converted", "newfmt test.dat", "maketest", "pread64", "test.dat", workFileMade,
       errorReport(70, 21)},
      {"two maketests", "maketest", "maketest", "pwrite64", "test.dat", recordWritten, errorReport(70, 21)},
  };
  ScratchDirectory reference;
  ASSERT_EQ(runProgram(Maketest, {}, reference.Path).ExitStatus, 0);
  const std::string testRecords = readFile(reference / "test.dat");
  const std::string data = everyByteValue(OldLength * 6);

  for (const Overlap& overlap : overlaps) {
    SCOPED_TRACE(overlap.Title);
    ScratchDirectory directory;
    for (const char* name : {"a.dat", "b.dat"}) writeFile(directory / name, data);
    if (overlap.First == "newfmt test.dat") writeFile(directory / "test.dat", testRecords);
    bool firstIsMaketest = overlap.First == "maketest";
    StartedProgram first =
        startSlowed(firstIsMaketest ? Maketest : Newfmt,
                    firstIsMaketest ? std::vector<std::string>{} : std::vector<std::string>{overlap.First.substr(7)},
                    directory.Path, overlap.SlowCall, overlap.SlowFile, 2, 1000000);
    ASSERT_TRUE(waitFor([&] { return overlap.Locked(directory); }));
    std::vector<std::string> namesBefore = directoryEntries(directory.Path);
    std::optional<std::string> testFileBefore = entryAt(directory / "test.dat");

    ProgramResult second = runCommand(overlap.Second, directory);

    EXPECT_EQ(second.ExitStatus, 70);
    EXPECT_TRUE(second.Errors.ends_with(overlap.SecondReport)) << second.Errors;
    EXPECT_EQ(directoryEntries(directory.Path), namesBefore) << "the second run created or renamed nothing";
    EXPECT_EQ(readFile(directory / "b.dat"), data);
    if (!firstIsMaketest) {
      EXPECT_TRUE(entryAt(directory / "test.dat") == testFileBefore);
    }

    ProgramResult firstEnd = finishProgram(first);
    EXPECT_EQ(firstEnd.ExitStatus, 0) << firstEnd.Errors;
    if (firstIsMaketest) {
      EXPECT_TRUE(readFile(directory / "test.dat") == testRecords);
    }
    if (overlap.First == "newfmt a.dat") {
      EXPECT_TRUE(readFile(directory / "a.dat") == convertedFile(data));
    }
    if (overlap.First == "newfmt test.dat") {
      EXPECT_TRUE(readFile(directory / "test.dat") == convertedFile(testRecords));
    }
  }
}

TEST(Locks, ADataFileSavedAnewOrChangedDuringTheConversionIsNeverReplaced) {
  const std::string original = everyByteValue(OldLength * 5), saved = everyByteValue(OldLength * 3, 7);
  const std::pair<std::string, std::function<void(const ScratchDirectory&)>> edits[] = {
      {"saved anew under its name",
       [&](const ScratchDirectory& directory) {
         writeFile(directory / "marmot.tmp", saved);
         rename((directory / "marmot.tmp").c_str(), (directory / "marmot.dat").c_str());
       }},
      {"changed in place",
       [&](const ScratchDirectory& directory) {
         std::ofstream((directory / "marmot.dat"), std::ios::binary | std::ios::app) << "more";
       }},
  };
  for (const auto& [title, edit] : edits) {
    SCOPED_TRACE(title);
    ScratchDirectory directory;
    writeFile(directory / "marmot.dat", original);
    // The flush waits long enough for the edit, which comes once every record is written.
    StartedProgram run = startSlowed(Newfmt, {"marmot.dat"}, directory.Path, "fsync", "newdata.dat", 1, 1000000);
    ASSERT_TRUE(waitFor([&] { return sizeOf(directory / "newdata.dat") == 5 * NewLength; }));
    std::string edited = (edit(directory), readFile(directory / "marmot.dat"));

    ProgramResult result = finishProgram(run);

    EXPECT_EQ(result.ExitStatus, 70);
    EXPECT_TRUE(result.Errors.ends_with(errorReport(70, 14))) << result.Errors;
    EXPECT_TRUE(readFile(directory / "marmot.dat") == edited);
    EXPECT_TRUE(readFile(directory / "newdata.dat") == convertedFile(original));
    EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"marmot.dat", "newdata.dat"}));
  }
}

TEST(Locks, TheWorkFileIsReadableByItsOwnerOnlyWhileItIsWritten) {
  ScratchDirectory directory;
  writeFile(directory / "marmot.dat", everyByteValue(OldLength * 5));
  chmod((directory / "marmot.dat").c_str(), 0644);
  EXPECT_EQ(runKilledAt(Newfmt, {"marmot.dat"}, directory.Path, "pwrite64", 3).ExitStatus, KilledStatus);
  struct stat status;
  ASSERT_EQ(stat((directory / "newdata.dat").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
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
