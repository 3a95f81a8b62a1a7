#include "os_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

#include "os_calls.h"
#include "path_rule.h"
#include "text_helpers.h"

namespace {

// The names of a directory as the run first listed it, one after another, each ended by a zero
// byte. A directory of many entries is listed once however many names are looked up in it; one
// that may be searched but not read has none to show. The listing holds a handle of its
// directory, so that no other directory can get the same device and inode while the listing is
// kept. A listing that failed says why, and is not kept.
struct Listing {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  int Held = -1;
  std::string Names;
  OsError Error;
};

// A deque keeps every listing in place as more are added, so that a listing handed out stays.
std::deque<Listing> Listings;

OsError readNames(int directory, std::string& names) {
  int reading = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Only a directory that may not be read is one of no names; any other failure is told.
  if (reading < 0) return errno == EACCES ? OsError{} : lastError();
  DIR* entries = fdopendir(reading);
  if (entries == nullptr) {
    OsError error = lastError();
    close(reading);
    return error;
  }
  OsError error;
  while (true) {
    errno = 0;
    const dirent* entry = readdir(entries);
    if (entry == nullptr) {
      if (errno != 0) error = lastError();
      break;
    }
    names.append(entry->d_name).push_back('\0');
  }
  closedir(entries);
  return error;
}

const Listing& listingOf(int directory) {
  // Without a handle to hold, or when it failed, the listing serves this one look only.
  static Listing Unkept;
  struct stat status;
  if (fstat(directory, &status) != 0) {
    Unkept = Listing{};
    Unkept.Error = lastError();
    return Unkept;
  }
  for (const Listing& listing : Listings) {
    if (listing.Device == status.st_dev && listing.Inode == status.st_ino) return listing;
  }
  Listing listing{static_cast<std::uint64_t>(status.st_dev),
                  static_cast<std::uint64_t>(status.st_ino),
                  fcntl(directory, F_DUPFD_CLOEXEC, 0),
                  {},
                  {}};
  listing.Error = readNames(directory, listing.Names);
  if (listing.Held < 0 || listing.Error) {
    if (listing.Held >= 0) close(listing.Held);
    listing.Held = -1;
    Unkept = std::move(listing);
    return Unkept;
  }
  Listings.push_back(std::move(listing));
  return Listings.back();
}

// The entries of the directory whose names equal the name when ASCII letters are compared
// without case, in byte order; a listing that failed gives none and says why.
std::vector<std::string> entriesLike(int directory, std::string_view name, OsError& error) {
  std::vector<std::string> alike;
  const Listing& listing = listingOf(directory);
  if (listing.Error) {
    error = listing.Error;
    return alike;
  }
  std::string_view names = listing.Names;
  for (std::size_t start = 0; start < names.size();) {
    std::size_t end = names.find('\0', start);
    std::string_view entry = names.substr(start, end - start);
    if (equalIgnoringCase(entry, name)) alike.emplace_back(entry);
    start = end + 1;
  }
  std::sort(alike.begin(), alike.end());
  return alike;
}

// Whether the directory has an entry of exactly the name; a look that fails for any reason but a
// missing entry says why.
bool entryExists(int directory, const std::string& name, OsError& error) {
  struct stat status;
  if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno != ENOENT) error = lastError();
  return false;
}

std::deque<std::string> componentsOf(std::string_view name) {
  std::deque<std::string> components;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = std::min(name.find('/', start), name.size());
    if (end > start) components.emplace_back(name.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

// Which file a name or a handle holds, and through which mount: one directory seen through another
// mount namespace's mounts (a process's root in /proc) is the same inode, but leads elsewhere.
struct Identity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Mount = 0;
  bool MountKnown = false;
  bool Exists = false;
};

bool sameIdentity(const Identity& a, const Identity& b) {
  if (!a.Exists || !b.Exists) return a.Exists == b.Exists;
  return a.Device == b.Device && a.Inode == b.Inode && (!a.MountKnown || !b.MountKnown || a.Mount == b.Mount);
}

// What the entry of the directory holds (the handle itself for an empty entry), following a
// link as the system itself resolves it when asked. A name that leads to nothing is no error.
Identity identityOf(int directory, const char* entry, bool followLink, OsError& error) {
  struct statx status;
  int flags = (*entry == '\0' ? AT_EMPTY_PATH : 0) | (followLink ? 0 : AT_SYMLINK_NOFOLLOW);
  Identity identity;
  if (statx(directory, entry, flags, STATX_INO | STATX_MNT_ID, &status) != 0) {
    if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) error = lastError();
    return identity;
  }
  identity.Exists = true;
  identity.Device = makedev(status.stx_dev_major, status.stx_dev_minor);
  identity.Inode = status.stx_ino;
  identity.MountKnown = (status.stx_mask & STATX_MNT_ID) != 0;
  identity.Mount = status.stx_mnt_id;
  return identity;
}

