// The fatal error report as a terminal receives it: once on the screen, and once more only on a
// standard error that leads somewhere else. Each run gets a pseudo-terminal of its own as its
// controlling terminal and its standard streams, so the test needs no terminal and never
// touches one that it has.

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"

namespace {

const std::string Newfmt = NEWFMT_PATH;
const std::string Maketest = MAKETEST_PATH;

// Where the program's standard error leads; its standard input and output are the terminal.
enum class ErrorsTo {
  Terminal,        // the terminal itself, as the session's streams are
  TerminalByName,  // the terminal opened again as /dev/tty, as after 2>/dev/tty
  LogFile,         // the file "log" of the run's directory, as after 2>log
  OtherTerminal,   // a second terminal, not the controlling one
};

// Limits of the run's resources; those left at infinity stay as inherited.
struct Limits {
  rlim_t Stack = RLIM_INFINITY;
  rlim_t Data = RLIM_INFINITY;
};

struct TerminalRun {
  int ExitStatus = -1;        // 128 + the signal when a signal ended it
  std::string Terminal;       // every byte the program wrote to its terminal
  std::string OtherTerminal;  // the bytes of the second terminal, for ErrorsTo::OtherTerminal
};

// The bytes a terminal's other side receives until no process holds the terminal any more.
std::string readUntilHangUp(int master) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return bytes;  // end of file, or EIO once the last handle of the terminal is closed
    }
  }
}

[[noreturn]] void failInChild(const char* what) {
  std::string message = std::string("terminal run: ") + what + " failed\n";
  ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
  (void)ignored;
  _exit(127);
}

