// The file a program reads: a named regular file, or the standard input when the name is "-",
// read front to back in large pieces. Every failure ends the program with status 1 and the
// system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "os_types.h"

struct InputFile {
  OsHandle Handle;
  std::string Name;            // as the user gave it, for the reports
  bool Seekable = false;       // a regular file, whose length is known before it is read
  bool LengthUnknown = false;  // a regular file whose length the system gives as 0 though it has bytes (/proc)
  std::int64_t Start = 0;      // where reading starts: a standard input may have been read in part
  std::int64_t Length = 0;     // when seekable: the bytes from there to the end at the open
  std::int64_t Position = 0;   // the bytes read so far
};

// A named file must be a regular file, found by the walk of its name (os_names.h) and read
// through the handle that the walk opened: no step of the name that another user's directory or
// link leads to a third owner's file, and no directory on the way that is ambiguous. It is opened
// without waiting, so a FIFO with no writer or a device cannot hold the run. The standard input
// ("-") is taken as the caller gives it. A regular file that the system gives a length of 0 but
// that has bytes (the files of /proc) is read as a stream, front to back.
InputFile openInput(const std::string& name);
// Ends the program with status 1 and the reason in words, the system's where it has them, for a
// walk of the name that found no file.
struct WalkedName;
[[noreturn]] void failWalkedName(const std::string& name, const WalkedName& walked);
// Fills the bytes as far as the file goes; fewer than asked for only at its end. A regular file
// that ends before its length at the open is a failure.
std::size_t readInput(InputFile& file, char* bytes, std::size_t count);
// Back to the first byte, for a second look at a seekable file.
void rewindInput(InputFile& file);
// On to the given byte from the start of a seekable file, without reading what comes before.
void skipInput(InputFile& file, std::int64_t bytes);

// The entry of a held directory, which must be a regular file and is not reached through a
// symbolic link; shown under the name given.
struct OsDirectory;
InputFile openInputIn(const OsDirectory& directory, const std::string& entry, const std::string& shownName);