// One component of a name still to walk, or the end of a symbolic link's target: there the walk
// must stand where the system's own resolution of that link leads.
struct Step {
  std::string Name;
  bool EndOfLink = false;
  Identity Resolved;  // for the end of a link
};

std::deque<Step> stepsOf(std::string_view name) {
  std::deque<Step> steps;
  for (std::string& component : componentsOf(name))
    steps.push_back(Step{.Name = std::move(component), .EndOfLink = false, .Resolved = {}});
  return steps;
}

bool namesLeft(const std::deque<Step>& steps) {
  return std::any_of(steps.begin(), steps.end(), [](const Step& step) { return !step.EndOfLink; });
}

// Whether every link whose target ends where the walk ended led there as the system resolves
// it: the ends of links still waiting at the front of the steps. The walk ended at what the
// handle holds, or at nothing.
bool linksLedHere(std::deque<Step>& steps, int handle, OsError& error) {
  Identity here;
  if (handle >= 0) here = identityOf(handle, "", false, error);
  while (!steps.empty() && steps.front().EndOfLink) {
    if (error || !sameIdentity(steps.front().Resolved, here)) return false;
    steps.pop_front();
  }
  return true;
}

// The links that one walk follows at most, as the system itself does.
constexpr int LinkLimit = 40;

// One walk: the directory it stands in, and the entry its next step leaves, which is that
// directory or a symbolic link just read.
struct Walk {
  int Directory = -1;
  OsFileStatus DirectoryStatus;
  // The link whose target the next step enters, and the directory that holds it.
  bool LeavingLink = false;
  OsFileStatus Link;
  OsFileStatus LinkDirectory;
  std::uint32_t User = 0;
  bool ToDirectory = false;  // the walk ends in a directory rather than a file
  WalkedName Result;
};

WalkedName ended(Walk& walk, WalkEnd end, OsError error = {}) {
  if (walk.Directory >= 0) close(walk.Directory);
  walk.Result.End = end;
  walk.Result.Error = error;
  return walk.Result;
}

// Whether the walk may step from where it stands into the entry.
bool mayEnter(const Walk& walk, const OsFileStatus& entry) {
  if (walk.LeavingLink) return mayFollowLink(walk.LinkDirectory, walk.Link, entry, walk.User);
  return mayStep(walk.DirectoryStatus, entry, walk.User);
}

// Makes the directory the one the walk stands in.
void standIn(Walk& walk, int directory, const OsFileStatus& status) {
  if (walk.Directory >= 0 && walk.Directory != directory) close(walk.Directory);
  walk.Directory = directory;
  walk.DirectoryStatus = status;
  walk.LeavingLink = false;
}

// The held directory for the calls that follow the walk: open for reading where it may be read,
// else, where it may only be searched, a handle that its names can be used through. Any other
// failure says why, and the handle given stays the caller's.
OsDirectory heldDirectory(int directory, OsError& error) {
  int readable = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable >= 0) {
    close(directory);
    return OsDirectory{readable, true};
  }
  if (errno != EACCES) error = lastError();
  return OsDirectory{directory, false};
}

// The end of a walk to a directory: the directory, or where its missing entry would be.
WalkedName endedInDirectory(Walk& walk, WalkEnd end, int directory, const OsFileStatus& status,
                            const std::string& entry) {
  if (walk.Directory >= 0 && walk.Directory != directory) close(walk.Directory);
  walk.Directory = -1;
  OsError error;
  OsDirectory held = heldDirectory(directory, error);
  if (error) {
    close(directory);
    return ended(walk, WalkEnd::Refused, error);
  }
  walk.Result.End = end;
  walk.Result.Directory = held;
  walk.Result.Entry = entry;
  walk.Result.Status = status;
  return walk.Result;
}

