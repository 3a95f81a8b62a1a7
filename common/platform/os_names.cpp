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

// What a run knows of a directory's names for the case rule: its whole listing once it was
// listed, and the answers of the spellings probed before that. A directory of many entries is
// listed once however many names are looked up in it; one that may be searched but not read has
// none to show. The record holds a handle of its directory, so that no other directory can get
// the same device and inode while it is kept. A look that failed says why, and is not kept.
struct Probed {
  std::string Folded;  // the name in small letters: every spelling of it has the same answer
  std::vector<std::string> Alike;
};

struct Listing {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  OsHandle Held;
  bool Listed = false;
  std::string Names;  // the names, each ended by a zero byte, once Listed
  std::vector<Probed> Probes;
};

// A deque keeps every record in place as more are added. Only the directories looked in last are
// kept, each with its handle: a run that reads files of countless directories holds no more handles
// for them than this, and lists a directory again once its record has gone.
std::deque<Listing> Listings;
constexpr std::size_t ListingsKept = 64;

// Every name of the directory but "." and "..", each ended by a zero byte; the one loop that reads
// a directory's names. Opened says whether the directory could be opened for reading at all.
struct NamesRead {
  std::string Names;
  OsError Error;
  bool Opened = false;
};

NamesRead readNames(int directory) {
  NamesRead read;
  int reading = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (reading < 0) {
    read.Error = lastError();
    return read;
  }
  read.Opened = true;
  OsHandle held(reading);
  DIR* entries = fdopendir(held);
  if (entries == nullptr) {
    read.Error = lastError();
    return read;
  }
  // The listing's own close closes the handle.
  held.release();
  while (true) {
    errno = 0;
    const dirent* entry = readdir(entries);
    if (entry == nullptr) {
      if (errno != 0) read.Error = lastError();
      break;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") read.Names.append(name).push_back('\0');
  }
  closedir(entries);
  return read;
}

// The names of the listing that equal the name when ASCII letters are compared without case, in
// byte order.
std::vector<std::string> namesLike(std::string_view names, std::string_view name) {
  std::vector<std::string> alike;
  for (std::size_t start = 0; start < names.size();) {
    std::size_t end = names.find('\0', start);
    std::string_view entry = names.substr(start, end - start);
    if (equalIgnoringCase(entry, name)) alike.emplace_back(entry);
    start = end + 1;
  }
  std::sort(alike.begin(), alike.end());
  return alike;
}

std::string folded(std::string_view name) {
  std::string small(name);
  for (char& c : small) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return small;
}

// The entries like the name by the listing of the directory; a directory that may only be
// searched shows none. Names holds the listing for the caller to keep.
std::vector<std::string> listedLike(int directory, std::string_view name, std::string& names, OsError& error) {
  NamesRead read = readNames(directory);
  // Only a directory that may not be read is one of no names; any other failure is told.
  if (!read.Opened && read.Error.Code == EACCES) read.Error = {};
  if (read.Error) {
    error = read.Error;
    return {};
  }
  names = std::move(read.Names);
  return namesLike(names, name);
}

// No name of more ASCII letters than this is probed, whatever the directory's size: 2 to the
// power of 20 looks cost more than listing any directory a user keeps.
constexpr std::size_t ProbedLetterLimit = 20;

// What the probes of a name's spellings found: the entries like it, or that the directory must
// be listed to tell.
struct ProbeAnswer {
  std::vector<std::string> Alike;
  bool MustList = false;
  OsError Error;
};

// The entries like the name by a look at each spelling of its ASCII letters, 2 to the power of
// their number; every other byte stays. Where two spellings lead to the same file, the file
// system may compare names without case itself, or the file has two names: only the listing
// tells which, so it decides. A directory that may be searched but not read shows no names, as
// its listing would not.
ProbeAnswer probedLike(int directory, std::string_view name) {
  ProbeAnswer answer;
  // No listing shows these two.
  if (name == "." || name == "..") return answer;
  // Only a directory that may be read has names to show.
  OsHandle reading(openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (reading < 0) {
    if (errno != EACCES) answer.Error = lastError();
    return answer;
  }
  std::string spelling = folded(name);
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < spelling.size(); ++i) {
    if (spelling[i] >= 'a' && spelling[i] <= 'z') letters.push_back(i);
  }
  if (letters.size() > ProbedLetterLimit) {
    answer.MustList = true;
    return answer;
  }
  const std::string small = spelling;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> files;
  for (std::uint64_t variant = 0; (variant >> letters.size()) == 0; ++variant) {
    for (std::size_t bit = 0; bit < letters.size(); ++bit) {
      char letter = small[letters[bit]];
      spelling[letters[bit]] = ((variant >> bit) & 1) != 0 ? static_cast<char>(letter - 'a' + 'A') : letter;
    }
    struct stat status;
    if (fstatat(directory, spelling.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      answer.Error = lastError();
      answer.Alike.clear();
      return answer;
    }
    std::pair<std::uint64_t, std::uint64_t> file{status.st_dev, status.st_ino};
    if (std::find(files.begin(), files.end(), file) != files.end()) {
      answer.MustList = true;
      answer.Alike.clear();
      return answer;
    }
    files.push_back(file);
    answer.Alike.push_back(spelling);
  }
  std::sort(answer.Alike.begin(), answer.Alike.end());
  return answer;
}

Listing* keptListing(const struct stat& status) {
  for (Listing& listing : Listings) {
    if (listing.Device == status.st_dev && listing.Inode == status.st_ino) return &listing;
  }
  return nullptr;
}

// The record of the directory, made and kept where a handle of it can be held; null where none
// can, and the answer then serves this one look only.
Listing* keepListing(int directory, const struct stat& status) {
  if (Listing* kept = keptListing(status)) return kept;
  int held = fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (held < 0) return nullptr;
  if (Listings.size() == ListingsKept) Listings.pop_front();
  Listings.push_back(Listing{static_cast<std::uint64_t>(status.st_dev),
                             static_cast<std::uint64_t>(status.st_ino),
                             OsHandle(held),
                             false,
                             {},
                             {}});
  return &Listings.back();
}

// The entries of the directory whose names equal the name when ASCII letters are compared
// without case, in byte order; a look or a listing that failed gives none and says why. A
// listing the run made serves every later look in that directory; before one is made, the
// cheaper way for the name and the directory's size is taken (caseWayFor), and a probed answer
// serves every later look for a spelling of the same name.
std::vector<std::string> entriesLike(int directory, std::string_view name, OsError& error) {
  struct stat status;
  if (fstat(directory, &status) != 0) {
    error = lastError();
    return {};
  }
  if (Listing* kept = keptListing(status)) {
    if (kept->Listed) return namesLike(kept->Names, name);
    std::string small = folded(name);
    for (const Probed& probed : kept->Probes) {
      if (probed.Folded == small) return probed.Alike;
    }
  }
  if (caseWayFor(name, status.st_size) == CaseWay::Probe) {
    ProbeAnswer answer = probedLike(directory, name);
    if (answer.Error) {
      error = answer.Error;
      return {};
    }
    if (!answer.MustList) {
      if (Listing* kept = keepListing(directory, status)) kept->Probes.push_back(Probed{folded(name), answer.Alike});
      return answer.Alike;
    }
  }
  std::string names;
  std::vector<std::string> alike = listedLike(directory, name, names, error);
  if (error) return alike;
  if (Listing* kept = keepListing(directory, status)) {
    kept->Listed = true;
    kept->Names = std::move(names);
    kept->Probes.clear();
  }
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
  OsHandle Directory;
  OsFileStatus DirectoryStatus;
  // The link whose target the next step enters, and the directory that holds it.
  bool LeavingLink = false;
  OsFileStatus Link;
  OsFileStatus LinkDirectory;
  std::uint32_t User = 0;
  bool ToDirectory = false;  // the walk ends in a directory rather than a file
  WalkedName Result;
};

// Every way out of a walk but a find closes what it holds, as its handles do.
WalkedName ended(Walk& walk, WalkEnd end, OsError error = {}) {
  walk.Result.End = end;
  walk.Result.Error = error;
  return std::move(walk.Result);
}

// A walk that ends where a link's target does not lead where the system resolves the link, or
// where the look at that failed.
WalkedName endedElsewhere(Walk& walk, OsError error) {
  return ended(walk, error ? WalkEnd::Refused : WalkEnd::LinkElsewhere, error);
}

// Whether the walk may step from where it stands into the entry.
bool mayEnter(const Walk& walk, const OsFileStatus& entry) {
  if (walk.LeavingLink) return mayFollowLink(walk.LinkDirectory, walk.Link, entry, walk.User);
  return mayStep(walk.DirectoryStatus, entry, walk.User);
}

// Makes the directory the one the walk stands in.
void standIn(Walk& walk, OsHandle directory, const OsFileStatus& status) {
  walk.Directory = std::move(directory);
  walk.DirectoryStatus = status;
  walk.LeavingLink = false;
}

// The held directory for the calls that follow the walk: open for reading where it may be read,
// else, where it may only be searched, a handle that its names can be used through. Any other
// failure says why.
OsDirectory heldDirectory(OsHandle directory, OsError& error) {
  int readable = openat(directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable >= 0) return OsDirectory{OsHandle(readable), true};
  if (errno != EACCES) {
    error = lastError();
    return OsDirectory{};
  }
  return OsDirectory{std::move(directory), false};
}

// The end of a walk to a directory: the directory, or where its missing entry would be.
WalkedName endedInDirectory(Walk& walk, WalkEnd end, OsHandle directory, const OsFileStatus& status,
                            const std::string& entry) {
  OsError error;
  OsDirectory held = heldDirectory(std::move(directory), error);
  if (error) return ended(walk, WalkEnd::Refused, error);
  walk.Result.End = end;
  walk.Result.Directory = std::move(held);
  walk.Result.Entry = entry;
  walk.Result.Status = status;
  return std::move(walk.Result);
}

// The regular file at the end of the walk, opened for reading without following a link; the entry
// must still hold the file that was found.
WalkedName opened(Walk& walk, OsHandle pinned, const OsFileStatus& found, const std::string& entry) {
  OsHandle handle(
      openat(walk.Directory.get(), entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (handle.get() < 0) {
    OsError error{errno};
    // Gone, or a link or another file put in its place since it was found.
    bool changed = error.Code == ENOENT || error.Code == ELOOP;
    return ended(walk, changed ? WalkEnd::ChangedWhileOpened : WalkEnd::Refused, error);
  }
  struct stat status;
  if (fstat(handle.get(), &status) != 0) return ended(walk, WalkEnd::Refused, lastError());
  if (static_cast<std::uint64_t>(status.st_dev) != found.Device ||
      static_cast<std::uint64_t>(status.st_ino) != found.Inode) {
    return ended(walk, WalkEnd::ChangedWhileOpened);
  }
  OsError error;
  OsDirectory held = heldDirectory(std::move(walk.Directory), error);
  if (error) return ended(walk, WalkEnd::Refused, error);
  walk.Result.End = WalkEnd::Found;
  walk.Result.Directory = std::move(held);
  walk.Result.Entry = entry;
  walk.Result.Pinned = std::move(pinned);
  walk.Result.Opened = std::move(handle);
  walk.Result.Status = statusFrom(status);
  return std::move(walk.Result);
}

}  // namespace

bool equalIgnoringCase(std::string_view a, std::string_view b) { return equalIgnoringAsciiCase(a, b); }

CaseWay caseWayFor(std::string_view name, std::int64_t directorySize) {
  std::size_t letters = 0;
  for (char c : name) letters += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? 1 : 0;
  if (letters > ProbedLetterLimit) return CaseWay::List;
  // One look at a missing spelling costs about as much as listing this many bytes of a
  // directory's size (st_size). Measured on a machine of 15 processors under load: ext4, where a
  // directory's size grows by about 34 bytes an entry, a look costs 1.1 microseconds and a
  // listing 0.3 an entry, so a look is 125 bytes; tmpfs, 20 bytes an entry, which keeps no
  // missing names and so looks in 2.5 microseconds and lists in 0.1 to 0.28 an entry, 180 to 500
  // bytes. Only the time depends on it: both ways give the same entries.
  constexpr std::int64_t BytesLikeOneLook = 256;
  const std::int64_t looks = std::int64_t{1} << letters;
  return looks < directorySize / BytesLikeOneLook ? CaseWay::Probe : CaseWay::List;
}

std::vector<std::string> osEntriesLike(const OsDirectory& directory, std::string_view name, CaseWay way,
                                       OsError& error) {
  if (way == CaseWay::Probe) {
    ProbeAnswer answer = probedLike(directory.Handle, name);
    error = answer.Error;
    if (!answer.MustList) return answer.Alike;
  }
  std::string names;
  return listedLike(directory.Handle, name, names, error);
}

std::vector<std::string> osNamesIn(const OsDirectory& directory, OsError& error) {
  NamesRead read = readNames(directory.Handle);
  error = read.Error;
  std::vector<std::string> names;
  std::string_view all = read.Names;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    names.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string osEntryLike(const OsDirectory& directory, const std::string& name, OsError& error) {
  if (entryExists(directory.Handle, name, error) || error) return name;
  std::vector<std::string> alike = entriesLike(directory.Handle, name, error);
  return alike.empty() ? name : alike.front();
}

namespace {

// A handle of the entry of the directory, and its status, a link not followed.
struct Entered {
  OsHandle Handle;
  struct stat Status;
  OsError Error;
};

Entered enter(int directory, const char* entry, int flags) {
  Entered entered{OsHandle(openat(directory, entry, flags | O_PATH | O_CLOEXEC)), {}, {}};
  if (entered.Handle.get() < 0 || fstat(entered.Handle.get(), &entered.Status) != 0) entered.Error = lastError();
  return entered;
}

WalkedName walkName(std::string_view name, bool toDirectory) {
  Walk walk;
  walk.User = geteuid();
  walk.ToDirectory = toDirectory;
  bool fromRoot = name.starts_with('/');
  bool endsInDirectory = name.ends_with('/');
  Entered start = enter(AT_FDCWD, fromRoot ? "/" : ".", O_DIRECTORY);
  if (start.Error) return ended(walk, WalkEnd::Refused, start.Error);
  standIn(walk, std::move(start.Handle), statusFrom(start.Status));

  std::deque<Step> steps = stepsOf(name);
  int linksFollowed = 0;
  while (!steps.empty()) {
    if (steps.front().EndOfLink) {
      // A link's target leads the walk to where the system resolves that link, or not at all.
      OsError error;
      if (!linksLedHere(steps, walk.Directory.get(), error)) return endedElsewhere(walk, error);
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
      bool exact = entryExists(walk.Directory.get(), component, error);
      std::vector<std::string> alike;
      if (!error) alike = entriesLike(walk.Directory.get(), component, error);
      // A look or a listing that failed proves neither a missing name nor a name without twins.
      if (error) return ended(walk, WalkEnd::Refused, error);
      if (!exact && !alike.empty()) entry = alike.front();
      bool twin = std::any_of(alike.begin(), alike.end(), [&](const std::string& e) { return e != entry; });
      if (twin && last) walk.Result.CaseTwin = true;
      if (twin && !last) return ended(walk, WalkEnd::AmbiguousOnTheWay);
    }
    Entered next = enter(walk.Directory.get(), isDot ? "." : entry.c_str(), O_NOFOLLOW);
    if (next.Handle.get() < 0) {
      OsError error = next.Error;
      if (error.Code == ENOENT && last) {
        // Nothing at the end of a link's target is where the link leads only if the system finds
        // nothing there either.
        OsError linkError;
        if (!linksLedHere(steps, -1, linkError)) return endedElsewhere(walk, linkError);
        if (!walk.ToDirectory) return ended(walk, WalkEnd::Missing);
        OsFileStatus status = walk.DirectoryStatus;
        return endedInDirectory(walk, WalkEnd::Missing, std::move(walk.Directory), status, entry);
      }
      if (error.Code == ENOENT || error.Code == ENOTDIR) return ended(walk, WalkEnd::MissingOnTheWay);
      return ended(walk, WalkEnd::Refused, error);
    }
    if (next.Error) return ended(walk, WalkEnd::Refused, next.Error);
    OsFileStatus found = statusFrom(next.Status);
    if (!mayEnter(walk, found)) return ended(walk, WalkEnd::UnsafeStep);
    if (S_ISLNK(next.Status.st_mode)) {
      char target[4096];
      if (++linksFollowed > LinkLimit) return ended(walk, WalkEnd::Refused, OsError{ELOOP});
      ssize_t length = readlinkat(next.Handle.get(), "", target, sizeof target);
      if (length < 0) return ended(walk, WalkEnd::Refused, lastError());
      if (static_cast<std::size_t>(length) == sizeof target)
        return ended(walk, WalkEnd::Refused, OsError{ENAMETOOLONG});
      // Where the system itself resolves the link, which the special links of /proc (a process's
      // root, its current directory, its open files) do otherwise than their text says.
      OsError resolveError;
      Step endOfLink{.Name = {},
                     .EndOfLink = true,
                     .Resolved = identityOf(walk.Directory.get(), entry.c_str(), true, resolveError)};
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
        Entered root = enter(AT_FDCWD, "/", O_DIRECTORY);
        if (root.Error) return ended(walk, WalkEnd::Refused, root.Error);
        if (!mayFollowLink(linkDirectory, found, statusFrom(root.Status), walk.User)) {
          return ended(walk, WalkEnd::UnsafeStep);
        }
        standIn(walk, std::move(root.Handle), statusFrom(root.Status));
      } else {
        walk.LeavingLink = true;
        walk.Link = found;
        walk.LinkDirectory = linkDirectory;
      }
      continue;
    }
    if (S_ISDIR(next.Status.st_mode)) {
      if (last && walk.ToDirectory) {
        OsError error;
        if (!linksLedHere(steps, next.Handle.get(), error)) return endedElsewhere(walk, error);
        return endedInDirectory(walk, WalkEnd::Found, std::move(next.Handle), found, entry);
      }
      if (last) return ended(walk, WalkEnd::NotAFile);
      standIn(walk, std::move(next.Handle), found);
      continue;
    }
    if (!last) return ended(walk, WalkEnd::MissingOnTheWay);
    if (!S_ISREG(next.Status.st_mode) || walk.ToDirectory) return ended(walk, WalkEnd::NotAFile);
    if (endsInDirectory) return ended(walk, WalkEnd::MissingOnTheWay);
    OsError error;
    if (!linksLedHere(steps, next.Handle.get(), error)) return endedElsewhere(walk, error);
    return opened(walk, std::move(next.Handle), found, entry);
  }
  // The name ends where the walk stands: a directory.
  if (!walk.ToDirectory) return ended(walk, WalkEnd::NotAFile);
  OsFileStatus status = walk.DirectoryStatus;
  return endedInDirectory(walk, WalkEnd::Found, std::move(walk.Directory), status, ".");
}

}  // namespace

WalkedName osWalkName(std::string_view name) { return walkName(name, false); }

WalkedName osWalkDirectoryName(std::string_view name) { return walkName(name, true); }
