// The program's end: the break request, acted on where it is looked at and nowhere else, and
// memory that runs out wherever it is asked for.

#include <signal.h>

#include <gtest/gtest.h>

#include "console.h"
#include "keyboard.h"

namespace {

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
  char name[] = "newfmt";
  char* argv[] = {name, nullptr};
  const ProgramAbout about{"newfmt", ""};
  programStart(1, argv, BreakKey::Default, about);
  Allocated = new char[std::size_t{1} << 62];
}

TEST(NoMemoryDeathTest, AnAllocationThatFailsAnywhereIsError7) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer ends the process itself when an allocation cannot be made";
#endif
  EXPECT_EXIT(startAndAskForTooMuch(), testing::ExitedWithCode(7), "Error 7 at pgm-ctr: 42\n$");
}

}  // namespace
