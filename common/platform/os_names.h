// How a name is found: the case rule of every name, the listings it looks at, and the walk of a
// name on handles, the one way that every program finds the files and directories it opens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os_directories.h"

// The case rule of file names: ASCII letters without case (equalIgnoringAsciiCase), every other
// byte as it is.
bool equalIgnoringCase(std::string_view a, std::string_view b);

// The entry of the directory that is the name, or else equals it when ASCII letters are compared
// without case (the first such entry in byte order); the name itself when none does, or when the
// directory may be searched but not read. A look or a listing that fails for any other reason
// sets the error. A run lists each directory at most once for all its case checks; before that,
// a name of few letters in a large directory is found by probing its spellings (caseWayFor).
std::string osEntryLike(const OsDirectory& directory, const std::string& name, OsError& error);

// The two ways in which the case rule finds the entries like a name in a directory, which give
// the same entries: a look at each spelling of the name's ASCII letters, or the directory's
// listing. Where two spellings lead to the same file, probing leaves the answer to the listing.
enum class CaseWay { Probe, List };
// The cheaper way for the name in a directory of that size (its st_size): probing where the
// name has few ASCII letters and the directory is large.
CaseWay caseWayFor(std::string_view name, std::int64_t directorySize);
// The entries of the directory that equal the name when ASCII letters are compared without case,
// in byte order, found the way given, and nothing kept for later looks. A directory that may be
// searched but not read has none; a look or a listing that fails for any other reason sets the
// error.
std::vector<std::string> osEntriesLike(const OsDirectory& directory, std::string_view name, CaseWay way,
                                       OsError& error);

// How the walk of a name ended.
enum class WalkEnd {
  Found,               // a regular file, open for reading
  Missing,             // the last entry that the name leads to does not exist
  MissingOnTheWay,     // a directory on the way does not exist, or is a file
  NotAFile,            // a directory, FIFO, socket or device
  UnsafeStep,          // a step out of another user's directory or link into a third owner's entry
  LinkElsewhere,       // a symbolic link whose target leads elsewhere than the system resolves it
  AmbiguousOnTheWay,   // a directory on the way has the exact spelling and a twin in another case
  ChangedWhileOpened,  // the entry held another file when it was opened than when it was found
  Refused,             // a call of the walk failed: Error says how
};

// Where a walk ended, and what it proved. The walk follows the name one component at a time on
// handles, following symbolic links itself (at most 40), so that no step is taken that another
// user could redirect and each step is judged by the ownership rule; the case rule applies to
// each component, in each directory that the walk passes. A link is followed only where its
// target leads the walk to the file (and mount) that the system's own resolution of the link
// gives: the special links of /proc, a process's root or current directory or an open file, may
// lead elsewhere than their text says.
struct WalkedName {
  WalkEnd End = WalkEnd::Refused;
  OsError Error;
  // For Found: the directory that holds the file under Entry, the file without access (its
  // identity, which stays whatever the name holds later), the file opened for reading, and its
  // status when it was opened.
  OsDirectory Directory;
  std::string Entry;
  OsHandle Pinned;
  OsHandle Opened;
  OsFileStatus Status;
  // The last component, wherever it was looked up (in the directory where it was typed, or where
  // a link led), has a twin there that differs from it in case only.
  bool CaseTwin = false;
  // The last entry is the target of a symbolic link that the name ends in.
  bool FromLink = false;
};

WalkedName osWalkName(std::string_view name);
// The same walk to a directory. Found holds it in Directory (and its status); Missing holds the
// directory where the last entry would be in Directory and the entry's name in Entry.
WalkedName osWalkDirectoryName(std::string_view name);
