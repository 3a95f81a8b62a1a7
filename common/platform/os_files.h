// The Linux calls on one open file, and what the system says of a file: its errors, its status,
// its reads and writes. Beside it, one small file for each other concern of the platform:
// directories and the calls on names in them (os_directories.h), locks (os_locks.h), what
// guards a file (os_guards.h), how a name is found and walked (os_names.h). Each call returns
// what the system said and never ends the program; os_failure.h makes a refusal an error number
// of the fatal error report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The types that the calls answer in, which os_calls.h shares without this header.
#include "os_types.h"

// The system's own words for the error, as its other programs tell it.
std::string osErrorText(OsError error);

// What the program was doing when the system refused: some codes mean one thing while creating
// a file and another while writing a record.
enum class OsCall { Open, Create, ReadRecord, WriteRecord, Rename, Link, Exchange, Lock, Other };

enum class HandleKind { RegularFile, Directory, CharacterDevice, Other };

// The same file, unchanged: device, inode, size and modification time agree.
bool sameFileVersion(const OsFileStatus& a, const OsFileStatus& b);

struct OsCount {
  std::int64_t Bytes = 0;
  OsError Error;
};

// A file of no name that lives in memory, for bytes that must not reach their place until
// they are complete.
OsOpened osCreateMemoryFile();
// Copies the bytes of the file, from its start, to the other handle.
OsError osCopyFile(int from, int to);
HandleKind osHandleKind(int handle);
// What a status call found: a name that holds nothing is no error, and has no status.
struct OsStatus {
  std::optional<OsFileStatus> Found;
  OsError Error;
};
OsStatus osStatusOf(int handle);
OsCount osFileSize(int handle);
// A read that a signal interrupts before it has read anything is made again.
OsCount osReadAt(int handle, char* bytes, std::size_t count, std::uint64_t offset);
// Reads from where the handle stands, and moves it on by the bytes read; 0 at the end.
OsCount osRead(int handle, char* bytes, std::size_t count);
// Where the handle stands, in bytes from the file's start; and a move of it there.
OsCount osPosition(int handle);
OsError osSeek(int handle, std::uint64_t offset);
// Reads of a handle opened without waiting (os_directories.h, os_names.h) wait for bytes again,
// as a stream's reads must.
OsError osWaitingReads(int handle);
OsCount osWriteAt(int handle, const char* bytes, std::size_t count, std::uint64_t offset);
// Writes all of the bytes, however many calls it takes; a write that takes nothing is an error.
OsError osWriteAll(int handle, std::string_view bytes);
OsError osTruncate(int handle, std::int64_t length);
// Flushes the open file to the disk; a flush that a signal interrupts is made again.
OsError osFlush(int handle);
// Starts the writing to the disk of the file's bytes in the range, without waiting for it: a
// later flush then has less to wait for. It promises nothing; only the flush says what lasts.
OsError osStartFlush(int handle, std::int64_t offset, std::int64_t length);
// Flushes every file of the file system that holds the open file: one call for many files.
OsError osFlushFileSystem(int handle);
// Closes the handle and says whether the system refused: the way to close a handle that wrote.
OsError osClose(OsHandle handle);
// A further handle of the same open file, above the standard streams, for a holder that closes it.
OsOpened osDuplicate(int handle);
std::string osDirectoryOf(const std::string& path);
// The absolute name that the system gives the open file now, for a record of which file it is.
std::string osNameOfOpenFile(int handle, OsError& error);
// Whether the handle leads to a terminal, which a person reads.
bool osIsTerminal(int handle);
// The handles of the standard input and output.
inline constexpr int StandardInput = 0;
inline constexpr int StandardOutput = 1;
// The user whose permissions the process has.
std::uint32_t osEffectiveUser();
// Fills the bytes from the system's random source, which no other process can foresee.
OsError osRandomBytes(char* bytes, std::size_t count);

// Opens /dev/null on whichever of the standard streams (descriptors 0 to 2) is closed, so that no
// file of the program's own ever gets one of them and a screen line cannot land in it.
void osOpenClosedStandardStreams();
