// The Linux file calls under the record files, and the one place where the system's error codes
// become the error numbers of the fatal error report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "locations.h"

// An error code of the operating system; 0 is no error.
struct OsError {
  int Code = 0;
  explicit operator bool() const { return Code != 0; }
};

// What the program was doing when the system refused: some codes mean one thing while creating
// a file and another while writing a record.
enum class OsCall { Open, Create, ReadRecord, WriteRecord, Rename, Link, Exchange, Lock, Other };

enum class Access { ReadWrite, WriteOnly, ReadOnly };
// Whether an open may follow a symbolic link at the name's last component.
enum class Follow { Links, NoLinks };
enum class HandleKind { RegularFile, Directory, CharacterDevice, Other };
// What a name itself is: a symbolic link is not followed.
enum class NameKind { Missing, RegularFile, SymbolicLink, Other };

// What the system knows of a file: which file it is, which version of it, and whose.
struct OsFileStatus {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  std::int64_t ModifiedSeconds = 0;
  std::int64_t ModifiedNanoseconds = 0;
  std::uint32_t Owner = 0;
  std::uint32_t Group = 0;
  std::uint32_t Mode = 0;  // the permission bits, set-id and sticky bits included
};

// The same file, unchanged: device, inode, size and modification time agree.
bool sameFileVersion(const OsFileStatus& a, const OsFileStatus& b);

struct OsOpened {
  int Handle = -1;
  OsError Error;
};

struct OsCount {
  std::int64_t Bytes = 0;
  OsError Error;
};

// The path of the file a name stands for. Each component that does not exist with exactly its
// spelling matches an existing entry of its directory that equals it when ASCII letters are
// compared without case, the first such entry in byte order; a component that matches nothing
// stays as spelled, so a file that is created gets the name as spelled.
std::string resolveName(std::string_view name);
bool equalIgnoringCase(std::string_view a, std::string_view b);

// Opens never block (a FIFO or a lease cannot hang the run) and never make a terminal the
// controlling one; handles are closed on exec.
OsOpened osOpen(const std::string& path, Access access, Follow follow);
// Creates a new file for reading and writing; fails when the name exists, as a link too.
OsOpened osCreate(const std::string& path, std::uint32_t mode);
HandleKind osHandleKind(int handle);
OsFileStatus osStatusOf(int handle);
// The status of the file the path leads to, links followed; nothing when it leads nowhere.
std::optional<OsFileStatus> osStatusAt(const std::string& path);
NameKind osNameKind(const std::string& path);
bool osSamePath(const std::string& pathA, const std::string& pathB);
// Whether the process may write the file, by its effective user and groups.
bool osMayWrite(const std::string& path);
OsCount osFileSize(int handle);
OsCount osReadAt(int handle, char* bytes, std::size_t count, std::uint64_t offset);
OsCount osWriteAt(int handle, const char* bytes, std::size_t count, std::uint64_t offset);
OsError osTruncate(int handle, std::int64_t length);
OsError osFlush(int handle);
OsError osClose(int handle);
OsError osFlushDirectory(const std::string& path);
std::string osDirectoryOf(const std::string& path);

// Whether a path names something, and whether that is a file rather than a directory.
bool osExists(const std::string& path);
bool osIsFile(const std::string& path);

// Gives the file a new name, never replacing a file that has that name already.
OsError osRenameNoReplace(const std::string& oldPath, const std::string& newPath);
// Gives the file a second name; an existing one is refused.
OsError osLink(const std::string& oldPath, const std::string& newPath);
// Trades the files of two existing names in one step.
OsError osExchange(const std::string& pathA, const std::string& pathB);
// Moves the file to the new name, replacing what stood there.
OsError osRenameReplacing(const std::string& oldPath, const std::string& newPath);
OsError osRemoveName(const std::string& path);
// Whether the error says that the file system does not do that call at all.
bool osCallUnsupported(OsError error, OsCall call);

// The path that a chain of symbolic links at the last component ends in; the path itself when
// it is no link. A relative link is taken from the directory of the link.
std::string osFinalTarget(const std::string& path);
// Whether the directory of the path holds another entry whose name equals the path's last
// component when ASCII letters are compared without case.
bool osHasCaseTwin(const std::string& path);

// An exclusive advisory lock on the open file, taken without waiting and held until the process
// ends, whatever handles are closed before.
OsError osHoldLock(int handle);
// The same on a directory; a directory that may be searched but not read is not locked.
OsError osHoldDirectoryLock(const std::string& path);
// Gives the file the owner and group (when the process may) and then the permission bits of
// another file's status; set-id and sticky bits are never given.
OsError osTakeOwnerAndMode(int handle, const OsFileStatus& from);

// Opens /dev/null on whichever of the standard streams (descriptors 0 to 2) is closed, so that no
// file of the program's own ever gets one of them and a screen line cannot land in it.
void osOpenClosedStandardStreams();

// The error number for a code of the system, as the errno table gives it; path is the file the
// call was about (a missing file is told apart from a missing directory by it).
int translatedError(OsError error, OsCall call, const std::string& path);

// Ends the program with the translated error number.
[[noreturn]] void failOs(OsError error, OsCall call, const std::string& path, Location location);
