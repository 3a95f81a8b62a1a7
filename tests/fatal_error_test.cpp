// The fatal error report and the end it makes where no console has installed its own.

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

}  // namespace