TerminalRun runOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& directory, ErrorsTo errorsTo = ErrorsTo::Terminal, Limits limits = {}) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string log = directory + "/log";

  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  int otherMaster = -1, otherSlave = -1;
  if (errorsTo == ErrorsTo::OtherTerminal && openpty(&otherMaster, &otherSlave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty failed";
    return {};
  }
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) {
    ADD_FAILURE() << "forkpty failed";
    return {};
  }
  if (child == 0) {
    // A session of its own, with the terminal as its controlling one and as its three streams.
    if (chdir(directory.c_str()) != 0) failInChild("chdir");
    int errors = -1;
    switch (errorsTo) {
      case ErrorsTo::Terminal:
        break;
      case ErrorsTo::TerminalByName:
        errors = open("/dev/tty", O_RDWR);
        break;
      case ErrorsTo::LogFile:
        errors = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
      case ErrorsTo::OtherTerminal:
        errors = otherSlave;
        break;
    }
    if (errorsTo != ErrorsTo::Terminal && (errors < 0 || dup2(errors, STDERR_FILENO) < 0)) failInChild("dup2");
    closefrom(3);
    if (limits.Stack != RLIM_INFINITY) {
      rlimit limit{};
      if (getrlimit(RLIMIT_STACK, &limit) != 0) failInChild("getrlimit");
      limit.rlim_cur = limits.Stack;
      if (setrlimit(RLIMIT_STACK, &limit) != 0) failInChild("setrlimit");
    }
    if (limits.Data != RLIM_INFINITY) {
      rlimit limit{limits.Data, limits.Data};
      if (setrlimit(RLIMIT_DATA, &limit) != 0) failInChild("setrlimit");
    }
    execv(argv[0], argv.data());
    failInChild("exec");
  }
  if (otherSlave >= 0) close(otherSlave);
  TerminalRun run;
  run.Terminal = readUntilHangUp(master);
  close(master);
  if (otherMaster >= 0) {
    run.OtherTerminal = readUntilHangUp(otherMaster);
    close(otherMaster);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// How often the report stands in the bytes, a longer location not counted.
int timesShown(const std::string& bytes, const std::string& report) {
  int times = 0;
  for (std::size_t at = bytes.find(report); at != std::string::npos; at = bytes.find(report, at + 1)) {
    std::size_t after = at + report.size();
    if (after == bytes.size() || std::isdigit(static_cast<unsigned char>(bytes[after])) == 0) ++times;
  }
  return times;
}

struct FailedRun {
  std::string Title;
  std::string Program;
  std::vector<std::string> Arguments;
  bool TestFileIsADirectory;
  ErrorsTo Errors;
  int ExitStatus;
  std::string Report;
};

TEST(ReportOnTerminal, AStandardErrorThatIsTheTerminalGetsNoSecondCopy) {
  // clang-format off
  const FailedRun runs[] = {
      {"newfmt missing.dat", Newfmt, {"missing.dat"}, false, ErrorsTo::Terminal, 53, "Error 53 at pgm-ctr: 1"},
      {"maketest, TEST.DAT a directory", Maketest, {}, true, ErrorsTo::Terminal, 75, "Error 75 at pgm-ctr: 21"},
      {"newfmt missing.dat 2>/dev/tty", Newfmt, {"missing.dat"}, false, ErrorsTo::TerminalByName, 53,
       "Error 53 at pgm-ctr: 1"},
  };
  // clang-format on
  for (const FailedRun& failed : runs) {
    SCOPED_TRACE(failed.Title);
    ScratchDirectory directory;
    if (failed.TestFileIsADirectory) {
      ASSERT_EQ(mkdir((directory / "TEST.DAT").c_str(), 0755), 0);
    }
    TerminalRun run = runOnTerminal(failed.Program, failed.Arguments, directory.Path, failed.Errors);
    EXPECT_EQ(run.ExitStatus, failed.ExitStatus);
    EXPECT_EQ(timesShown(run.Terminal, failed.Report), 1) << testing::PrintToString(run.Terminal);
  }
}

TEST(ReportOnTerminal, AStandardErrorThatLeadsElsewhereGetsTheReportOnceAndTheTerminalToo) {
  const std::string report = "Error 53 at pgm-ctr: 1";
  {
    SCOPED_TRACE("2>log");
    ScratchDirectory directory;
    TerminalRun run = runOnTerminal(Newfmt, {"missing.dat"}, directory.Path, ErrorsTo::LogFile);
    EXPECT_EQ(run.ExitStatus, 53);
    EXPECT_EQ(readFile(directory / "log"), report + "\n");
    EXPECT_EQ(timesShown(run.Terminal, report), 1) << testing::PrintToString(run.Terminal);
  }
  {
    SCOPED_TRACE("2>/dev/pts/N of another terminal");
    ScratchDirectory directory;
    TerminalRun run = runOnTerminal(Newfmt, {"missing.dat"}, directory.Path, ErrorsTo::OtherTerminal);
    EXPECT_EQ(run.ExitStatus, 53);
    EXPECT_EQ(run.OtherTerminal, report + "\r\n");
    EXPECT_EQ(timesShown(run.Terminal, report), 1) << testing::PrintToString(run.Terminal);
  }
}

// Memory that runs out while the command line is taken in, before anything else is done, is
// error 7 as everywhere else, and no abort of the runtime. The arguments fit on the stack that the
// program is given, but copying them takes more than the data limit allows.
TEST(NoMemoryAtStart, ACommandLineTooLargeToCopyIsError7) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot map its shadow memory under a data limit";
#endif
  ScratchDirectory directory;
  const std::vector<std::string> arguments(36, std::string(128000, 'a'));  // 4.6 MB, within a quarter of the stack
  const Limits limits{rlim_t{32} << 20, rlim_t{2} << 20};
  rlimit stack{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
  if (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < limits.Stack) {
    GTEST_SKIP() << "the hard stack limit leaves no room for a command line this long";
  }
  TerminalRun run = runOnTerminal(Newfmt, arguments, directory.Path, ErrorsTo::Terminal, limits);
  EXPECT_EQ(run.ExitStatus, 7);
  EXPECT_TRUE(run.Terminal.ends_with("\r\nError 7 at pgm-ctr: 42\r\n")) << testing::PrintToString(run.Terminal);
  EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{});
}

}  // namespace
