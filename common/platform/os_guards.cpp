#include "os_guards.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "os_calls.h"

namespace {

// The access control list of a file, as the system stores it: a version word, then entries of a
// tag, the permissions and an id.
constexpr const char* AccessListAttribute = "system.posix_acl_access";
constexpr std::size_t AccessListHeader = 4, AccessListEntry = 8;
constexpr std::uint16_t NamedUserTag = 0x02, OwningGroupTag = 0x04, OtherTag = 0x20;
constexpr std::uint16_t WritePermission = 2;

// A little-endian word of the list.
std::uint16_t wordAt(const std::string& list, std::size_t at) {
  auto low = static_cast<unsigned char>(list[at]), high = static_cast<unsigned char>(list[at + 1]);
  return static_cast<std::uint16_t>(low | high << 8);
}

// The permissions that the list gives the entry of the tag.
std::uint16_t permissionsOf(const std::string& list, std::uint16_t tag) {
  for (std::size_t at = AccessListHeader; at + AccessListEntry <= list.size(); at += AccessListEntry) {
    if (wordAt(list, at) == tag) return wordAt(list, at + 2);
  }
  return 0;
}

// The same list with the permissions of the tag's entry limited to the bits.
std::string withPermissionsLimited(std::string list, std::uint16_t tag, std::uint16_t bits) {
  for (std::size_t at = AccessListHeader; at + AccessListEntry <= list.size(); at += AccessListEntry) {
    if (wordAt(list, at) != tag) continue;
    list[at + 2] = static_cast<char>(wordAt(list, at + 2) & bits);
    list[at + 3] = 0;
  }
  return list;
}

// The file's access control list; nothing when it has none or its file system knows none.
std::optional<std::string> accessListOf(int handle, OsError& error) {
  // Through the handle's system name, which serves a handle that may only be searched too.
  const std::string path = handlePath(handle);
  while (true) {
    ssize_t size = getxattr(path.c_str(), AccessListAttribute, nullptr, 0);
    if (size < 0) {
      if (errno != ENODATA && errno != ENOTSUP) error = lastError();
      return std::nullopt;
    }
    std::string list(static_cast<std::size_t>(size), '\0');
    ssize_t got = getxattr(path.c_str(), AccessListAttribute, list.data(), list.size());
    if (got >= 0) return list.substr(0, static_cast<std::size_t>(got));
    if (errno != ERANGE) {  // grown meanwhile: ask again
      error = lastError();
      return std::nullopt;
    }
  }
}

}  // namespace

OsError osTakeGuards(int handle, int model) {
  struct stat from, own;
  if (fstat(model, &from) != 0 || fstat(handle, &own) != 0) return lastError();
  // The owner first: a change of owner clears set-id bits, and only root may give a file away. A
  // user may give a group that the user is a member of.
  bool groupGiven = own.st_gid == from.st_gid;
  if (geteuid() == 0) {
    if (fchown(handle, from.st_uid, from.st_gid) != 0) return lastError();
    groupGiven = true;
  } else if (!groupGiven) {
    if (fchown(handle, static_cast<uid_t>(-1), from.st_gid) == 0) {
      groupGiven = true;
    } else if (errno != EPERM) {
      return lastError();
    }
  }
  OsError error;
  std::optional<std::string> list = accessListOf(model, error);
  if (error) return error;
  mode_t mode = from.st_mode & 0777;
  // What a member of the data file's group, matched by no named entry, may do: the group bits,
  // which are the mask where the file has a list, limit the list's owning-group entry.
  auto groupClass = static_cast<std::uint16_t>((mode >> 3) & 07u);
  if (list) groupClass &= permissionsOf(*list, OwningGroupTag);
  if (!groupGiven) {
    // The converted file has another group, so the data file's group falls to the other class:
    // that class never gets more than the group had, or a 0604 file whose group was shut out
    // would become readable by that group as "other". The mask alone would not do: it can grant
    // what the owning-group entry denies.
    mode &= ~mode_t{07} | groupClass;
    if (list) *list = withPermissionsLimited(*list, OtherTag, groupClass);
  }
  if (list) {
    // Where the group could not be given, the file's own group gets nothing; named users and
    // groups keep what the list gives them.
    if (!groupGiven) *list = withPermissionsLimited(*list, OwningGroupTag, 0);
    if (fsetxattr(handle, AccessListAttribute, list->data(), list->size(), 0) != 0) {
      if (errno != ENOTSUP) return lastError();
      // No lists here: the group bits say what the owning group may do, and no more.
      mode = (mode & ~mode_t{070}) | mode_t{groupGiven ? groupClass : std::uint16_t{0}} << 3;
    }
  } else {
    // A list inherited from the directory's default would grant what the data file does not.
    if (fremovexattr(handle, AccessListAttribute) != 0 && errno != ENODATA && errno != ENOTSUP) return lastError();
    if (!groupGiven) mode &= ~mode_t{070};
  }
  // With a list the system keeps its owner, mask and other entries as these bits say.
  return done(fchmod(handle, mode));
}

bool osOthersMayWrite(const OsDirectory& directory, OsError& error) {
  struct stat status;
  if (fstat(directory.Handle, &status) != 0) {
    error = lastError();
    return false;
  }
  if ((status.st_mode & S_IWOTH) != 0) return true;
  std::optional<std::string> list = accessListOf(directory.Handle, error);
  if (error || !list) return false;
  // With a list, the group class bits are its mask, which bounds what a named user gets.
  if ((status.st_mode & S_IWGRP) == 0) return false;
  for (std::size_t at = AccessListHeader; at + AccessListEntry <= list->size(); at += AccessListEntry) {
    if (wordAt(*list, at) == NamedUserTag && (wordAt(*list, at + 2) & WritePermission) != 0) return true;
  }
  return false;
}

MadeOwner osMadeOwnerIn(const OsDirectory& directory, OsError& error) {
  MadeOwner owner{false, geteuid(), 0};
  struct stat folder;
  if (fstat(directory.Handle, &folder) != 0) {
    error = lastError();
    return owner;
  }
  if (owner.User == 0 && folder.st_uid != 0) owner = {true, folder.st_uid, folder.st_gid};
  return owner;
}

OsError osGiveMadeOwner(int handle, const MadeOwner& owner) {
  if (!owner.Given) return {};
  return done(fchown(handle, owner.User, owner.Group));
}

OsError osMakeDirectoryFor(const OsDirectory& directory, const std::string& name, const MadeOwner& owner) {
  // The user's umask and the parent's default access list say what the new directory allows.
  if (!owner.Given) return done(mkdirat(directory.Handle, name.c_str(), 0777));
  // Made by the owner's file system identity, so that it is the owner's from its first moment: a
  // change of owner after it is made would go to whatever directory the owner, who may rename
  // anything in the parent, had put under its name by then.
  const uid_t user = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
  const gid_t group = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)));
  setfsgid(owner.Group);
  setfsuid(owner.User);
  OsError error;
  if (static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != owner.User ||
      static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) != owner.Group) {
    error = OsError{EPERM};
  } else {
    error = done(mkdirat(directory.Handle, name.c_str(), 0777));
  }
  setfsuid(user);
  setfsgid(group);
  return error;
}
