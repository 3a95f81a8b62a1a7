// Whom a name may lead to. A path is walked one entry at a time, and each step from one entry to
// the next is judged by who owns the two: a directory or symbolic link of root's or of the user's
// own may lead anywhere, one of another user's only to what that user owns too. So another user
// can never make a name typed by this one lead to a file of a third owner, root's included.
#pragma once

#include <cstdint>

#include "os_types.h"

// Whether a walk may step out of one entry (a directory or a symbolic link) into the next (the
// directory, link or file that it names), for the user who runs the program.
bool mayStep(const OsFileStatus& from, const OsFileStatus& to, std::uint32_t user);

// Whether a symbolic link in the directory may be followed to the first entry that its target
// names, whether the target is written from the root or from the link's directory: the link must
// be a step the directory may make, its target a step the link may make, and a link in a sticky
// directory that anyone may write is followed only when it is the user's or the directory's
// owner's, as the system itself protects links there.
bool mayFollowLink(const OsFileStatus& directory, const OsFileStatus& link, const OsFileStatus& target,
                   std::uint32_t user);

// Whether the directory's sticky bit lets the user rename or remove the file in it, as the system
// judges it: a sticky directory lets only root, its owner and the file's owner; one that is not
// sticky leaves it to the permission to write the directory, which this does not judge.
bool stickyLetsRename(const OsFileStatus& directory, const OsFileStatus& file, std::uint32_t user);
