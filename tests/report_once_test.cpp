// The fatal error report as a terminal receives it: once on the screen, and once more only on a
// standard error that leads somewhere else. Each run gets a pseudo-terminal of its own as its
// controlling terminal and its standard streams, so the test needs no terminal and never
// touches one that it has.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "pty_run.h"

namespace {

const std::string Newfmt = NEWFMT_PATH;
const std::string Maketest = MAKETEST_PATH;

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
    TerminalRun run = runOnTerminal(failed.Program, failed.Arguments, directory.Path, {.Errors = failed.Errors});
    EXPECT_EQ(run.ExitStatus, failed.ExitStatus);
    EXPECT_EQ(timesShown(run.Terminal, failed.Report), 1) << testing::PrintToString(run.Terminal);
  }
}

TEST(ReportOnTerminal, AStandardErrorThatLeadsElsewhereGetsTheReportOnceAndTheTerminalToo) {
  const std::string report = "Error 53 at pgm-ctr: 1";
  {
    SCOPED_TRACE("2>log");
    ScratchDirectory directory;
    TerminalRun run = runOnTerminal(Newfmt, {"missing.dat"}, directory.Path, {.Errors = ErrorsTo::LogFile});
    EXPECT_EQ(run.ExitStatus, 53);
    EXPECT_EQ(readFile(directory / "log"), report + "\n");
    EXPECT_EQ(timesShown(run.Terminal, report), 1) << testing::PrintToString(run.Terminal);
  }
  {
    SCOPED_TRACE("2>/dev/pts/N of another terminal");
    ScratchDirectory directory;
    TerminalRun run = runOnTerminal(Newfmt, {"missing.dat"}, directory.Path, {.Errors = ErrorsTo::OtherTerminal});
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
  const TerminalOptions limits{.Stack = rlim_t{32} << 20, .Data = rlim_t{2} << 20};
  rlimit stack{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
  if (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < limits.Stack) {
    GTEST_SKIP() << "the hard stack limit leaves no room for a command line this long";
  }
  TerminalRun run = runOnTerminal(Newfmt, arguments, directory.Path, limits);
  EXPECT_EQ(run.ExitStatus, 7);
  EXPECT_TRUE(run.Terminal.ends_with("\r\nError 7 at pgm-ctr: 42\r\n")) << testing::PrintToString(run.Terminal);
  EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{});
}

}  // namespace