// The regular file at the end of the walk, opened for reading without following a link; the entry
// must still hold the file that was found.
WalkedName opened(Walk& walk, int pinned, const OsFileStatus& found, const std::string& entry) {
  int handle = openat(walk.Directory, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (handle < 0) {
    OsError error{errno};
    close(pinned);
    // Gone, or a link or another file put in its place since it was found.
    bool changed = error.Code == ENOENT || error.Code == ELOOP;
    return ended(walk, changed ? WalkEnd::ChangedWhileOpened : WalkEnd::Refused, error);
  }
  struct stat status;
  if (fstat(handle, &status) != 0) {
    OsError error{errno};
    close(handle);
    close(pinned);
    return ended(walk, WalkEnd::Refused, error);
  }
  if (static_cast<std::uint64_t>(status.st_dev) != found.Device ||
      static_cast<std::uint64_t>(status.st_ino) != found.Inode) {
    close(handle);
    close(pinned);
    return ended(walk, WalkEnd::ChangedWhileOpened);
  }
  OsError error;
  OsDirectory held = heldDirectory(walk.Directory, error);
  if (error) {
    close(handle);
    close(pinned);
    return ended(walk, WalkEnd::Refused, error);
  }
  walk.Result.End = WalkEnd::Found;
  walk.Result.Directory = held;
  walk.Result.Entry = entry;
  walk.Result.Pinned = pinned;
  walk.Result.Opened = handle;
  walk.Result.Status = statusFrom(status);
  return walk.Result;
}

}  // namespace

bool equalIgnoringCase(std::string_view a, std::string_view b) { return equalIgnoringAsciiCase(a, b); }

std::string osEntryLike(const OsDirectory& directory, const std::string& name, OsError& error) {
  if (entryExists(directory.Handle, name, error) || error) return name;
  std::vector<std::string> alike = entriesLike(directory.Handle, name, error);
  return alike.empty() ? name : alike.front();
}

