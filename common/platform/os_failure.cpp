#include "os_failure.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "error_numbers.h"
#include "fatal_error.h"

namespace {

// The errno table: which error number each code of the system stands for. A row that names a
// call applies to that call only; the first row that fits decides.
struct ErrnoRow {
  int Code;
  std::optional<OsCall> Call;
  int Number;
};

constexpr ErrnoRow ErrnoTable[] = {
    {ENOENT, {}, ErrorNumber::FileNotFound},  // or path not found, see translatedError
    {ENOTDIR, {}, ErrorNumber::PathNotFound},
    {ELOOP, {}, ErrorNumber::PathNotFound},
    {EACCES, {}, ErrorNumber::AccessDenied},
    {EPERM, {}, ErrorNumber::AccessDenied},
    {EISDIR, {}, ErrorNumber::AccessDenied},
    // A full disk or quota is a full disk at every call: creating, linking, renaming, writing.
    {ENOSPC, {}, ErrorNumber::DiskFull},
    {EDQUOT, {}, ErrorNumber::DiskFull},
    {EFBIG, OsCall::WriteRecord, ErrorNumber::DiskFull},
    // A name that is taken, at a call that gives a name.
    {EEXIST, OsCall::Rename, ErrorNumber::FileExists},
    {EEXIST, OsCall::Link, ErrorNumber::FileExists},
    {EEXIST, OsCall::Exchange, ErrorNumber::FileExists},
    {ENOTEMPTY, OsCall::Rename, ErrorNumber::FileExists},
    {ENOTEMPTY, OsCall::Exchange, ErrorNumber::FileExists},
    // Record files keep their handles valid, so a refused handle is one opened without the
    // access the call needs: a read of a write-only file, a write of a read-only one.
    {EBADF, OsCall::ReadRecord, ErrorNumber::AccessDenied},
    {EBADF, OsCall::WriteRecord, ErrorNumber::AccessDenied},
    // A lock that another run holds is a sharing violation.
    {EWOULDBLOCK, OsCall::Lock, ErrorNumber::WriteProtected},
    {EMFILE, {}, ErrorNumber::TooManyFiles},
    {ENFILE, {}, ErrorNumber::TooManyFiles},
    {ENOMEM, {}, ErrorNumber::NoMemory},
    {EXDEV, {}, ErrorNumber::OtherDevice},
    {EROFS, {}, ErrorNumber::WriteProtected},
    {ENXIO, {}, ErrorNumber::UnknownUnit},
    {ENODEV, {}, ErrorNumber::UnknownUnit},
    {EIO, {}, ErrorNumber::GeneralFailure},
    {EBUSY, {}, ErrorNumber::WriteProtected},
    {ETXTBSY, {}, ErrorNumber::WriteProtected},
    {EBADF, {}, ErrorNumber::BadHandle},
};

bool isDirectory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

int translatedError(OsError error, OsCall call, const std::string& path) {
  for (const ErrnoRow& row : ErrnoTable) {
    if (row.Code != error.Code || (row.Call && *row.Call != call)) continue;
    if (row.Number == ErrorNumber::FileNotFound && !isDirectory(osDirectoryOf(path))) {
      return ErrorNumber::PathNotFound;
    }
    return row.Number;
  }
  return ErrorNumber::AccessDenied;
}

void failOs(OsError error, OsCall call, const std::string& path, Location location) {
  fatalError(translatedError(error, call, path), location);
}
