// What a name or a handle holds now, asked of the system: the checks that a swap or a replacement
// of the data file makes before and after each change of names. A status call that fails ends the
// run with its own number at the location given, so that only a proven change is reported as one.
#pragma once

#include <optional>
#include <string>

#include "locations.h"
#include "os_directories.h"

// What the name holds now, a link not followed; nothing where it holds nothing.
std::optional<OsFileStatus> statusAt(const OsDirectory& directory, const std::string& name, Location location);
// The status of the open file; name is the file's, for the report.
OsFileStatus statusOf(int handle, const std::string& name, Location location);
// The same file: device and inode agree.
bool sameFile(const OsFileStatus& a, const OsFileStatus& b);
// Whether the name holds that very file.
bool holds(const OsDirectory& directory, const std::string& name, const OsFileStatus& file, Location location);
// Whether the name holds that very file unchanged since it was read: an in-place change counts.
bool holdsVersion(const OsDirectory& directory, const std::string& name, const OsFileStatus& version,
                  Location location);
