// No fault loses a byte: kills at every phase of a run and at every call of the swap on each of
// its ways, the recovery from what a kill leaves, the order of the flushes and renames, the
// system's refusals at their call sites, runs and saves that meet the swap, and many random data
// files against the model of the conversion.

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "conversion_model.h"
#include "program_run.h"

using namespace std::string_literals;

namespace {

// Which links the system lets be made decides the way of the swap and what the cases expect.
const SystemSwitchesLock switchesInUse(SystemSwitchesLock::Use::DependsOnThem);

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

// Whether the run that strace started is in the call of that number: /proc shows the call it is in.
bool inCall(const StartedProgram& strace, long number) {
  for (pid_t child : childrenOf(strace.Process)) {
    std::ifstream current("/proc/" + std::to_string(child) + "/syscall");
    long now = -1;
    if (current >> now && now == number) return true;
  }
  return false;
}

// Waits until the run is held in the call that strace slows. A call of the same kind that is not
// slowed passes in a moment: the run must still be in the call a while later.
bool waitUntilHeld(const StartedProgram& strace, long number) {
  return waitFor([&] {
    if (!inCall(strace, number)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return inCall(strace, number);
  });
}

std::size_t sizeOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? static_cast<std::size_t>(status.st_size) : 0;
}

// Kills the program after the given time, or finds it ended already.
ProgramResult runKilledAfter(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& directory, std::chrono::microseconds delay) {
  EXPECT_TRUE(usesLabel("timing"));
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

// The calls that the system refuses in a run, as a file system or a kernel would that cannot make
// them. The exchange is told from the other renames by its flags, so those go through.
enum Refusal : unsigned {
  RefusesNothing = 0,
  RefusesLinks = 1,      // a file system without hard links: every link, EPERM
  RefusesExchange = 2,   // one that cannot exchange names: renameat2 with RENAME_EXCHANGE, EINVAL
  RefusesRenameat2 = 4,  // a kernel without renameat2 at all: ENOSYS
};

// A filter of the calls of this process and of every process it starts. Only the calls of the
// process's own architecture are looked at: the programs make no others.
bool refuseCalls(unsigned refused) {
  constexpr std::uint32_t FlagsWord =
      offsetof(seccomp_data, args) + 4 * sizeof(std::uint64_t) + (std::endian::native == std::endian::little ? 0 : 4);
  std::vector<sock_filter> filter;
  auto load = [&](std::uint32_t offset) { filter.push_back({BPF_LD | BPF_W | BPF_ABS, 0, 0, offset}); };
  auto refuse = [&](int call, std::uint32_t flags, int code) {
    load(offsetof(seccomp_data, nr));
    filter.push_back({BPF_JMP | BPF_JEQ | BPF_K, 0, static_cast<std::uint8_t>(flags == 0 ? 1 : 3),
                      static_cast<std::uint32_t>(call)});
    if (flags != 0) {
      load(FlagsWord);
      filter.push_back({BPF_JMP | BPF_JSET | BPF_K, 0, 1, flags});
    }
    filter.push_back(
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(code) & SECCOMP_RET_DATA)});
  };
  if (refused & RefusesLinks) refuse(SYS_linkat, 0, EPERM);
  if (refused & RefusesExchange) refuse(SYS_renameat2, RENAME_EXCHANGE, EINVAL);
  if (refused & RefusesRenameat2) refuse(SYS_renameat2, 0, ENOSYS);
  filter.push_back({BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW});
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool callsCanBeRefused() {
  static const bool can = [] {
    pid_t child = fork();
    if (child == 0) _exit(refuseCalls(RefusesLinks) ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return can;
}
constexpr const char* NeedsCallFilter = "needs a system that lets a process filter its own calls (seccomp)";

// Runs the program where the system refuses those calls: a child process takes the filter, runs
// the program and hands back its exit status and standard error.
ProgramResult runRefusing(unsigned refused, const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& directory) {
  if (refused == RefusesNothing) return runProgram(program, arguments, directory);
  int answer[2];
  if (pipe2(answer, O_CLOEXEC) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(answer[0]);
    ProgramResult run;
    if (refuseCalls(refused)) run = runProgram(program, arguments, directory);
    std::string told = std::to_string(run.ExitStatus) + "\n" + run.Errors;
    for (std::size_t at = 0; at < told.size();) {
      ssize_t put = write(answer[1], told.data() + at, told.size() - at);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    _exit(0);
  }
  close(answer[1]);
  std::string told;
  char chunk[4096];
  for (ssize_t got; (got = read(answer[0], chunk, sizeof chunk)) > 0;)
    told.append(chunk, static_cast<std::size_t>(got));
  close(answer[0]);
  waitpid(child, nullptr, 0);
  ProgramResult run;
  std::size_t end = told.find('\n');
  if (end == std::string::npos) return run;
  run.ExitStatus = std::stoi(told.substr(0, end));
  run.Errors = told.substr(end + 1);
  return run;
}

// What a run of newfmt meets: the calls that the system refuses, and whose run it is.
struct System {
  unsigned Refused = RefusesNothing;
  bool AsNobody = false;        // the unprivileged user's run, which strace starts as root
  bool ForAnotherUser = false;  // root's run on a data file of the unprivileged user's
};

// A copy of newfmt that the unprivileged user can run, wherever the build tree lies.
const std::string& newfmtForNobody() {
  struct Copy {
    std::string Directory, Path;
    Copy() {
      char pattern[] = "/tmp/marmot-newfmt-XXXXXX";
      if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
      Directory = pattern;
      chmod(Directory.c_str(), 0755);
      Path = Directory + "/newfmt";
      std::filesystem::copy_file(Newfmt, Path);
      chmod(Path.c_str(), 0755);
    }
    ~Copy() {
      std::error_code ignored;
      std::filesystem::remove_all(Directory, ignored);
    }
  };
  static const Copy copy;
  return copy.Path;
}

// Runs newfmt on the name where the system is so, under strace with the options when there are
// any (and always for the unprivileged user).
ProgramResult runNewfmtOn(const System& system, const std::string& directory, std::vector<std::string> options = {},
                          const std::string& name = "marmot.dat") {
  if (options.empty() && !system.AsNobody) return runRefusing(system.Refused, Newfmt, {name}, directory);
  if (options.empty()) options = {"-o", "/dev/null"};
  if (system.AsNobody) options.insert(options.end(), {"-u", "nobody"});
  return runRefusing(system.Refused, Strace, traced(options, system.AsNobody ? newfmtForNobody() : Newfmt, {name}),
                     directory);
}

// The trace of every call of a whole run, which must end well.
std::string traceOf(const System& system, const ScratchDirectory& directory, const std::string& name = "marmot.dat") {
  std::string log = directory.Path + ".trace";
  ProgramResult run = runNewfmtOn(system, directory.Path, {"-o", log}, name);
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  std::string trace = fileExists(log) ? readFile(log) : "";
  unlink(log.c_str());
  return trace;
}

// "renameat2(5, "newdata.dat", 7, "marmot.dat", RENAME_EXCHANGE) = 0": the call, its arguments
// and its result.
const std::regex TracedCall(R"re(^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+|\?))re");

// The arguments of a call as strace shows them, split at the commas between them.
std::vector<std::string> argumentsOf(const std::string& shown) {
  std::vector<std::string> arguments(1);
  bool quoted = false;
  int depth = 0;
  for (std::size_t at = 0; at < shown.size(); ++at) {
    char c = shown[at];
    if (quoted && c == '\\' && at + 1 < shown.size()) {
      arguments.back() += c;
      c = shown[++at];
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == '{' || c == '[')) {
      ++depth;
    } else if (!quoted && (c == '}' || c == ']')) {
      --depth;
    } else if (!quoted && depth == 0 && c == ',') {
      arguments.emplace_back();
      continue;
    }
    if (!quoted && c == ' ' && arguments.back().empty()) continue;
    arguments.back() += c;
  }
  return arguments;
}

// The calls of a run that decide what survives a power cut, in the order they were made, in the
// names of the scratch directory: "fsync NAME" of a file or directory, "link FROM TO", "rename
// FROM TO" that refuses to replace (one that may replace says so), "exchange A B", "remove NAME";
// a call that the system refused is marked so. Handles are numbers in the trace: the opens name
// them, relative to the handle of their directory, and duplications carry the names over.
std::vector<std::string> swapCallsIn(const std::string& trace, const std::string& directory) {
  const std::string scratch = std::filesystem::canonical(directory).string();
  std::map<std::string, std::string> handles{{"AT_FDCWD", "."}};
  auto named = [&](const std::string& at, const std::string& argument) {
    std::string path = argument.size() >= 2 ? argument.substr(1, argument.size() - 2) : argument;
    if (path.starts_with("/proc/self/fd/")) return handles[path.substr(14)];
    if (path.starts_with("/")) {
      for (const std::string& root : {scratch, directory}) {
        if (path == root) return "."s;
        if (path.starts_with(root + "/")) return path.substr(root.size() + 1);
      }
      return path;
    }
    std::string base = handles.contains(at) ? handles[at] : "(handle " + at + ")";
    if (path == ".") return base;
    return base == "." ? path : base + "/" + path;
  };

  std::vector<std::string> calls;
  std::smatch match;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_search(line, match, TracedCall)) continue;
    std::string call = match[1], result = match[3];
    std::vector<std::string> a = argumentsOf(match[2]);
    bool refused = result == "-1";
    std::string shown;
    bool replacing = false;
    if (call == "openat" && a.size() >= 2 && !refused) {
      handles[result] = named(a[0], a[1]);
    } else if (call == "open" && !refused) {
      handles[result] = named("AT_FDCWD", a[0]);
    } else if (((call == "fcntl" && a.size() >= 2 && a[1].starts_with("F_DUPFD")) || call.starts_with("dup")) &&
               !refused) {
      handles[result] = handles[a[0]];
    } else if (call == "fsync" || call == "fdatasync") {
      shown = "fsync " + handles[a[0]];
    } else if (call == "linkat" && a.size() >= 4) {
      shown = "link " + named(a[0], a[1]) + " " + named(a[2], a[3]);
    } else if (call == "link" || call == "rename") {
      shown = (call == "link" ? "link " : "rename ") + named("AT_FDCWD", a[0]) + " " + named("AT_FDCWD", a[1]);
      replacing = call == "rename";
    } else if ((call == "renameat" || call == "renameat2") && a.size() >= 4) {
      std::string flags = a.size() >= 5 ? a[4] : "0";
      bool exchange = flags.find("RENAME_EXCHANGE") != std::string::npos;
      shown = (exchange ? "exchange " : "rename ") + named(a[0], a[1]) + " " + named(a[2], a[3]);
      replacing = !exchange && flags.find("RENAME_NOREPLACE") == std::string::npos;
    } else if (call == "unlinkat" && a.size() >= 2) {
      shown = "remove " + named(a[0], a[1]);
    } else if (call == "unlink") {
      shown = "remove " + named("AT_FDCWD", a[0]);
    }
    if (shown.empty()) continue;
    if (replacing) shown += " (replacing)";
    if (refused) shown += " (refused)";
    calls.push_back(shown);
  }
  return calls;
}

// The ways a swap goes, each with the calls that decide what survives, in their order.
struct SwapPath {
  std::string Title;
  System On;
  std::vector<std::string> Calls;
  bool TwoRenames = false;  // the data file's name holds nothing for a moment
};

// clang-format off
const SwapPath SwapPaths[] = {
    {"the usual way", {},
     {"fsync newdata.dat", "link marmot.dat oldfile.dat", "exchange newdata.dat marmot.dat", "remove newdata.dat",
      "fsync ."}},
    {"a file system without hard links: the two renames", {RefusesLinks},
     {"fsync newdata.dat", "link marmot.dat oldfile.dat (refused)", "rename marmot.dat oldfile.dat",
      "rename newdata.dat marmot.dat", "fsync ."}, true},
    {"a file system that cannot exchange names: the link removed, then the two renames", {RefusesExchange},
     {"fsync newdata.dat", "link marmot.dat oldfile.dat", "exchange newdata.dat marmot.dat (refused)",
      "remove oldfile.dat", "rename marmot.dat oldfile.dat", "rename newdata.dat marmot.dat", "fsync ."}, true},
    {"a kernel without renameat2: each rename a link and a removal", {RefusesRenameat2},
     {"fsync newdata.dat", "link marmot.dat oldfile.dat", "exchange newdata.dat marmot.dat (refused)",
      "remove oldfile.dat", "rename marmot.dat oldfile.dat (refused)", "link marmot.dat oldfile.dat",
      "remove marmot.dat", "rename newdata.dat marmot.dat (refused)", "link newdata.dat marmot.dat",
      "remove newdata.dat", "fsync ."}, true},
    // The user may read root's file but neither owns nor may write it: the system refuses the link.
    {"the exchange first", {RefusesNothing, true},
     {"fsync newdata.dat", "link marmot.dat oldfile.dat (refused)", "exchange newdata.dat marmot.dat",
      "rename newdata.dat oldfile.dat", "fsync ."}},
    {"the exchange first, where names cannot be exchanged: the two renames", {RefusesExchange, true},
     {"fsync newdata.dat", "link marmot.dat oldfile.dat (refused)", "exchange newdata.dat marmot.dat (refused)",
      "rename marmot.dat oldfile.dat", "rename newdata.dat marmot.dat", "fsync ."}, true},
};
// clang-format on

// Why the way cannot be taken here; empty when it can.
std::string cannotTake(const SwapPath& path) {
  if (path.On.Refused != RefusesNothing && !callsCanBeRefused()) return NeedsCallFilter;
  if (!path.On.AsNobody) return "";
  if (!runningAsRoot()) return NeedsRoot;
  std::ifstream setting("/proc/sys/fs/protected_hardlinks");
  int protectedLinks = 0;
  if (!(setting >> protectedLinks) || protectedLinks == 0) {
    return "needs fs.protected_hardlinks = 1, for the system to refuse the link of a file that its user may not write";
  }
  return "";
}

// The data file of a swap test: root's own, where the unprivileged user converts it; the
// unprivileged user's, private, where root converts it for that user.
void resetDataFile(const ScratchDirectory& directory, const std::string& original, const System& system = {}) {
  resetDirectory(directory, original);
  chmod((directory / "marmot.dat").c_str(), system.ForAnotherUser ? 0600 : 0644);
  if (system.ForAnotherUser) {
    EXPECT_EQ(chown((directory / "marmot.dat").c_str(), NobodyId, NobodyId), 0);
  }
}

LABELLED_TEST(CrashSafety, AConversionKilledAtAnyMomentLosesNothing, "slow", "strace", "timing") {
  ScratchDirectory directory;
  const std::string original = everyByteValue(OldLength * 20000 + 100);
  const std::string converted = convertedFile(original);

  // Each phase of the run: the record loop from its first to its last record, the permissions,
  // the flush, the calls of the swap (the second name, the trade, the removal of the work file's
  // name), the flush of the directory, the end. Every call of the swap on each of its ways is
  // killed in the test after the next.
  struct Moment {
    std::string Call;
    int Nth;
  };
  const Moment moments[] = {
      {"pread64", 1},      {"pwrite64", 1}, {"pwrite64", 2},   {"pwrite64", 7000}, {"pwrite64", 20000},
      {"pwrite64", 20001}, {"fchmod", 1},   {"fsync", 1},      {"linkat", 1},      {"renameat2", 1},
      {"unlinkat", 1},     {"fsync", 2},    {"exit_group", 1},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.Call + " " + std::to_string(moment.Nth));
    resetDirectory(directory, original);
    ProgramResult run = runKilledAt(Newfmt, {"marmot.dat"}, directory.Path, moment.Call, moment.Nth);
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

// Every call from the flush of the converted file to the end of the run, as strace names it and
// the how-manieth of its kind in the run it is.
std::vector<std::pair<std::string, int>> callsFromTheFlush(const std::string& trace) {
  const std::regex named(R"re(^(?:\d+ +)?(\w+)\()re");
  std::vector<std::pair<std::string, int>> calls;
  std::map<std::string, int> counts;
  bool flushed = false;
  std::smatch match;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_search(line, match, named)) continue;
    std::string call = match[1];
    int nth = ++counts[call];
    flushed = flushed || call == "fsync";
    if (flushed) calls.emplace_back(call, nth);
  }
  return calls;
}

