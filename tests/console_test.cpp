// The program's end: the break request, acted on where it is looked at and nowhere else, memory
// that runs out wherever it is asked for, the fatal error report on the screen, and files whose
// close fails as the program ends.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console.h"
#include "keyboard.h"
#include "program_run.h"
#include "record_file.h"

namespace {

// The program's start as newfmt makes it, in a session of its own: without a terminal the screen
// is the standard error, which the death test reads, wherever the test itself runs.
void startConsole() {
  setsid();
  char name[] = "newfmt";
  char* argv[] = {name, nullptr};
  const ProgramAbout about{"newfmt", ""};
  programStart(1, argv, BreakKey::Default, about);
}

TEST(BreakRequestDeathTest, APrintedTextActsOnItAndTheProgramEndsAsNormally) {
  EXPECT_EXIT(
      {
        catchBreakKey();
        printText("shown");
        raise(SIGINT);
        printLineEnd();  // a line end alone does not look at the request
        printText("never");
        fatalError(53, Location::OpenDataFile);
      },
      testing::ExitedWithCode(0), "^shown\n$");
}

// Kept where the compiler must make the allocation.
char* volatile Allocated = nullptr;

void startAndAskForTooMuch() {
  startConsole();
  Allocated = new char[std::size_t{1} << 62];
}

TEST(NoMemoryDeathTest, AnAllocationThatFailsAnywhereIsError7) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer ends the process itself when an allocation cannot be made";
#endif
  EXPECT_EXIT(startAndAskForTooMuch(), testing::ExitedWithCode(7), "Error 7 at pgm-ctr: 42\n$");
}

TEST(FatalErrorDeathTest, TheReportStartsOnANewLineAndEndsTheProgramWithItsNumber) {
  EXPECT_EXIT(
      {
        startConsole();
        printText("a line");
        printLineEnd();
        fatalError(53, Location::OpenDataFile);
      },
      testing::ExitedWithCode(53), "^a line\n\nError 53 at pgm-ctr: 1\n$");
  EXPECT_EXIT(
      {
        startConsole();
        printText("text");
        fatalError(61, Location::WriteNewRecord);
      },
      testing::ExitedWithCode(61), "^text\nError 61 at pgm-ctr: 11\n$");
}

// Opens the record files and closes their handles behind their backs, so that the system refuses
// each of their closes at the program's end (error 51).
void openFilesThatCannotClose(const ScratchDirectory& directory, int count) {
  for (std::int16_t number = 1; number <= count; ++number) {
    std::string path = directory / ("file" + std::to_string(number));
    openRecordFile(number, path, 10, Location::OpenDataFile);
    close(descriptorOf(path));
  }
}

TEST(ProgramEndDeathTest, ARefusedCloseIsTheErrorOfANormalEndButNeverFollowsAnother) {
  ScratchDirectory directory;
  EXPECT_EXIT(
      {
        startConsole();
        openFilesThatCannotClose(directory, 1);
        programEnd();
      },
      testing::ExitedWithCode(51), "^\nError 51 at pgm-ctr: 41\n$");
  // Every close is refused, and the first error alone is reported and is the status.
  EXPECT_EXIT(
      {
        startConsole();
        openFilesThatCannotClose(directory, 3);
        fatalError(53, Location::OpenDataFile);
      },
      testing::ExitedWithCode(53), "^\nError 53 at pgm-ctr: 1\n$");
}

}  // namespace
