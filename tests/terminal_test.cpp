// newfmt on a real terminal: the help screen, the key that ends it, the break key, and the
// terminal given back as it was found.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "program_run.h"
#include "terminal_session.h"

using namespace std::string_literals;

namespace {

const std::string Newfmt = NEWFMT_PATH;

const std::vector<std::string> HelpLines{
    "The original file will will be renamed to OLDFILE.DAT",
    "A new file will be created with the original filename.",
    "You must include in the command line, the name of the",
    "data file that you want to convert.",
    "Like this:",
    "",
    "C> NEWFMT MARMOT.DAT",
    "",
    "This program must be located in the directory or on",
    "          the disk with your data file.",
    "                (Press any Key)",
};

// The command runs newfmt with the given shell words and saves the terminal's settings before
// and after it, then shows its exit status: once the status is on the screen, both are saved.
std::string newfmtCommand(const ScratchDirectory& directory, const std::string& words) {
  return "cd " + directory.Path + "; stty -g > before; " + Newfmt + words +
         "; status=$?; stty -g > after; echo \"[$status]\"";
}

std::vector<std::string> blankLines(std::size_t count) { return std::vector<std::string>(count, ""); }

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void expectTerminalAsBefore(const ScratchDirectory& directory) {
  EXPECT_EQ(readFile(directory / "before"), readFile(directory / "after"));
}

// Starts newfmt with the shell words and waits until it shows its help screen.
bool showHelp(const TerminalSession& terminal, const ScratchDirectory& directory, const std::string& words = "") {
  typeLine(terminal, newfmtCommand(directory, words));
  return waitForLine(terminal, HelpLines.back());
}

// After the key: the screen was cleared, the status is its first line and the prompt below it
// is empty, so nothing of the key reached the shell; the terminal is as it was.
void expectClearedScreenAndPrompt(const TerminalSession& terminal, const ScratchDirectory& directory) {
  ASSERT_TRUE(waitForLine(terminal, "[0]"));
  ASSERT_TRUE(waitForLine(terminal, "$"));
  EXPECT_EQ(screenLines(terminal), joined({"[0]", "$"}, blankLines(23)));
  expectTerminalAsBefore(directory);
}

TEST(TerminalHelp, EachHelpRequestShowsTheElevenLinesAndOneKeyLeavesAnEmptyScreen) {
  TerminalSession terminal(80, 25);
  ScratchDirectory directory;
  for (std::string words : {"", " /?", " '?'", " '   /?'", " '  ?'"}) {
    SCOPED_TRACE("newfmt" + words);
    ASSERT_TRUE(showHelp(terminal, directory, words));
    EXPECT_EQ(screenLines(terminal), joined(HelpLines, blankLines(14)));

    sendKeys(terminal, "x", true);
    expectClearedScreenAndPrompt(terminal, directory);
  }
}

TEST(TerminalHelp, AnArrowKeyEndsTheWaitAndNothingOfItReachesTheShell) {
  TerminalSession terminal(80, 25);
  ScratchDirectory directory;
  ASSERT_TRUE(showHelp(terminal, directory));

  // Had the rest of the arrow's sequence reached the shell, it would have recalled the command.
  sendKeys(terminal, "Up");
  expectClearedScreenAndPrompt(terminal, directory);
}

TEST(TerminalHelp, CtrlCDuringTheWaitChangesNothingAndARealKeyThenEndsIt) {
  TerminalSession terminal(80, 25);
  ScratchDirectory directory;
  ASSERT_TRUE(showHelp(terminal, directory));

  sendKeys(terminal, "C-c");
  sendKeys(terminal, "C-c");
  // Time for the signals to arrive; had they ended the program, its status would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(screenLines(terminal), joined(HelpLines, blankLines(14)));
  EXPECT_NE(foregroundProgram(terminal), 0);

  sendKeys(terminal, "F1");
  expectClearedScreenAndPrompt(terminal, directory);
}

TEST(TerminalHelp, ASignalThatEndsTheProgramGivesTheTerminalBackAndStillEndsIt) {
  TerminalSession terminal(80, 25);
  ScratchDirectory directory;
  typeLine(terminal, "ulimit -c 0");  // no core files of the signals that leave one
  // The shell shows 128 and the signal's number: the signal ended the program as it would have.
  std::vector<int> signals{SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGABRT, SIGRTMIN + 2};
#if !defined(__SANITIZE_ADDRESS__)
  signals.push_back(SIGSEGV);  // a sanitizer build reports a segmentation fault itself
#endif
  for (int signal : signals) {
    SCOPED_TRACE(strsignal(signal));
    ASSERT_TRUE(clearScreen(terminal));
    ASSERT_TRUE(showHelp(terminal, directory));
    int program = foregroundProgram(terminal);
    ASSERT_NE(program, 0);

    kill(program, signal);
    ASSERT_TRUE(waitForLine(terminal, "[" + std::to_string(128 + signal) + "]"));
    ASSERT_TRUE(waitForLine(terminal, "$"));
    expectTerminalAsBefore(directory);
  }
}

TEST(TerminalHelp, AHungUpTerminalEndsTheWaitEvenWithTheHangUpSignalIgnored) {
  ScratchDirectory directory;
  int program = 0;
  {
    TerminalSession terminal(80, 25);
    // A hang-up sends SIGHUP and SIGCONT; a SIGCONT that comes while a sanitizer build's leak
    // checker holds the program's threads stopped can leave that checker waiting for good. The
    // run that the hang-up ends is kept apart from the leak checker: what is looked at here is
    // that the program ends.
    typeLine(terminal, "(trap '' HUP; ASAN_OPTIONS=detect_leaks=0 exec " + Newfmt + ")");
    ASSERT_TRUE(waitForLine(terminal, HelpLines.back()));
    program = foregroundProgram(terminal);
    ASSERT_NE(program, 0);
    hangUp(terminal);
  }
  // Ended, rather than waiting for a key that never comes, or spinning.
  bool ended = false;
  for (int attempt = 0; attempt < 250 && !ended; ++attempt) {
    std::ifstream status("/proc/" + std::to_string(program) + "/stat");
    std::string pid, name, state;
    ended = !(status >> pid >> name >> state) || state == "Z";
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended);
  // A program that did not end is not left behind: its process group goes, a sanitizer's helper
  // process with it.
  if (pid_t group = getpgid(program); !ended && group > 0) kill(-group, SIGKILL);
}

// Waits until the shell has moved the file into place; false when it never does.
bool waitForFile(const std::string& path) {
  for (int attempt = 0; attempt < 1000 && !fileExists(path); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fileExists(path);
}

TEST(TerminalHelp, StoppedWithCtrlZItGivesTheTerminalBackAndTakesItAgainWhenContinued) {
  TerminalSession terminal(80, 25);
  ScratchDirectory directory;
  ASSERT_TRUE(showHelp(terminal, directory));

  sendKeys(terminal, "C-z");
  typeLine(terminal, "stty -g > saving; mv saving stopped; fg");
  ASSERT_TRUE(waitForFile(directory / "stopped"));
  EXPECT_EQ(readFile(directory / "stopped"), readFile(directory / "before"));

  // Continued, it waits for a key again, without echo, and gives the terminal back after it.
  ASSERT_NE(foregroundProgram(terminal), 0);
  sendKeys(terminal, "y", true);
  ASSERT_TRUE(waitForLine(terminal, "$"));
  EXPECT_EQ(screenLines(terminal), joined({"$"}, blankLines(24)));
  typeLine(terminal, "stty -g > saving; mv saving continued");
  ASSERT_TRUE(waitForFile(directory / "continued"));
  EXPECT_EQ(readFile(directory / "continued"), readFile(directory / "before"));
}

TEST(TerminalHelp, ANarrowTerminalWrapsTheLongLines) {
  TerminalSession terminal(40, 25);
  ScratchDirectory directory;
  typeLine(terminal, newfmtCommand(directory, ""));
  ASSERT_TRUE(waitForLine(terminal, "                (Press any Key)"));

  // A line longer than the width starts at column 1 and wraps after column 40.
  std::vector<std::string> expected;
  for (const std::string& line : HelpLines) {
    for (std::size_t start = 0; start == 0 || start < line.size(); start += 40)
      expected.push_back(line.substr(start, 40));
  }
  ASSERT_EQ(expected.size(), 15u);
  EXPECT_EQ(screenLines(terminal), joined(expected, blankLines(10)));
  sendKeys(terminal, "Enter");
  ASSERT_TRUE(waitForLine(terminal, "[0]"));
  expectTerminalAsBefore(directory);
}

TEST(TerminalConversion, AFailureShowsItsReportOnItsOwnLineBelowTheClearedScreen) {
  TerminalSession terminal(80, 25);
  ScratchDirectory directory;
  // None of these is a help request; each is taken as a data-file name.
  const std::pair<std::string, std::string> runs[] = {
      {" '/? '", "Error 64 at pgm-ctr: 1"}, {" '?\?'", "Error 64 at pgm-ctr: 1"},
      {" /? x", "Error 64 at pgm-ctr: 1"},  {" /a", "Error 53 at pgm-ctr: 1"},
      {" /A", "Error 53 at pgm-ctr: 1"},    {" missing.dat", "Error 53 at pgm-ctr: 1"},
  };
  for (const auto& [words, report] : runs) {
    SCOPED_TRACE("newfmt" + words);
    // A blank screen first, so that nothing of the run before can pass for this one's output.
    ASSERT_TRUE(clearScreen(terminal));
    typeLine(terminal, newfmtCommand(directory, words));
    std::string status = "[";
    status += report.substr(6, 2);
    status += "]";
    ASSERT_TRUE(waitForLine(terminal, status));
    ASSERT_TRUE(waitForLine(terminal, "$"));
    EXPECT_EQ(screenLines(terminal), joined({"", report, status, "$"}, blankLines(21)));
    expectTerminalAsBefore(directory);
  }
}

TEST(TerminalConversion, AReportIsAlsoWrittenToAStandardErrorThatLeadsElsewhere) {
  TerminalSession terminal(80, 25);
  ScratchDirectory directory;
  typeLine(terminal, newfmtCommand(directory, " missing.dat 2>>log"));
  ASSERT_TRUE(waitForLine(terminal, "[53]"));
  EXPECT_EQ(readFile(directory / "log"), "Error 53 at pgm-ctr: 1\n");
  EXPECT_EQ(screenLines(terminal)[1], "Error 53 at pgm-ctr: 1") << "and the terminal shows it as before";

  // A standard error that is the terminal itself gets nothing twice.
  ASSERT_TRUE(clearScreen(terminal));
  typeLine(terminal, newfmtCommand(directory, " missing.dat 2>/dev/tty"));
  ASSERT_TRUE(waitForLine(terminal, "[53]"));
  std::vector<std::string> lines = screenLines(terminal);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error 53 at pgm-ctr: 1"), 1);
}

TEST(TerminalConversion, ASuccessfulConversionLeavesAnEmptyScreen) {
  TerminalSession terminal(80, 25);
  ScratchDirectory directory;
  writeFile(directory / "Marmot.Dat", std::string(176 * 3, 'm'));
  typeLine(terminal, newfmtCommand(directory, " marmot.dat"));
  ASSERT_TRUE(waitForLine(terminal, "[0]"));
  ASSERT_TRUE(waitForLine(terminal, "$"));
  EXPECT_EQ(screenLines(terminal), joined({"[0]", "$"}, blankLines(23)));
  EXPECT_EQ(readFile(directory / "Marmot.Dat").size(), 322u * 3);
}

}  // namespace
