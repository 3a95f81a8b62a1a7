// What guards a file: its owner, group, permission bits and access control list.
#pragma once

#include <cstdint>
#include <string>

#include "os_directories.h"
#include "os_files.h"

// Gives the file what guards another: the owner (as root) and the group where the process may
// give it, else no access for the file's group and no more for others than that group had; the
// permission bits, without set-id or sticky bits; and the other file's access control list, or
// none where it has none.
OsError osTakeGuards(int handle, int model);

// Whether anyone may write in the directory, and so remove any name there where it is not sticky:
// its other class, or a user that its access list names. Its group, by its bits or by its list,
// is left to the group that its owner chose: a user's private group is as private as the user.
bool osOthersMayWrite(const OsDirectory& directory, OsError& error);

// Whose a file or directory is that the process makes in a directory. Root, making it in a
// directory of another user's, makes it for that user: the directory's owner and group, so that
// what is made in a user's directory stays the user's, and root's next run finds no third owner's
// file there. Any other process, and root in a directory of root's, makes its own.
struct MadeOwner {
  bool Given = false;      // whether the owner and group below are given
  std::uint32_t User = 0;  // whose the made files are: the owner given, or the process's user
  std::uint32_t Group = 0;
};
MadeOwner osMadeOwnerIn(const OsDirectory& directory, OsError& error);
// Gives the file just made, open in the handle, the owner and group where they are given; first,
// before anything is written into it.
OsError osGiveMadeOwner(int handle, const MadeOwner& owner);
// Makes a directory of the name, with the permissions that new directories get there, as the
// owner's from the start where the owner is given.
OsError osMakeDirectoryFor(const OsDirectory& directory, const std::string& name, const MadeOwner& owner);