// Whatever call the run is killed at, the data file's name holds the original or the whole
// conversion; only between the two renames does it hold nothing, with the original safe as
// "oldfile.dat" and the whole conversion in "newdata.dat". The original survives under one of
// the three names.
void expectNothingLost(const ScratchDirectory& directory, const std::string& original, const std::string& converted,
                       bool twoRenames) {
  std::optional<std::string> data = entryAt(directory / "marmot.dat"), old = entryAt(directory / "oldfile.dat"),
                             work = entryAt(directory / "newdata.dat");
  if (data) {
    EXPECT_TRUE(data == original || data == converted) << "a part conversion under the data file's name";
  } else {
    EXPECT_TRUE(twoRenames) << "nothing under the data file's name on a way without the two renames";
    EXPECT_TRUE(old == original && work == converted) << "nothing under the data file's name, and not both files safe";
  }
  EXPECT_TRUE(data == original || old == original || work == original) << "the original bytes are lost";
}

// What the recovery advice tells the user who finds a conversion cut short, from what `ls -li`
// shows: which of the names are there, and which of them are one file.
enum class Advice {
  RunAgain,                  // the data file, maybe a part "newdata.dat" (or see below)
  RemoveOldFileAndRunAgain,  // "oldfile.dat" is a second name of the data file
  MoveWorkFileToDataName,    // no data file: `mv -n newdata.dat NAME`
  RemoveWorkFile,            // "newdata.dat" is a second name of "oldfile.dat" or of the data file
  Finished,                  // the data file and "oldfile.dat", two files
  NoneFits,
};

