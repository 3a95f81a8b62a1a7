// The system's error codes and the error numbers they become.

#include <cerrno>

#include <gtest/gtest.h>

#include "os_failure.h"
#include "program_run.h"

namespace {

TEST(ErrnoTable, AMissingFileIsToldApartFromAMissingDirectory) {
  ScratchDirectory directory;
  EXPECT_EQ(translatedError(OsError{ENOENT}, OsCall::Open, directory / "absent.dat"), 53);
  EXPECT_EQ(translatedError(OsError{ENOENT}, OsCall::Open, directory / "absent/file.dat"), 76);
  writeFile(directory / "plain", "x");
  EXPECT_EQ(translatedError(OsError{ENOENT}, OsCall::Open, directory / "plain/file.dat"), 76);
}

// How the table is looked up, each rule shown by one code: a row that names a call applies at that
// call only, the first row that fits decides, and a code that no row lists is access denied.
TEST(ErrnoTable, ARowForOneCallAppliesThereOnlyAndAnUnlistedCodeIsAccessDenied) {
  EXPECT_EQ(translatedError(OsError{EEXIST}, OsCall::Rename, "file"), 58);
  EXPECT_EQ(translatedError(OsError{EEXIST}, OsCall::Create, "file"), 75) << "no row for a creation";
  EXPECT_EQ(translatedError(OsError{EBADF}, OsCall::ReadRecord, "file"), 75);
  EXPECT_EQ(translatedError(OsError{EBADF}, OsCall::Other, "file"), 51) << "the row for any call";
  EXPECT_EQ(translatedError(OsError{EOVERFLOW}, OsCall::Open, "file"), 75);
}

}  // namespace
