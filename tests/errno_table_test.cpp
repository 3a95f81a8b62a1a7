// The system's error codes and the error numbers they become.

#include <cerrno>

#include <gtest/gtest.h>

#include "os_files.h"
#include "program_run.h"

namespace {

TEST(ErrnoTable, AMissingFileIsToldApartFromAMissingDirectory) {
  ScratchDirectory directory;
  EXPECT_EQ(translatedError(OsError{ENOENT}, OsCall::Open, directory / "absent.dat"), 53);
  EXPECT_EQ(translatedError(OsError{ENOENT}, OsCall::Open, directory / "absent/file.dat"), 76);
  writeFile(directory / "plain", "x");
  EXPECT_EQ(translatedError(OsError{ENOENT}, OsCall::Open, directory / "plain/file.dat"), 76);
}

}  // namespace