Advice adviceFor(const ScratchDirectory& directory) {
  auto inode = [&](const std::string& name) -> std::optional<ino_t> {
    struct stat status;
    if (lstat((directory / name).c_str(), &status) != 0) return std::nullopt;
    return status.st_ino;
  };
  std::optional<ino_t> data = inode("marmot.dat"), old = inode("oldfile.dat"), work = inode("newdata.dat");
  if (!data) return old && work ? Advice::MoveWorkFileToDataName : Advice::NoneFits;
  if (old == data) return Advice::RemoveOldFileAndRunAgain;
  if (work && (work == data || work == old)) return Advice::RemoveWorkFile;
  if (old) return work ? Advice::NoneFits : Advice::Finished;
  return Advice::RunAgain;
}

// `mv -n`: a rename that never replaces.
void moveWithoutReplacing(const ScratchDirectory& directory, const std::string& from, const std::string& to) {
  EXPECT_EQ(renameat2(AT_FDCWD, (directory / from).c_str(), AT_FDCWD, (directory / to).c_str(), RENAME_NOREPLACE), 0)
      << from << " -> " << to;
}

// Follows the advice until the conversion is finished, running newfmt again where it says so, on
// the same system and as the same user. With only the data file and "newdata.dat" there, the
// names alone do not tell a run cut short before the swap from one cut short after the exchange
// that came first (the data file converted, the original in "newdata.dat"); a run again tells:
// it refuses a converted data file with error 54 and changes nothing, and then `mv -n newdata.dat
// oldfile.dat` finishes.
void followTheRecoveryAdvice(const ScratchDirectory& directory, const System& system) {
  for (int step = 0; step < 4; ++step) {
    Advice advice = adviceFor(directory);
    if (advice == Advice::Finished) return;
    if (advice == Advice::NoneFits) {
      ADD_FAILURE() << "no advice fits the names left";
      return;
    }
    if (advice == Advice::MoveWorkFileToDataName) moveWithoutReplacing(directory, "newdata.dat", "marmot.dat");
    if (advice == Advice::RemoveWorkFile) unlink((directory / "newdata.dat").c_str());
    if (advice == Advice::RemoveOldFileAndRunAgain) unlink((directory / "oldfile.dat").c_str());
    if (advice == Advice::RunAgain || advice == Advice::RemoveOldFileAndRunAgain) {
      ProgramResult again = runNewfmtOn(system, directory.Path);
      if (again.ExitStatus == 54 && again.Errors.ends_with(errorReport(54, 18)) && advice == Advice::RunAgain) {
        EXPECT_TRUE(fileExists(directory / "newdata.dat")) << "the data file is converted and the original gone";
        moveWithoutReplacing(directory, "newdata.dat", "oldfile.dat");
      } else {
        EXPECT_EQ(again.ExitStatus, 0) << again.Errors;
      }
    }
  }
  ADD_FAILURE() << "the advice goes round in circles";
}

// Kills the run at each call of its swap in turn, from the flush of the converted file to the
// end; after each kill nothing is lost, and the recovery advice, followed, finishes the
// conversion. Finished, the converted file is refused by a run again after "oldfile.dat" is
// moved away, with nothing changed: the advice for error 58 is safe.
void killAtEveryCallOfTheSwap(const SwapPath& path) {
  SCOPED_TRACE(path.Title);
  ScratchDirectory directory;
  const std::string original = everyByteValue(OldLength * 10 + 100), converted = convertedFile(original);
  resetDataFile(directory, original, path.On);
  std::string trace = traceOf(path.On, directory);
  EXPECT_EQ(swapCallsIn(trace, directory.Path), path.Calls) << "the swap went another way";
  std::vector<std::pair<std::string, int>> calls = callsFromTheFlush(trace);
  ASSERT_GE(calls.size(), path.Calls.size());

  for (const auto& [call, nth] : calls) {
    SCOPED_TRACE("killed at " + call + " " + std::to_string(nth));
    resetDataFile(directory, original, path.On);
    std::string inject = "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(nth);
    ProgramResult run = runNewfmtOn(path.On, directory.Path, {"-o", "/dev/null", "-e", inject});
    EXPECT_EQ(run.ExitStatus, KilledStatus) << run.Errors;
    expectNothingLost(directory, original, converted, path.TwoRenames);
    followTheRecoveryAdvice(directory, path.On);
    EXPECT_TRUE(entryAt(directory / "marmot.dat") == converted) << "the conversion is not under the data file's name";
    EXPECT_TRUE(entryAt(directory / "oldfile.dat") == original) << "the original is not \"oldfile.dat\"";
    EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"marmot.dat", "oldfile.dat"}));
  }

  ASSERT_EQ(rename((directory / "oldfile.dat").c_str(), (directory / "moved.dat").c_str()), 0);
  ProgramResult again = runNewfmtOn(path.On, directory.Path);
  EXPECT_EQ(again.ExitStatus, 54);
  EXPECT_TRUE(again.Errors.ends_with(errorReport(54, 18))) << again.Errors;
  EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"marmot.dat", "moved.dat"}));
  EXPECT_TRUE(entryAt(directory / "marmot.dat") == converted);
}

LABELLED_TEST(CrashSafety, ASwapKilledAtAnyOfItsCallsLeavesNamesFromWhichTheAdviceLosesNothing, "slow", "strace") {
  for (const SwapPath& path : SwapPaths) {
    if (path.On.AsNobody) continue;  // the next test
    if (std::string reason = cannotTake(path); !reason.empty()) GTEST_SKIP() << reason;
    killAtEveryCallOfTheSwap(path);
  }
}

LABELLED_TEST(CrashSafety, TheExchangeFirstKilledAtAnyOfItsCallsLeavesNamesFromWhichTheAdviceLosesNothing, "slow",
              "strace") {
  for (const SwapPath& path : SwapPaths) {
    if (!path.On.AsNobody) continue;
    if (std::string reason = cannotTake(path); !reason.empty()) GTEST_SKIP() << reason;
    killAtEveryCallOfTheSwap(path);
  }
}

