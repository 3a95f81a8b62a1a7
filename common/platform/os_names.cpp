#include "os_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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
// that may not be read has none to show. The listing holds a handle of its directory, so that
// no other directory can get the same device and inode while the listing is kept.
struct Listing {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  int Held = -1;
  std::string Names;
};

// A deque keeps every listing in place as more are added, so that a listing handed out stays.
std::deque<Listing> Listings;

void readNames(int directory, std::string& names) {
  int reading = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DIR* entries = reading < 0 ? nullptr : fdopendir(reading)) {
    while (const dirent* entry = readdir(entries)) names.append(entry->d_name).push_back('\0');
    closedir(entries);
  } else if (reading >= 0) {
    close(reading);
  }
}

const Listing& listingOf(int directory) {
  struct stat status;
  if (fstat(directory, &status) != 0) {
    static const Listing Unlisted;
    return Unlisted;
  }
  for (const Listing& listing : Listings) {
    if (listing.Device == status.st_dev && listing.Inode == status.st_ino) return listing;
  }
  Listing listing{static_cast<std::uint64_t>(status.st_dev),
                  static_cast<std::uint64_t>(status.st_ino),
                  fcntl(directory, F_DUPFD_CLOEXEC, 0),
                  {}};
  readNames(directory, listing.Names);
  if (listing.Held < 0) {
    // Without a handle to hold, the listing serves this one look only.
    static Listing Unkept;
    Unkept = std::move(listing);
    return Unkept;
  }
  Listings.push_back(std::move(listing));
  return Listings.back();
}

// The entries of the directory whose names equal the name when ASCII letters are compared
// without case, in byte order.
std::vector<std::string> entriesLike(int directory, std::string_view name) {
  std::vector<std::string> alike;
  std::string_view names = listingOf(directory).Names;
  for (std::size_t start = 0; start < names.size();) {
    std::size_t end = names.find('\0', start);
    std::string_view entry = names.substr(start, end - start);
    if (equalIgnoringCase(entry, name)) alike.emplace_back(entry);
    start = end + 1;
  }
  std::sort(alike.begin(), alike.end());
  return alike;
}

bool entryExists(int directory, const std::string& name) {
  struct stat status;
  return fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string joinPath(const std::string& directory, std::string_view entry) {
  if (directory.empty()) return std::string(entry);
  if (directory.back() == '/') return directory + std::string(entry);
  return directory + "/" + std::string(entry);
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
// else a handle that its names can be used through.
OsDirectory heldDirectory(int directory) {
  int readable = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable >= 0) {
    close(directory);
    return OsDirectory{readable, true};
  }
  return OsDirectory{directory, false};
}

// The end of a walk to a directory: the directory, or where its missing entry would be.
WalkedName endedInDirectory(Walk& walk, WalkEnd end, int directory, const OsFileStatus& status,
                            const std::string& entry) {
  if (walk.Directory >= 0 && walk.Directory != directory) close(walk.Directory);
  walk.Directory = -1;
  walk.Result.End = end;
  walk.Result.Directory = heldDirectory(directory);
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
  walk.Result.End = WalkEnd::Found;
  walk.Result.Directory = heldDirectory(walk.Directory);
  walk.Result.Entry = entry;
  walk.Result.Pinned = pinned;
  walk.Result.Opened = handle;
  walk.Result.Status = statusFrom(status);
  return walk.Result;
}

}  // namespace

bool equalIgnoringCase(std::string_view a, std::string_view b) { return equalIgnoringAsciiCase(a, b); }

std::string resolveName(std::string_view name) {
  std::string path = name.starts_with('/') ? "/" : "";
  for (const std::string& component : componentsOf(name)) {
    std::string exact = joinPath(path, component);
    struct stat status;
    if (component == "." || component == ".." || lstat(exact.c_str(), &status) == 0) {
      path = exact;
      continue;
    }
    std::vector<std::string> alike;
    int directory = open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
      alike = entriesLike(directory, component);
      close(directory);
    }
    path = joinPath(path, alike.empty() ? component : alike.front());
  }
  if (name.size() > 1 && name.ends_with('/')) path += '/';
  return path;
}

std::string osEntryLike(const OsDirectory& directory, const std::string& name) {
  if (entryExists(directory.Handle, name)) return name;
  std::vector<std::string> alike = entriesLike(directory.Handle, name);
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

  std::deque<std::string> components = componentsOf(name);
  int linksFollowed = 0;
  while (!components.empty()) {
    std::string component = std::move(components.front());
    components.pop_front();
    bool last = components.empty();
    bool isDot = component == ".", isDotDot = component == "..";
    std::string entry = component;
    if (!isDot && !isDotDot) {
      // The case rule: the exact spelling first, else the first entry that differs in case only.
      // A directory on the way that has a twin could be either: another user who made one of
      // them would choose which file the run reaches.
      bool exact = entryExists(walk.Directory, component);
      std::vector<std::string> alike = entriesLike(walk.Directory, component);
      if (!exact && !alike.empty()) entry = alike.front();
      bool twin = std::any_of(alike.begin(), alike.end(), [&](const std::string& e) { return e != entry; });
      if (twin && last) walk.Result.CaseTwin = true;
      if (twin && !last) return ended(walk, WalkEnd::AmbiguousOnTheWay);
    }
    int next = openat(walk.Directory, isDot ? "." : entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      OsError error{errno};
      if (error.Code == ENOENT && last && walk.ToDirectory) {
        return endedInDirectory(walk, WalkEnd::Missing, walk.Directory, walk.DirectoryStatus, entry);
      }
      if (error.Code == ENOENT) return ended(walk, last ? WalkEnd::Missing : WalkEnd::MissingOnTheWay);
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
      if (last) walk.Result.FromLink = true;
      std::string_view written(target, static_cast<std::size_t>(length));
      std::deque<std::string> targetComponents = componentsOf(written);
      // A target that ends in a slash, or a link to the root alone, names a directory.
      if (written.ends_with('/')) targetComponents.emplace_back(".");
      components.insert(components.begin(), targetComponents.begin(), targetComponents.end());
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
      if (last && walk.ToDirectory) return endedInDirectory(walk, WalkEnd::Found, next, found, entry);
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
    return opened(walk, next, found, entry);
  }
  // The name ends where the walk stands: a directory.
  if (walk.ToDirectory) return endedInDirectory(walk, WalkEnd::Found, walk.Directory, walk.DirectoryStatus, ".");
  return ended(walk, WalkEnd::NotAFile);
}

}  // namespace

WalkedName osWalkName(std::string_view name) { return walkName(name, false); }

WalkedName osWalkDirectoryName(std::string_view name) { return walkName(name, true); }
