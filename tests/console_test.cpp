// The program's end: the break request, acted on where it is looked at and nowhere else.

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

}  // namespace