// Root converting another user's file hands the converted file to that user before the swap: a
// kill from then on leaves a "newdata.dat" of the user's, which the advice's run again of root's
// clears where it is the conversion.
LABELLED_TEST(CrashSafety, RootConvertingAnotherUsersFileKilledAtAnyOfItsCallsLeavesNamesFromWhichTheAdviceFinishes,
              "strace", "root") {
  SKIP_UNLESS_ROOT("needs root, to convert another user's file");
  SwapPath path = SwapPaths[0];
  path.Title = "root for another user, " + path.Title;
  path.On.ForAnotherUser = true;
  killAtEveryCallOfTheSwap(path);
}

// Saves and changes in place that meet a run unslowed, at moments spread around its swap: the
// new save never loses its name or lands in "newdata.dat" alone, and no run ends well with the
// conversion of a version that was changed after it was read. The outcomes are counted.
LABELLED_TEST(CrashSafety, SavesAndChangesThatMeetTheSwapUnslowedNeverLoseASaveNorConvertStale, "slow", "timing") {
  const std::string original = everyByteValue(OldLength * 500), saved = everyByteValue(OldLength * 3, 7);
  std::string changed = original;
  changed[0] = static_cast<char>(changed[0] ^ 1);
  const std::string convertedOriginal = convertedFile(original), convertedChanged = convertedFile(changed);
  ScratchDirectory directory;
  // How long a run takes here (the shortest of a few), so that the deeds fall over its second
  // half and a little past its end, where the swap is.
  long length = LONG_MAX;
  for (int round = 0; round < 5; ++round) {
    resetDirectory(directory, original);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(finishProgram(startProgram(Newfmt, {"marmot.dat"}, directory.Path)).ExitStatus, 0);
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    length = std::min(length, static_cast<long>(took.count()));
  }
  std::mt19937 random(20261220);
  std::uniform_int_distribution<long> moment(length / 2, length * 11 / 10);
  for (bool inPlace : {false, true}) {
    std::map<std::string, int> outcomes;
    for (int round = 0; round < 300; ++round) {
      SCOPED_TRACE((inPlace ? "a change in place, round " : "a save, round ") + std::to_string(round));
      resetDirectory(directory, original);
      StartedProgram run = startProgram(Newfmt, {"marmot.dat"}, directory.Path);
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      // Whether the change went into the file while the data file's name still held it: one that
      // a writer holding the file open makes after the trade goes into the original wherever it is.
      bool changedUnderTheName = false;
      if (inPlace) {
        int file = open((directory / "marmot.dat").c_str(), O_WRONLY);
        struct stat written {
        }, named{};
        changedUnderTheName = file >= 0 && pwrite(file, changed.data(), 1, 0) == 1 && fstat(file, &written) == 0 &&
                              stat((directory / "marmot.dat").c_str(), &named) == 0 && written.st_ino == named.st_ino;
        if (file >= 0) close(file);
      } else {
        writeFile(directory / "marmot.tmp", saved);
        rename((directory / "marmot.tmp").c_str(), (directory / "marmot.dat").c_str());
      }
      ProgramResult result = finishProgram(run);
      std::optional<std::string> data = entryAt(directory / "marmot.dat"), old = entryAt(directory / "oldfile.dat");
      if (inPlace) {
        // The change reached the original (read before or after it) or, after the swap, the
        // conversion; a conversion that took the name is of the version that "oldfile.dat" holds.
        ASSERT_TRUE(data == changed || old == changed || data == convertedChanged) << result.Errors;
        ASSERT_FALSE(changedUnderTheName && result.ExitStatus == 0 && old == changed && data == convertedOriginal)
            << "converted stale";
      } else {
        ASSERT_TRUE(data == saved || old == saved) << "the new save lost its name: " << result.Errors;
        ASSERT_TRUE(result.ExitStatus != 0 || old != original || data == saved || data == convertedOriginal);
      }
      std::string outcome = result.ExitStatus == 0 ? "exit 0" : result.Errors.substr(result.Errors.rfind("Error"));
      while (!outcome.empty() && outcome.back() == '\n') outcome.pop_back();
      if (data == saved || data == changed) outcome += ", the name keeps the deed";
      if (inPlace && !changedUnderTheName) outcome += ", the change made after the trade";
      ++outcomes[outcome];
    }
    std::cout << (inPlace ? "changes in place:" : "saves:") << "\n";
    for (const auto& [outcome, count] : outcomes) std::cout << "  " << count << " x " << outcome << "\n";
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

LABELLED_TEST(CrashSafety, AGeneratorKilledAtAnyMomentLeavesOnlyCorrectRecords, "slow", "strace", "timing") {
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

// The converted file reaches the disk before any name changes, and the directories whose names
// changed after the last change, on every way of the swap.
LABELLED_TEST(Durability, TheConvertedFileReachesTheDiskBeforeTheSwapAndTheDirectoriesAfter, "strace") {
  const std::string original = everyByteValue(OldLength * 10);
  for (const SwapPath& path : SwapPaths) {
    // The crash-safety tests check the order of the ways that cannot be taken everywhere.
    if (!cannotTake(path).empty()) continue;
    SCOPED_TRACE(path.Title);
    ScratchDirectory directory;
    resetDataFile(directory, original);
    EXPECT_EQ(swapCallsIn(traceOf(path.On, directory), directory.Path), path.Calls);
    EXPECT_TRUE(readFile(directory / "marmot.dat") == convertedFile(original));
    EXPECT_TRUE(readFile(directory / "oldfile.dat") == original);
    EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"marmot.dat", "oldfile.dat"}));
  }

  SCOPED_TRACE("the data file in another directory");
  ScratchDirectory other;
  makeEntry(other / "data/marmot.dat", original);
  EXPECT_EQ(swapCallsIn(traceOf({}, other, "data/marmot.dat"), other.Path),
            (std::vector<std::string>{"fsync newdata.dat", "link data/marmot.dat oldfile.dat",
                                      "exchange newdata.dat data/marmot.dat", "remove newdata.dat", "fsync .",
                                      "fsync data"}));
  EXPECT_TRUE(readFile(other / "data/marmot.dat") == convertedFile(original));
  EXPECT_TRUE(readFile(other / "oldfile.dat") == original);
}

