/*
 * Asks the system afresh on each call and hands a failed call to failOs before its result is used.
 * An empty status or a false is therefore a finding about the name, not a failed look.
 */
#include "name_checks.h"

#include "os_failure.h"

std::optional<OsFileStatus> statusAt(const OsDirectory& directory, const std::string& name, Location location) {
  OsStatus status = osStatusIn(directory, name, Follow::NoLinks);
  if (status.Error) failOs(status.Error, OsCall::Other, name, location);
  return status.Found;
}

OsFileStatus statusOf(int handle, const std::string& name, Location location) {
  OsStatus status = osStatusOf(handle);
  if (status.Error) failOs(status.Error, OsCall::Other, name, location);
  // Relies on osStatusOf filling Found whenever it reports no error.
  return *status.Found;
}

bool sameFile(const OsFileStatus& a, const OsFileStatus& b) { return a.Device == b.Device && a.Inode == b.Inode; }

bool holds(const OsDirectory& directory, const std::string& name, const OsFileStatus& file, Location location) {
  OsHolding held = osNameHolds(directory, name, file);
  if (held.Error) failOs(held.Error, OsCall::Other, name, location);
  return held.Holds;
}

bool holdsVersion(const OsDirectory& directory, const std::string& name, const OsFileStatus& version,
                  Location location) {
  std::optional<OsFileStatus> found = statusAt(directory, name, location);
  // A name that holds nothing gives false, just as a changed file does.
  return found && sameFileVersion(*found, version);
}
