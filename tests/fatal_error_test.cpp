// The fatal error report and the end it makes, by itself and with an end installed as the console
// installs its own: a failure on the way out never adds a report or changes the status.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "fatal_error.h"

namespace {

TEST(FatalErrorReport, TheLocationIsShownBelowTheInternalNumbersOnly) {
  EXPECT_EQ(fatalErrorReport(53, static_cast<Location>(250)), "Error 53 at pgm-ctr: 250");
  EXPECT_EQ(fatalErrorReport(244, Location::OpenDataFile), "Error 244");
  EXPECT_EQ(fatalErrorReport(242, Location::OpenDataFile), "Error 242");
  EXPECT_EQ(fatalErrorReport(240, Location::OpenDataFile), "Error 240 at pgm-ctr: 1");
}

TEST(FatalErrorDeathTest, WithNoEndInstalledTheReportIsALineOnTheStandardError) {
  EXPECT_EXIT(fatalError(53, Location::OpenDataFile), testing::ExitedWithCode(53), "^Error 53 at pgm-ctr: 1\n$");
}

void say(const std::string& text) { (void)!write(STDERR_FILENO, text.data(), text.size()); }

// Where the installed end meets a second failure: while the report is shown (memory that runs
// out), or while the program ends (a close that the system refuses).
enum class SecondFailure { WhileShowing, WhileEnding };
SecondFailure FailingStep = SecondFailure::WhileShowing;
int EndEntries = 0;

void showBracketed(std::string_view report) {
  say("[" + std::string(report) + "]");
  if (FailingStep == SecondFailure::WhileShowing) fatalError(7, Location::AllocateMemory);
}

void endLikeTheConsole(int status) {
  say("(end " + std::to_string(status) + ")");
  if (FailingStep == SecondFailure::WhileEnding && ++EndEntries == 1) fatalError(51, Location::CloseAtProgramEnd);
  std::exit(status);
}

TEST(FatalErrorDeathTest, AFailureOnTheWayOutShowsNoReportAndKeepsTheFirstNumber) {
  struct Case {
    SecondFailure Step;
    const char* Shown;  // the end is entered again, with the first number, to finish what it does
  };
  const Case cases[] = {
      {SecondFailure::WhileShowing, "^\\[Error 53 at pgm-ctr: 1\\]\\(end 53\\)$"},
      {SecondFailure::WhileEnding, "^\\[Error 53 at pgm-ctr: 1\\]\\(end 53\\)\\(end 53\\)$"},
  };
  for (const Case& c : cases) {
    FailingStep = c.Step;
    EXPECT_EXIT(
        {
          installFatalEnd(FatalEnd{showBracketed, endLikeTheConsole});
          fatalError(53, Location::OpenDataFile);
        },
        testing::ExitedWithCode(53), c.Shown);
  }
}

}  // namespace