// A fault that the system reports at a real call site of a program: the call, made on the file
// of that name (found by strace), fails with the code.
struct InjectedFault {
  std::string Program;
  std::string File;  // "data": the data file is "data/marmot.dat"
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

LABELLED_TEST_P(SystemErrors, EachCodeBecomesItsErrorNumberWhereTheCallIsMade, "strace") {
  const InjectedFault& fault = GetParam();
  ScratchDirectory directory;
  bool newfmt = fault.Program == "newfmt";
  const std::string dataName = fault.File == "data" ? "data/marmot.dat" : "marmot.dat";
  if (newfmt) makeEntry(directory / dataName, everyByteValue(OldLength * 4));
  // An empty leftover, which a run clears.
  if (fault.File == "NEWDATA.DAT") writeFile(directory / "NEWDATA.DAT", "");
  std::string inject = "inject=" + fault.Call + ":error=" + fault.Code + ":when=" + std::to_string(fault.Nth);
  std::string file = fault.File == "." ? directory.Path : directory / fault.File;
  ProgramResult run = runProgram(
      Strace,
      traced({"-o", "/dev/null", "-P", fault.File, "-P", file, "-e", "trace=" + fault.Call, "-e", inject},
             newfmt ? Newfmt : Maketest, newfmt ? std::vector<std::string>{dataName} : std::vector<std::string>{}),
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
    // A listing, a look or an open of the data file's directory that fails is told, never taken
    // as a directory without twins, a missing name or one that may only be searched.
    {"newfmt", ".", "getdents64", "EIO", 1, 57, errorReport(57, 1), {"marmot.dat"}},
    {"newfmt", "marmot.dat", "newfstatat", "EIO", 1, 57, errorReport(57, 1), {"marmot.dat"}},
    {"newfmt", ".", "openat", "EIO", 2, 57, errorReport(57, 1), {"marmot.dat"}},
    {"newfmt", ".", "openat", "EIO", 5, 57, errorReport(57, 1), {"marmot.dat"}},
    // A directory that may be searched but not read has no names to show, and is not flushed.
    {"newfmt", ".", "openat", "EACCES", 2, 0, "", {"marmot.dat", "oldfile.dat"}},
    {"newfmt", ".", "openat", "EACCES", 5, 0, "", {"marmot.dat", "oldfile.dat"}},
    // A current directory that may be searched but not read is converted without its lock.
    {"newfmt", ".", "openat", "EACCES", 6, 0, "", {"marmot.dat", "oldfile.dat"}},
    {"newfmt", ".", "flock", "EAGAIN", 1, 70, errorReport(70, 5), {"marmot.dat"}},
    {"newfmt", "NEWDATA.DAT", "unlinkat", "EACCES", 1, 75, errorReport(75, 8), {"NEWDATA.DAT", "marmot.dat"}},
    {"newfmt", "NEWDATA.DAT", "unlinkat", "EIO", 1, 57, errorReport(57, 8), {"NEWDATA.DAT", "marmot.dat"}},
    // A leftover that cannot be read is kept: a failed read is never taken for its end.
    {"newfmt", "NEWDATA.DAT", "pread64", "EIO", 1, 57, errorReport(57, 8), {"NEWDATA.DAT", "marmot.dat"}},
    // Nor is a failed look at whether it may be removed taken for a refusal.
    {"newfmt", "NEWDATA.DAT", "newfstatat", "EIO", 3, 57, errorReport(57, 8), {"NEWDATA.DAT", "marmot.dat"}},
    // The look for a leftover in any letter case, and for an "oldfile.dat".
    {"newfmt", "newdata.dat", "newfstatat", "EIO", 1, 57, errorReport(57, 5), {"marmot.dat"}},
    {"newfmt", "oldfile.dat", "newfstatat", "EIO", 1, 57, errorReport(57, 14), {"marmot.dat"}},
    // The creation of the work file: a name that appeared meanwhile is another run's.
    {"newfmt", "newdata.dat", "openat", "EEXIST", 1, 70, errorReport(70, 5), {"marmot.dat"}},
    {"newfmt", "newdata.dat", "openat", "EACCES", 1, 75, errorReport(75, 5), {"marmot.dat"}},
    {"newfmt", "newdata.dat", "openat", "ENOSPC", 1, 61, errorReport(61, 5), {"marmot.dat"}},
    {"newfmt", "newdata.dat", "openat", "EDQUOT", 1, 61, errorReport(61, 5), {"marmot.dat"}},
    {"newfmt", "newdata.dat", "pwrite64", "ENOSPC", 3, 61, errorReport(61, 11), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "newdata.dat", "pwrite64", "EIO", 1, 57, errorReport(57, 11), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "newdata.dat", "fchmod", "EIO", 1, 57, errorReport(57, 17), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "newdata.dat", "fsync", "EIO", 1, 57, errorReport(57, 12), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "newdata.dat", "fsync", "ENOSPC", 1, 61, errorReport(61, 12), {"marmot.dat", "newdata.dat"}},
    // A flush that a signal interrupts is made again.
    {"newfmt", "newdata.dat", "fsync", "EINTR", 1, 0, "", {"marmot.dat", "oldfile.dat"}},
    // The link "oldfile.dat": the conversion stays in "newdata.dat", the data file as it was.
    {"newfmt", "oldfile.dat", "linkat", "EEXIST", 1, 58, errorReport(58, 14), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "oldfile.dat", "linkat", "EACCES", 1, 75, errorReport(75, 14), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "oldfile.dat", "linkat", "ENOSPC", 1, 61, errorReport(61, 14), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "oldfile.dat", "linkat", "EDQUOT", 1, 61, errorReport(61, 14), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "oldfile.dat", "linkat", "EXDEV", 1, 74, errorReport(74, 14), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "oldfile.dat", "linkat", "EIO", 1, 57, errorReport(57, 14), {"marmot.dat", "newdata.dat"}},
    // The exchange: the link is removed again, so the names are as they were before the swap.
    {"newfmt", "newdata.dat", "renameat2", "EEXIST", 1, 58, errorReport(58, 15), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "newdata.dat", "renameat2", "EACCES", 1, 75, errorReport(75, 15), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "newdata.dat", "renameat2", "ENOSPC", 1, 61, errorReport(61, 15), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "newdata.dat", "renameat2", "EDQUOT", 1, 61, errorReport(61, 15), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "newdata.dat", "renameat2", "EIO", 1, 57, errorReport(57, 15), {"marmot.dat", "newdata.dat"}},
    // The removal of "newdata.dat", by then a second name of the original.
    {"newfmt", "newdata.dat", "unlinkat", "EIO", 1, 57, errorReport(57, 19), {"marmot.dat", "newdata.dat", "oldfile.dat"}},
    {"newfmt", ".", "fsync", "EIO", 1, 57, errorReport(57, 16), {"marmot.dat", "oldfile.dat"}},
    {"newfmt", ".", "fsync", "EINTR", 1, 0, "", {"marmot.dat", "oldfile.dat"}},
    // The data file's directory, held for its flush when the walk ends: an open of it that fails
    // is told; one that may only be searched is converted and left unflushed.
    {"newfmt", "data", "openat", "EIO", 5, 57, errorReport(57, 1), {"data"}},
    {"newfmt", "data", "openat", "EACCES", 5, 0, "", {"data", "oldfile.dat"}},
    {"newfmt", "data", "fsync", "EIO", 1, 57, errorReport(57, 16), {"data", "oldfile.dat"}},
    // The look at whether it is the current directory, which would need no flush of its own.
    {"newfmt", "data", "newfstatat", "EIO", 11, 57, errorReport(57, 16), {"data", "oldfile.dat"}},
    // A status call that fails is the failure its code says, not a file saved anew: at the
    // version's status after the lock, at the check before the link, at the look after the trade.
    {"newfmt", "marmot.dat", "newfstatat", "EIO", 4, 57, errorReport(57, 1), {"marmot.dat"}},
    {"newfmt", "marmot.dat", "newfstatat", "EIO", 9, 57, errorReport(57, 14), {"marmot.dat", "newdata.dat"}},
    {"newfmt", "marmot.dat", "newfstatat", "ENOMEM", 11, 7, errorReport(7, 15), {"marmot.dat", "newdata.dat", "oldfile.dat"}},
    // The look for "test.dat" and the listing for its other spellings: neither is taken for a
    // missing name.
    {"maketest", "test.dat", "newfstatat", "EIO", 1, 57, errorReport(57, 21), {}},
    {"maketest", ".", "getdents64", "EIO", 1, 57, errorReport(57, 21), {}},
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

// In a large directory the case rule looks at each spelling of a name instead of listing the
// directory: a look at another spelling that fails is told as a failed listing is, never taken
// for a missing spelling.
LABELLED_TEST(LargeDirectory, AFailedLookAtAnotherSpellingIsTold, "strace") {
  struct SpellingFault {
    std::string Program;
    std::string Spelling;
    std::string Report;
  };
  // clang-format off
  const SpellingFault faults[] = {
      {"newfmt",   "MARMOT.DAT",  errorReport(57, 1)},   // the walk of the data file's name
      {"newfmt",   "NEWDATA.DAT", errorReport(57, 5)},   // the leftover in another case
      {"newfmt",   "OLDFILE.DAT", errorReport(57, 14)},  // the original's name in another case
      {"maketest", "TEST.DAT",    errorReport(57, 21)},
  };
  // clang-format on
  ScratchDirectory directory;
  // Large enough for the spellings of "newdata.dat" to be looked at on tmpfs as on a disk.
  for (int entry = 0; entry < 20000; ++entry) std::ofstream(directory / ("entry" + std::to_string(entry) + ".dat"));
  const std::string original = everyByteValue(OldLength * 4);
  for (const SpellingFault& fault : faults) {
    SCOPED_TRACE(fault.Spelling);
    bool newfmt = fault.Program == "newfmt";
    for (const char* name : {"marmot.dat", "test.dat", "newdata.dat", "oldfile.dat"}) {
      std::filesystem::remove(directory / name);
    }
    if (newfmt) makeEntry(directory / "marmot.dat", original);
    ProgramResult run = runProgram(Strace,
                                   traced({"-o", "/dev/null", "-P", fault.Spelling, "-P", directory / fault.Spelling,
                                           "-e", "trace=newfstatat", "-e", "inject=newfstatat:error=EIO:when=1"},
                                          newfmt ? Newfmt : Maketest,
                                          newfmt ? std::vector<std::string>{"marmot.dat"} : std::vector<std::string>{}),
                                   directory.Path);
    EXPECT_EQ(run.ExitStatus, 57);
    EXPECT_TRUE(run.Errors.ends_with(fault.Report))
        << run.Errors.substr(run.Errors.size() > 40 ? run.Errors.size() - 40 : 0);
    for (const char* name : {"test.dat", "newdata.dat", "oldfile.dat"}) EXPECT_FALSE(fileExists(directory / name));
    if (newfmt) {
      EXPECT_TRUE(readFile(directory / "marmot.dat") == original);
    }
  }
}

// Two runs at once: the first, slowed from outside, holds its locks when the second starts.
struct Overlap {
  std::string Title;
  std::string First, Second;       // "newfmt NAME" or "maketest"
  std::string SlowCall, SlowFile;  // the first run's call that is slowed, on that file
  long SlowCallNumber;
  std::function<bool(const ScratchDirectory&)> Locked;  // the first run holds its locks
  std::string SecondReport;
};

ProgramResult runCommand(const std::string& command, const ScratchDirectory& directory) {
  if (command == "maketest") return runProgram(Maketest, {}, directory.Path);
  return runProgram(Newfmt, {command.substr(7)}, directory.Path);
}

LABELLED_TEST(Locks, ASecondRunThatFindsTheFilesLockedEndsAtOnceAndChangesNothing, "strace", "timing") {
  auto workFileMade = [](const ScratchDirectory& directory) { return fileExists(directory / "newdata.dat"); };
  auto recordWritten = [](const ScratchDirectory& directory) { return sizeOf(directory / "test.dat") >= OldLength; };
  const Overlap overlaps[] = {
      {"two conversions in one directory", "newfmt a.dat", "newfmt b.dat", "pread64", "a.dat", SYS_pread64,
       workFileMade, errorReport(70, 5)},
      {"a conversion of test.dat while maketest writes it", "maketest", "newfmt test.dat", "pwrite64", "test.dat",
       SYS_pwrite64, recordWritten, errorReport(70, 1)},
      {"maketest while test.dat is converted", "newfmt test.dat", "maketest", "pread64", "test.dat", SYS_pread64,
       workFileMade, errorReport(70, 21)},
      {"two maketests", "maketest", "maketest", "pwrite64", "test.dat", SYS_pwrite64, recordWritten,
       errorReport(70, 21)},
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
    bool held = waitFor([&] { return overlap.Locked(directory); }) && waitUntilHeld(first, overlap.SlowCallNumber);
    std::vector<std::string> namesBefore = directoryEntries(directory.Path);
    std::optional<std::string> testFileBefore = entryAt(directory / "test.dat");

    ProgramResult second = held ? runCommand(overlap.Second, directory) : ProgramResult{};
    held = held && inCall(first, overlap.SlowCallNumber);
    if (!held) {
      finishProgram(first);
      FAIL() << "the first run went on before the second ended";
    }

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

LABELLED_TEST(Locks, ADataFileSavedAnewOrChangedDuringTheConversionIsNeverReplaced, "strace", "timing") {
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
    bool held =
        waitFor([&] { return sizeOf(directory / "newdata.dat") == 5 * NewLength; }) && waitUntilHeld(run, SYS_fsync);
    std::string edited = held ? (edit(directory), readFile(directory / "marmot.dat")) : "";
    held = held && inCall(run, SYS_fsync);

    ProgramResult result = finishProgram(run);
    ASSERT_TRUE(held) << "the run went on before the data file was edited";

    EXPECT_EQ(result.ExitStatus, 70);
    EXPECT_TRUE(result.Errors.ends_with(errorReport(70, 14))) << result.Errors;
    EXPECT_TRUE(readFile(directory / "marmot.dat") == edited);
    EXPECT_TRUE(readFile(directory / "newdata.dat") == convertedFile(original));
    EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"marmot.dat", "newdata.dat"}));
  }
}

LABELLED_TEST(Locks, TheWorkFileIsReadableByItsOwnerOnlyWhileItIsWritten, "strace") {
  ScratchDirectory directory;
  writeFile(directory / "marmot.dat", everyByteValue(OldLength * 5));
  chmod((directory / "marmot.dat").c_str(), 0644);
  EXPECT_EQ(runKilledAt(Newfmt, {"marmot.dat"}, directory.Path, "pwrite64", 3).ExitStatus, KilledStatus);
  struct stat status;
  ASSERT_EQ(stat((directory / "newdata.dat").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// A call at whose entry strace holds the run for a second: its name for strace, its number for
// /proc, and its how-manieth use in the run, or on the file of that name when one is given.
struct HeldCall {
  std::string Name;
  long Number;
  int Nth;
  std::string On = "";
  bool AtExit = false;  // held once the call has taken effect, before the run sees its result
};

const std::vector<std::string> LinksRefused{"-e", "inject=linkat:error=EPERM"};

// Starts newfmt under strace, held at the entry of the call; more strace options may inject
// faults. The unprivileged user's run is started by strace, which stays root.
StartedProgram startHeldAt(const HeldCall& call, const std::vector<std::string>& faults, const std::string& name,
                           const std::string& directory, bool asNobody = false) {
  std::string delay = call.AtExit ? ":delay_exit=1000000" : ":delay_enter=1000000";
  std::vector<std::string> options{"-o", "/dev/null", "-e",
                                   "inject=" + call.Name + delay + ":when=" + std::to_string(call.Nth)};
  if (!call.On.empty()) options.insert(options.end(), {"-P", directory + "/" + call.On});
  options.insert(options.end(), faults.begin(), faults.end());
  if (asNobody) options.insert(options.end(), {"-u", "nobody"});
  return startProgram(Strace, traced(options, asNobody ? newfmtForNobody() : Newfmt, {name}), directory);
}

// Whether the traced run is held at the entry of the call.
bool heldAt(const StartedProgram& strace, const HeldCall& call) { return inCall(strace, call.Number); }

// Holds the run at the call, does what another process does in that moment, and lets the run
// go on: the result, and whether the run was still held after the deed.
std::pair<ProgramResult, bool> raceAt(StartedProgram started, const HeldCall& call, const std::function<void()>& deed) {
  // The deed comes in the held call, which lasts a second.
  bool held = waitUntilHeld(started, call.Number);
  if (held) deed();
  held = held && heldAt(started, call);
  return {finishProgram(started), held};
}

// A directory on the data file's path is replaced by a link to another directory while the
// swap runs. Every step acts in the directory that was held from the start, so the file of the
// same name behind the link keeps its bytes, and the run finishes in the directory moved away.
struct DirectoryRace {
  std::string Title;
  HeldCall At;
  std::vector<std::string> Faults;
};

LABELLED_TEST(Races, ADirectoryReplacedByALinkDuringTheSwapRedirectsNoStep, "strace", "timing") {
  // clang-format off
  const DirectoryRace races[] = {
      {"while the link is made", {"linkat", SYS_linkat, 1}, {}},
      {"while the names are exchanged", {"renameat2", SYS_renameat2, 1}, {}},
      {"at the first of the two renames", {"renameat2", SYS_renameat2, 1}, LinksRefused},
      {"at the second of the two renames", {"renameat2", SYS_renameat2, 2}, LinksRefused},
  };
  // clang-format on
  const std::string original = everyByteValue(OldLength * 5), victim = everyByteValue(OldLength * 2, 9);
  for (const DirectoryRace& race : races) {
    SCOPED_TRACE(race.Title);
    ScratchDirectory directory;
    makeEntry(directory / "sub/x/marmot.dat", original);
    makeEntry(directory / "victims/marmot.dat", victim);
    auto [result, held] = raceAt(startHeldAt(race.At, race.Faults, "sub/x/marmot.dat", directory.Path), race.At, [&] {
      rename((directory / "sub/x").c_str(), (directory / "sub/moved").c_str());
      ASSERT_EQ(symlink("../victims", (directory / "sub/x").c_str()), 0);
    });
    ASSERT_TRUE(held) << "the run went on before the directory was replaced";

    EXPECT_TRUE(entryAt(directory / "victims/marmot.dat") == victim) << "the file behind the link was replaced";
    EXPECT_EQ(directoryEntries(directory / "victims"), std::vector<std::string>{"marmot.dat"});
    EXPECT_EQ(result.ExitStatus, 0) << result.Errors;
    EXPECT_TRUE(entryAt(directory / "sub/moved/marmot.dat") == convertedFile(original));
    EXPECT_TRUE(entryAt(directory / "oldfile.dat") == original);
    EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"oldfile.dat", "sub", "victims"}));
  }
}

// A leftover written to after it was compared keeps its name and every byte: only the bytes that
// were compared with the conversion lose their name.
LABELLED_TEST(Races, ALeftoverWrittenToAfterItWasComparedIsKept, "strace", "timing") {
  ScratchDirectory directory;
  const std::string original = everyByteValue(OldLength * 5);
  const std::string part = convertedFile(original).substr(0, NewLength * 2);
  writeFile(directory / "marmot.dat", original);
  writeFile(directory / "NEWDATA.DAT", part);
  // The leftover's handle is closed once it is compared.
  const HeldCall compared{"close", SYS_close, 1, "NEWDATA.DAT"};
  auto [result, held] = raceAt(startHeldAt(compared, {}, "marmot.dat", directory.Path), compared,
                               [&] { std::ofstream(directory / "NEWDATA.DAT", std::ios::app) << "written meanwhile"; });
  ASSERT_TRUE(held) << "the run went on before the leftover was written to";

  EXPECT_EQ(result.ExitStatus, 70);
  EXPECT_TRUE(result.Errors.ends_with(errorReport(70, 5))) << result.Errors;
  EXPECT_TRUE(readFile(directory / "NEWDATA.DAT") == part + "written meanwhile");
  EXPECT_TRUE(readFile(directory / "marmot.dat") == original);
  EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"NEWDATA.DAT", "marmot.dat"}));
}