namespace {

WalkedName walkName(std::string_view name, bool toDirectory) {
  Walk walk;
  walk.User = geteuid();
  walk.ToDirectory = toDirectory;
  bool fromRoot = name.starts_with('/');
  bool endsInDirectory = name.ends_with('/');
  int start = open(fromRoot ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat status;
  if (start < 0) return ended(walk, WalkEnd::Refused, OsError{errno});
  if (fstat(start, &status) != 0) {
    OsError error{errno};
    close(start);
    return ended(walk, WalkEnd::Refused, error);
  }
  standIn(walk, start, statusFrom(status));

  std::deque<Step> steps = stepsOf(name);
  int linksFollowed = 0;
  while (!steps.empty()) {
    if (steps.front().EndOfLink) {
      // A link's target leads the walk to where the system resolves that link, or not at all.
      OsError error;
      if (!linksLedHere(steps, walk.Directory, error)) {
        return ended(walk, error ? WalkEnd::Refused : WalkEnd::LinkElsewhere, error);
      }
      continue;
    }
    std::string component = std::move(steps.front().Name);
    steps.pop_front();
    bool last = !namesLeft(steps);
    bool isDot = component == ".", isDotDot = component == "..";
    std::string entry = component;
    if (!isDot && !isDotDot) {
      // The case rule: the exact spelling first, else the first entry that differs in case only.
      // A directory on the way that has a twin could be either: another user who made one of
      // them would choose which file the run reaches.
      OsError error;
      bool exact = entryExists(walk.Directory, component, error);
      std::vector<std::string> alike;
      if (!error) alike = entriesLike(walk.Directory, component, error);
      // A look or a listing that failed proves neither a missing name nor a name without twins.
      if (error) return ended(walk, WalkEnd::Refused, error);
      if (!exact && !alike.empty()) entry = alike.front();
      bool twin = std::any_of(alike.begin(), alike.end(), [&](const std::string& e) { return e != entry; });
      if (twin && last) walk.Result.CaseTwin = true;
      if (twin && !last) return ended(walk, WalkEnd::AmbiguousOnTheWay);
    }
    int next = openat(walk.Directory, isDot ? "." : entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      OsError error{errno};
      if (error.Code == ENOENT && last) {
        // Nothing at the end of a link's target is where the link leads only if the system finds
        // nothing there either.
        OsError linkError;
        if (!linksLedHere(steps, -1, linkError)) {
          return ended(walk, linkError ? WalkEnd::Refused : WalkEnd::LinkElsewhere, linkError);
        }
        if (walk.ToDirectory) {
          return endedInDirectory(walk, WalkEnd::Missing, walk.Directory, walk.DirectoryStatus, entry);
        }
        return ended(walk, WalkEnd::Missing);
      }
      if (error.Code == ENOENT) return ended(walk, WalkEnd::MissingOnTheWay);
      if (error.Code == ENOTDIR) return ended(walk, WalkEnd::MissingOnTheWay);
      return ended(walk, WalkEnd::Refused, error);
    }
    if (fstat(next, &status) != 0) {
      OsError error{errno};
      close(next);
      return ended(walk, WalkEnd::Refused, error);
    }
    OsFileStatus found = statusFrom(status);
    if (!mayEnter(walk, found)) {
      close(next);
      return ended(walk, WalkEnd::UnsafeStep);
    }
    if (S_ISLNK(status.st_mode)) {
      char target[4096];
      ssize_t length = ++linksFollowed > LinkLimit ? -1 : readlinkat(next, "", target, sizeof target);
      OsError error{linksFollowed > LinkLimit ? ELOOP : errno};
      close(next);
      if (length < 0) return ended(walk, WalkEnd::Refused, error);
      if (static_cast<std::size_t>(length) == sizeof target)
        return ended(walk, WalkEnd::Refused, OsError{ENAMETOOLONG});
      // Where the system itself resolves the link, which the special links of /proc (a process's
      // root, its current directory, its open files) do otherwise than their text says.
      OsError resolveError;
      Step endOfLink{
          .Name = {}, .EndOfLink = true, .Resolved = identityOf(walk.Directory, entry.c_str(), true, resolveError)};
      if (resolveError) return ended(walk, WalkEnd::Refused, resolveError);
      if (last) walk.Result.FromLink = true;
      std::string_view written(target, static_cast<std::size_t>(length));
      std::deque<Step> targetSteps = stepsOf(written);
      // A target that ends in a slash, or a link to the root alone, names a directory.
      if (written.ends_with('/')) targetSteps.push_back(Step{.Name = ".", .EndOfLink = false, .Resolved = {}});
      targetSteps.push_back(std::move(endOfLink));
      steps.insert(steps.begin(), targetSteps.begin(), targetSteps.end());
      OsFileStatus linkDirectory = walk.DirectoryStatus;
      if (written.starts_with('/')) {
        // A target written from the root steps into the root directory first.
        int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0 || fstat(root, &status) != 0) {
          OsError rootError{errno};
          if (root >= 0) close(root);
          return ended(walk, WalkEnd::Refused, rootError);
        }
        if (!mayFollowLink(linkDirectory, found, statusFrom(status), walk.User)) {
          close(root);
          return ended(walk, WalkEnd::UnsafeStep);
        }
        standIn(walk, root, statusFrom(status));
      } else {
        walk.LeavingLink = true;
        walk.Link = found;
        walk.LinkDirectory = linkDirectory;
      }
      continue;
    }
    if (S_ISDIR(status.st_mode)) {
      if (last && walk.ToDirectory) {
        OsError error;
        if (!linksLedHere(steps, next, error)) {
          close(next);
          return ended(walk, error ? WalkEnd::Refused : WalkEnd::LinkElsewhere, error);
        }
        return endedInDirectory(walk, WalkEnd::Found, next, found, entry);
      }
      if (last) {
        close(next);
        return ended(walk, WalkEnd::NotAFile);
      }
      standIn(walk, next, found);
      continue;
    }
    if (!last) {
      close(next);
      return ended(walk, WalkEnd::MissingOnTheWay);
    }
    if (!S_ISREG(status.st_mode) || walk.ToDirectory) {
      close(next);
      return ended(walk, WalkEnd::NotAFile);
    }
    if (endsInDirectory) {
      close(next);
      return ended(walk, WalkEnd::MissingOnTheWay);
    }
    OsError error;
    if (!linksLedHere(steps, next, error)) {
      close(next);
      return ended(walk, error ? WalkEnd::Refused : WalkEnd::LinkElsewhere, error);
    }
    return opened(walk, next, found, entry);
  }
  // The name ends where the walk stands: a directory.
  if (walk.ToDirectory) return endedInDirectory(walk, WalkEnd::Found, walk.Directory, walk.DirectoryStatus, ".");
  return ended(walk, WalkEnd::NotAFile);
}

}  // namespace

WalkedName osWalkName(std::string_view name) { return walkName(name, false); }

WalkedName osWalkDirectoryName(std::string_view name) { return walkName(name, true); }
