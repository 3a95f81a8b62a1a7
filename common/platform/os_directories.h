// Directories held open, and the calls on names in them: opening, creating, looking, linking,
// exchanging, renaming and removing, each relative to a held directory so that a directory
// replaced by a link meanwhile redirects nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os_files.h"

// A directory held open for the calls that take names relative to it. One that its user may
// search but not read cannot be listed, locked or flushed.
struct OsDirectory {
  OsHandle Handle;
  bool Readable = false;
};
// A second handle of the same directory, for a holder of its own.
OsDirectory osDirectoryAgain(const OsDirectory& directory, OsError& error);
// The current directory, which no name finds: whatever "." names when the run starts.
OsDirectory osOpenCurrentDirectory(OsError& error);
// Opens a name in a held directory; the name is one entry of it, never a path. Opens never block
// (a FIFO or a lease cannot hang the run) and never make a terminal the controlling one; handles
// are closed on exec.
OsOpened osOpenIn(const OsDirectory& directory, const std::string& name, Access access, Follow follow);
// Creates a new file for reading and writing; fails when the name exists, as a link too.
OsOpened osCreateIn(const OsDirectory& directory, const std::string& name, std::uint32_t mode);
// Creates the file as osCreateIn does, and gives its status. Until osKeepAtSignals, a SIGTERM,
// SIGINT or SIGHUP that ends the program first removes the name while it still holds this very
// file (its device and inode), then ends the program by the signal's default action, so that the
// exit status still tells the signal; a signal that was ignored stays ignored. The signals wait
// while the file is made, so none comes between its making and the removal's knowing of it. One
// such file at a time; the directory's handle must stay open until osKeepAtSignals.
OsOpened osCreateRemovedAtSignalsIn(const OsDirectory& directory, const std::string& name, std::uint32_t mode,
                                    OsFileStatus& status);
void osKeepAtSignals();
// Creates a file of no name in the directory, for reading and writing, with the permissions that
// the user's new files get there; osLinkOpenFile names it. A file system that makes no such file
// refuses with a code that osCallUnsupported(error, OsCall::Create) knows.
OsOpened osCreateUnnamedIn(const OsDirectory& directory);
// What the name holds now.
OsStatus osStatusIn(const OsDirectory& directory, const std::string& name, Follow follow);
// Whether the name holds that very file (its device and inode), a link not followed. A status
// call that fails is no answer either way: Error says why, and Holds is false.
struct OsHolding {
  bool Holds = false;
  OsError Error;
};
OsHolding osNameHolds(const OsDirectory& directory, const std::string& name, const OsFileStatus& file);
// Whether the two are one directory; a status call that fails says why.
bool osSameDirectory(const OsDirectory& a, const OsDirectory& b, OsError& error);
// Whether the process may rename or remove the name in the directory: the directory may be
// written, and a sticky one is the user's or holds a file of the user's. The refusal the call
// would meet, or no error.
OsError osMayRenameIn(const OsDirectory& directory, const std::string& name);

// Gives the open file, the very one the handle holds, a further name; an existing name is refused.
OsError osLinkOpenFile(int handle, const OsDirectory& directory, const std::string& name);
// Whether a refused link is the system's protection of a file that its user neither owns nor may
// write, rather than a file system without hard links.
// A look that fails for another reason than a refused access says why.
bool osLinkProtected(int handle, OsError& error);
// Trades the files of two existing names in one step.
OsError osExchange(const OsDirectory& directoryA, const std::string& nameA, const OsDirectory& directoryB,
                   const std::string& nameB);
// Gives the file a new name, never replacing a file that has that name already.
OsError osRenameNoReplace(const OsDirectory& fromDirectory, const std::string& from, const OsDirectory& toDirectory,
                          const std::string& to);
OsError osRemoveName(const OsDirectory& directory, const std::string& name);
// Gives the file the name, in one step, replacing whatever file the name had: a symbolic link
// there is replaced, never followed.
OsError osReplaceName(const OsDirectory& directory, const std::string& from, const std::string& to);
// The names in the directory as they are now, "." and ".." left out. (In os_names.cpp, whose one
// loop reads the names of a directory for the case rule too.)
std::vector<std::string> osNamesIn(const OsDirectory& directory, OsError& error);
// Whether the error says that a name that was to be made exists already.
bool osNameTaken(OsError error);
// Whether the error of a call on a name in a held directory says that the name holds nothing.
bool osNameMissing(OsError error);
// Whether the error says that the file system does not do that call at all.
bool osCallUnsupported(OsError error, OsCall call);
