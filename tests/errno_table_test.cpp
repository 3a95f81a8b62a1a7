// The system's error codes and the error numbers they become.

#include <cerrno>

#include <gtest/gtest.h>

#include "os_files.h"
#include "program_run.h"

namespace {

struct Translation {
  int Code;
  OsCall Call;
  int Number;
};

// The table as users read it in the README; written here again so that a change to the code's
// table shows.
constexpr Translation Translations[] = {
    {ENOTDIR, OsCall::Open, 76},       {ELOOP, OsCall::Open, 76},         {EACCES, OsCall::Open, 75},
    {EPERM, OsCall::Rename, 75},       {EISDIR, OsCall::Open, 75},        {ENOSPC, OsCall::Create, 75},
    {EDQUOT, OsCall::Create, 75},      {EMFILE, OsCall::Open, 67},        {ENFILE, OsCall::Create, 67},
    {ENOMEM, OsCall::Open, 7},         {EXDEV, OsCall::Rename, 74},       {EROFS, OsCall::Create, 70},
    {ENXIO, OsCall::Open, 68},         {ENODEV, OsCall::Open, 68},        {EIO, OsCall::ReadRecord, 57},
    {EBUSY, OsCall::Rename, 70},       {ETXTBSY, OsCall::Open, 70},       {EBADF, OsCall::Other, 51},
    {ENOSPC, OsCall::WriteRecord, 61}, {EDQUOT, OsCall::WriteRecord, 61}, {EFBIG, OsCall::WriteRecord, 61},
    {EBADF, OsCall::WriteRecord, 75},  {EBADF, OsCall::ReadRecord, 75},   {ENOSPC, OsCall::Rename, 75},
    {EEXIST, OsCall::Create, 75},      {EINVAL, OsCall::Other, 75},       {ESPIPE, OsCall::Other, 75},
    {EWOULDBLOCK, OsCall::Lock, 70},   {EWOULDBLOCK, OsCall::Open, 75},
};

TEST(ErrnoTable, TranslatesEveryCodeAsTheTableSays) {
  for (const Translation& row : Translations) {
    EXPECT_EQ(translatedError(OsError{row.Code}, row.Call, "file"), row.Number) << "errno " << row.Code;
  }
}

TEST(ErrnoTable, AMissingFileIsToldApartFromAMissingDirectory) {
  ScratchDirectory directory;
  EXPECT_EQ(translatedError(OsError{ENOENT}, OsCall::Open, directory / "absent.dat"), 53);
  EXPECT_EQ(translatedError(OsError{ENOENT}, OsCall::Open, directory / "absent/file.dat"), 76);
  writeFile(directory / "plain", "x");
  EXPECT_EQ(translatedError(OsError{ENOENT}, OsCall::Open, directory / "plain/file.dat"), 76);
}

}  // namespace