// The data file is saved anew under its name (a new file renamed over it, maybe after the old
// version was renamed to a backup) in the moment before a step of the swap. The new save keeps
// the name with its bytes, the conversion of the version that was read stays in "newdata.dat",
// and that version stays "oldfile.dat" where it still had a name for the link to be made of it;
// nothing stale is converted under the data file's name.
struct SaveRace {
  std::string Title;
  HeldCall At;
  std::vector<std::string> Faults;
  bool AsNobody, KeepsBackup;
  int ExitStatus, Location;
  bool OldFileKept;  // the version read is "oldfile.dat"; otherwise the new save replaced its last name
};

// clang-format off
const SaveRace SaveRaces[] = {
    {"before the link", {"linkat", SYS_linkat, 1}, {}, false, false, 70, 14, false},
    {"before the link, the old version kept as a backup", {"linkat", SYS_linkat, 1}, {}, false, true, 70, 14, true},
    {"before the exchange", {"renameat2", SYS_renameat2, 1}, {}, false, false, 70, 15, true},
    {"before the first of the two renames", {"renameat2", SYS_renameat2, 1}, LinksRefused, false, false, 70, 14, false},
    // Between the renames the data file's name is free: the new save takes it, and the second
    // rename refuses to replace it.
    {"before the second of the two renames", {"renameat2", SYS_renameat2, 2}, LinksRefused, false, false, 58, 15, true},
    {"before the exchange that comes first", {"renameat2", SYS_renameat2, 1}, {}, true, false, 70, 15, false},
};
// clang-format on

