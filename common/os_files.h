// The Linux file calls under the record files, and the one place where the system's error codes
// become the error numbers of the fatal error report.
#pragma once

#include <cstddef>
#include <cstdint>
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
enum class OsCall { Open, Create, ReadRecord, WriteRecord, Rename, Other };

enum class Access { ReadWrite, WriteOnly, ReadOnly };
enum class HandleKind { Ordinary, Directory, CharacterDevice };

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

OsOpened osOpen(const std::string& path, Access access);
OsOpened osCreate(const std::string& path);
HandleKind osHandleKind(int handle);
bool osSameFile(int handleA, int handleB);
bool osSamePath(const std::string& pathA, const std::string& pathB);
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

// The error number for a code of the system, as the errno table gives it; path is the file the
// call was about (a missing file is told apart from a missing directory by it).
int translatedError(OsError error, OsCall call, const std::string& path);

// Ends the program with the translated error number.
[[noreturn]] void failOs(OsError error, OsCall call, const std::string& path, Location location);