void expectSaveKept(const SaveRace& race) {
  SCOPED_TRACE(race.Title);
  const std::string original = everyByteValue(OldLength * 5), saved = everyByteValue(OldLength * 3, 7);
  ScratchDirectory directory;
  writeFile(directory / "marmot.dat", original);
  chmod((directory / "marmot.dat").c_str(), 0644);
  auto [result, held] =
      raceAt(startHeldAt(race.At, race.Faults, "marmot.dat", directory.Path, race.AsNobody), race.At, [&] {
        if (race.KeepsBackup) rename((directory / "marmot.dat").c_str(), (directory / "marmot.bak").c_str());
        writeFile(directory / "marmot.tmp", saved);
        rename((directory / "marmot.tmp").c_str(), (directory / "marmot.dat").c_str());
      });
  ASSERT_TRUE(held) << "the run went on before the file was saved";

  EXPECT_EQ(result.ExitStatus, race.ExitStatus);
  EXPECT_TRUE(result.Errors.ends_with(errorReport(race.ExitStatus, race.Location))) << result.Errors;
  EXPECT_TRUE(entryAt(directory / "marmot.dat") == saved) << "the new save lost its name";
  EXPECT_TRUE(entryAt(directory / "newdata.dat") == convertedFile(original));
  std::vector<std::string> names{"marmot.dat", "newdata.dat"};
  if (race.KeepsBackup) {
    EXPECT_TRUE(entryAt(directory / "marmot.bak") == original);
    names.insert(names.begin(), "marmot.bak");
  }
  if (race.OldFileKept) {
    EXPECT_TRUE(entryAt(directory / "oldfile.dat") == original);
    names.push_back("oldfile.dat");
  }
  EXPECT_EQ(directoryEntries(directory.Path), names);
}

LABELLED_TEST(Races, AFileSavedAnewJustBeforeAStepOfTheSwapKeepsItsName, "strace", "timing") {
  for (const SaveRace& race : SaveRaces) {
    if (!race.AsNobody) expectSaveKept(race);
  }
}

LABELLED_TEST(Races, AFileSavedAnewJustBeforeTheExchangeThatComesFirstKeepsItsName, "strace", "timing") {
  SwapPath exchangeFirst{"", {RefusesNothing, true}, {}};
  if (std::string reason = cannotTake(exchangeFirst); !reason.empty()) GTEST_SKIP() << reason;
  for (const SaveRace& race : SaveRaces) {
    if (race.AsNobody) expectSaveKept(race);
  }
}

// Around the trade of the names: a save of the data file right after it keeps its name, with the
// version read as "oldfile.dat" (nothing is traded back into "newdata.dat", where a rerun would
// clear it); a change of the data file in place right before it is traded back, so that no stale
// conversion takes the name, and the run ends with error 70 at 15 either way.
struct TradeRace {
  std::string Title;
  HeldCall At;
  bool AsNobody;  // root's file, which the unprivileged user may not link: the exchange comes first
  bool InPlace;   // the deed changes the file in place rather than saving it anew
};

LABELLED_TEST(Races, AroundTheTradeANewSaveKeepsItsNameAndAChangeInPlaceIsTradedBack, "strace", "timing") {
  const TradeRace races[] = {
      {"a save right after the exchange", {"renameat2", SYS_renameat2, 1, "", true}, false, false},
      {"a save right after the exchange that comes first", {"renameat2", SYS_renameat2, 1, "", true}, true, false},
      {"a change in place right before the exchange", {"renameat2", SYS_renameat2, 1}, false, true},
      {"a change in place right before the exchange that comes first", {"renameat2", SYS_renameat2, 1}, true, true},
  };
  SwapPath exchangeFirst{"", {RefusesNothing, true}, {}};
  std::string noExchangeFirst = cannotTake(exchangeFirst);
  const std::string original = everyByteValue(OldLength * 5), saved = everyByteValue(OldLength * 3, 7);
  for (const TradeRace& race : races) {
    SCOPED_TRACE(race.Title);
    if (race.AsNobody && !noExchangeFirst.empty()) {
      std::cout << "skipped: " << race.Title << ": " << noExchangeFirst << "\n";
      continue;
    }
    ScratchDirectory directory;
    writeFile(directory / "marmot.dat", original);
    chmod((directory / "marmot.dat").c_str(), 0644);
    std::string changed = original;
    changed[0] = static_cast<char>(changed[0] ^ 1);
    auto [result, held] = raceAt(startHeldAt(race.At, {}, "marmot.dat", directory.Path, race.AsNobody), race.At, [&] {
      if (race.InPlace) {
        std::fstream file(directory / "marmot.dat", std::ios::in | std::ios::out | std::ios::binary);
        file.write(changed.data(), 1);
        return;
      }
      writeFile(directory / "marmot.tmp", saved);
      rename((directory / "marmot.tmp").c_str(), (directory / "marmot.dat").c_str());
    });
    ASSERT_TRUE(held) << "the run went on before the deed";

    EXPECT_EQ(result.ExitStatus, 70);
    EXPECT_TRUE(result.Errors.ends_with(errorReport(70, 15))) << result.Errors;
    if (race.InPlace) {
      EXPECT_TRUE(entryAt(directory / "marmot.dat") == changed) << "a stale conversion took the name";
      EXPECT_TRUE(entryAt(directory / "newdata.dat") == convertedFile(original));
      std::vector<std::string> names{"marmot.dat", "newdata.dat"};
      // Where the link came first, "oldfile.dat" is a second name of the data file.
      if (!race.AsNobody) {
        names.push_back("oldfile.dat");
        struct stat oldFile {
        }, dataFile{};
        stat((directory / "oldfile.dat").c_str(), &oldFile);
        stat((directory / "marmot.dat").c_str(), &dataFile);
        EXPECT_EQ(oldFile.st_ino, dataFile.st_ino);
      }
      EXPECT_EQ(directoryEntries(directory.Path), names);
    } else {
      EXPECT_TRUE(entryAt(directory / "marmot.dat") == saved) << "the new save lost its name";
      EXPECT_TRUE(entryAt(directory / "oldfile.dat") == original);
      EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"marmot.dat", "oldfile.dat"}));
    }
  }
}

// In a current directory that its user may search but not read, no run can lock the directory:
// the lock of the first run's "newdata.dat" stops a second run on another data file.
LABELLED_TEST(Races, TwoRunsInADirectoryThatMayNotBeReadMeetAtTheWorkFileLock, "root", "strace", "timing") {
  SKIP_UNLESS_ROOT(NeedsRoot);
  const std::string data = everyByteValue(OldLength * 6);
  ScratchDirectory directory;
  for (const char* name : {"a.dat", "b.dat"}) {
    writeFile(directory / name, data);
    ASSERT_EQ(chown((directory / name).c_str(), NobodyId, NobodyId), 0);
  }
  // The unprivileged user may make, remove and find names here (through the group), but not list them.
  ASSERT_EQ(chmod(directory.Path.c_str(), 0730), 0);
  const HeldCall read{"pread64", SYS_pread64, 2, "a.dat"};
  StartedProgram first = startHeldAt(read, {}, "a.dat", directory.Path, true);
  bool held = waitFor([&] { return heldAt(first, read) && fileExists(directory / "newdata.dat"); });
  std::vector<std::string> namesBefore = directoryEntries(directory.Path);
  ProgramResult second = held ? runProgram(Newfmt, {"b.dat"}, directory.Path, {.AsNobody = true}) : ProgramResult{};
  held = held && heldAt(first, read);
  ProgramResult firstEnd = finishProgram(first);
  ASSERT_TRUE(held) << "the first run went on before the second ended";

  EXPECT_EQ(second.ExitStatus, 70);
  EXPECT_TRUE(second.Errors.ends_with(errorReport(70, 5))) << second.Errors;
  EXPECT_EQ(namesBefore, (std::vector<std::string>{"a.dat", "b.dat", "newdata.dat"}));
  EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"a.dat", "b.dat", "oldfile.dat"}));
  EXPECT_EQ(firstEnd.ExitStatus, 0) << firstEnd.Errors;
  EXPECT_TRUE(readFile(directory / "a.dat") == convertedFile(data));
  EXPECT_TRUE(readFile(directory / "oldfile.dat") == data);
  EXPECT_TRUE(readFile(directory / "b.dat") == data);
}

// Whether a process that strace started holds the file open, as /proc shows its handles.
bool holdsOpen(const StartedProgram& strace, const struct stat& file) {
  for (pid_t child : childrenOf(strace.Process)) {
    std::string handles = "/proc/" + std::to_string(child) + "/fd";
    DIR* listing = opendir(handles.c_str());
    if (listing == nullptr) continue;
    bool found = false;
    while (const dirent* entry = readdir(listing)) {
      struct stat status;
      std::string handle = handles + "/" + entry->d_name;
      if (stat(handle.c_str(), &status) == 0 && status.st_dev == file.st_dev && status.st_ino == file.st_ino) {
        found = true;
      }
    }
    closedir(listing);
    if (found) return true;
  }
  return false;
}

// maketest's open of "test.dat" is held at its entry and at its exit, and the name is changed
// in those moments. The name must still hold the opened file, as its only name, or nothing is
// written: a hard link made and removed around the open would pass every look at the handle.
struct TestFileRace {
  std::string Title;
  std::function<void(const ScratchDirectory&)> BeforeTheOpen, AfterTheOpen;
  std::string Opened;  // the file that the open reaches
  std::map<std::string, std::optional<std::string>> After;
};

LABELLED_TEST(Races, MaketestWritesNothingUnlessTheNameStillHoldsTheOpenedFileAlone, "strace", "timing") {
  if (access(Strace.c_str(), X_OK) != 0) GTEST_SKIP() << "needs " << Strace << ", to hold maketest's open";
  const std::string own = "the user's own test file", other = "another file of the user's";
  const TestFileRace races[] = {
      {"a hard link to another file put in its place before the open, removed after it",
       [](const ScratchDirectory& directory) {
         ASSERT_EQ(link((directory / "sub/other.dat").c_str(), (directory / "planted").c_str()), 0);
         ASSERT_EQ(rename((directory / "planted").c_str(), (directory / "test.dat").c_str()), 0);
       },
       [](const ScratchDirectory& directory) { ASSERT_EQ(unlink((directory / "test.dat").c_str()), 0); },
       "sub/other.dat",
       {{"test.dat", {}}, {"sub/other.dat", other}}},
      {"moved away after the open, another file in its place",
       [](const ScratchDirectory&) {},
       [](const ScratchDirectory& directory) {
         ASSERT_EQ(rename((directory / "test.dat").c_str(), (directory / "moved.dat").c_str()), 0);
         writeFile(directory / "test.dat", "a new file");
       },
       "test.dat",
       {{"test.dat", "a new file"}, {"moved.dat", own}, {"sub/other.dat", other}}},
  };
  const HeldCall open{"openat", SYS_openat, 1};
  for (const TestFileRace& race : races) {
    SCOPED_TRACE(race.Title);
    ScratchDirectory directory;
    writeFile(directory / "test.dat", own);
    makeEntry(directory / "sub/other.dat", other);
    struct stat opened;
    ASSERT_EQ(stat((directory / race.Opened).c_str(), &opened), 0);
    // strace, started in the directory, matches the name as maketest spells it.
    StartedProgram started = startProgram(Strace,
                                          traced({"-o", "/dev/null", "-P", "test.dat", "-e",
                                                  "inject=openat:delay_enter=1000000:delay_exit=1000000:when=1"},
                                                 Maketest, {}),
                                          directory.Path);
    bool held = waitFor([&] {
      if (!heldAt(started, open)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      return heldAt(started, open);
    });
    held = held && !holdsOpen(started, opened);
    if (held) race.BeforeTheOpen(directory);
    held = held && waitFor([&] { return holdsOpen(started, opened); });
    if (held) race.AfterTheOpen(directory);
    held = held && heldAt(started, open);
    ProgramResult run = finishProgram(started);
    ASSERT_TRUE(held) << "the open was not held in both of its moments";

    EXPECT_EQ(run.ExitStatus, 75);
    // strace says where it found the name before the run's own screen.
    EXPECT_TRUE(run.Errors.ends_with(errorReport(75, 21))) << run.Errors;
    EXPECT_EQ(run.Errors.find("Writing"), std::string::npos) << "no record is shown";
    for (const auto& [name, entry] : race.After) {
      EXPECT_TRUE(entryAt(directory / name) == entry) << name << " differs";
    }
  }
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
