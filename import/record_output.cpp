#include "record_output.h"

#include <cstdlib>

#include "exchange_failure.h"
#include "hidden_name.h"
#include "os_files.h"
#include "os_locks.h"
#include "os_names.h"
#include "walk_failure.h"

namespace {

constexpr std::size_t FlushSize = 256 * 1024;
// Of a file that goes to the disk, each so many bytes written are sent on their way while the
// records after them are made, so that the flush at the end waits for the last of them only.
constexpr std::int64_t StartedFlushSize = 8 * 1024 * 1024;

// The hidden file of a run on a file system without files of no name, kept apart from the
// output that the run moves around: removed at any end but the one that gives it DATA's name,
// and only while its name still holds the file this run made.
struct HiddenFile {
  bool Made = false;
  OsDirectory Directory;
  std::string Name;
  OsFileStatus Status;
};
HiddenFile Unfinished;

// Whether the hidden name still holds the file that this run made there; a look that fails is
// no answer either way.
OsHolding holdsOurFile(const HiddenFile& hidden) { return osNameHolds(hidden.Directory, hidden.Name, hidden.Status); }

void removeUnfinished() {
  if (Unfinished.Made && holdsOurFile(Unfinished).Holds) osRemoveName(Unfinished.Directory, Unfinished.Name);
  Unfinished.Made = false;
  osKeepAtSignals();
}

[[noreturn]] void failOutput(const RecordOutput& output, OsError error) {
  failProgram(CannotRead, output.Name.empty() ? "standard output" : output.Name, osErrorText(error));
}

// A failure once DATA has its name: the name is taken back while it still holds this run's file,
// so that a failed run leaves no DATA, and a run again finds no DATA in its way. A name that holds
// another file now, or one that cannot be looked at, is left as it is.
[[noreturn]] void failNamedOutput(const RecordOutput& output, const OsFileStatus& file, OsError error) {
  std::string told = osErrorText(error);
  OsStatus now = osStatusIn(output.Directory, output.Entry, Follow::NoLinks);
  if (now.Error) {
    told += "; whether the name still holds this run's file cannot be told (" + osErrorText(now.Error) +
            "), so it is left as it is";
  } else if (now.Found && (now.Found->Device != file.Device || now.Found->Inode != file.Inode)) {
    told += "; the name holds another file now, which is left as it is";
  } else if (now.Found) {
    if (OsError removed = osRemoveName(output.Directory, output.Entry)) {
      told += "; the name could not be taken back (" + osErrorText(removed) + "), so the records stay under it";
    }
  }
  failProgram(CannotRead, output.Name, told);
}

constexpr std::string_view HiddenPrefix = ".marmot-import-", HiddenSuffix = ".tmp";
// A name that another file has is drawn again, so many times that only a file made at every name
// drawn (which no one can know beforehand) stops the run.
constexpr int HiddenNameDraws = 16;

std::string hiddenName(const RecordOutput& output) {
  OsError error;
  std::string random = randomPart(error);
  if (error) failOutput(output, error);
  return std::string(HiddenPrefix) + random + std::string(HiddenSuffix);
}

bool isHiddenName(std::string_view name) {
  if (name.size() != HiddenPrefix.size() + RandomPartLength + HiddenSuffix.size() || !name.starts_with(HiddenPrefix) ||
      !name.ends_with(HiddenSuffix)) {
    return false;
  }
  return isRandomPart(name.substr(HiddenPrefix.size(), RandomPartLength));
}

// The hidden files that runs killed before their end left in DATA's directory (by SIGKILL, a
// crash of the system) are removed by the next run that takes the hidden way there, and only
// those that it proves to be a dead run's own:
// - the name is of this program's pattern exactly, as hiddenName makes it;
// - it is a regular file (no link is followed) of the user that this run makes its files for
//   there (root's of root, but the directory owner's where root writes in another user's
//   directory), so that no other user's file is ever touched;
// - its lock is free: every run locks its hidden file from its making on and holds the lock
//   until it ends, so a free lock is a run that has ended. This run holds the lock while it
//   removes the name, which must still hold the file that it opened and locked, so no run
//   locks the file in between; a run that found its file taken in the moment between its
//   making and its lock makes another (makeHiddenFile).
// A file that any of this cannot be told of is left.
void removeStaleHiddenFiles(const RecordOutput& output) {
  // A directory that may only be searched cannot be listed.
  if (!output.Directory.Readable) return;
  OsError error;
  std::vector<std::string> names = osNamesIn(output.Directory, error);
  if (error) {
    failProgram(CannotRead, output.Name,
                "its directory cannot be listed for the hidden files of killed runs: " + osErrorText(error));
  }
  for (const std::string& name : names) {
    if (!isHiddenName(name)) continue;
    OsStatus found = osStatusIn(output.Directory, name, Follow::NoLinks);
    if (!found.Found || found.Found->Kind != NameKind::RegularFile || found.Found->Owner != output.Owner.User) continue;
    OsOpened opened = osOpenIn(output.Directory, name, Access::ReadOnly, Follow::NoLinks);
    if (opened.Error) continue;
    OsStatus status = osStatusOf(opened.Handle);
    if (status.Found && status.Found->Device == found.Found->Device && status.Found->Inode == found.Found->Inode &&
        osTakeLock(opened.Handle) && osNameHolds(output.Directory, name, *status.Found).Holds) {
      osRemoveName(output.Directory, name);
    }
  }
}

// Creates the hidden file, at a name drawn anew while the one drawn is taken.
OsOpened createHiddenFile(RecordOutput& output, OsFileStatus& status) {
  for (int draw = 1;; ++draw) {
    output.TemporaryName = hiddenName(output);
    OsOpened made = osCreateRemovedAtSignalsIn(output.Directory, output.TemporaryName, 0666, status);
    if (!made.Error || !osNameTaken(made.Error) || draw == HiddenNameDraws) return made;
  }
}

// The hidden file of a run: made with a name that no file has, removed at any end but its
// naming (removeUnfinished, and a signal that ends the run), and locked at once for as long as
// the run goes on, which tells a later run that it is not a killed run's.
OsOpened makeHiddenFile(RecordOutput& output) {
  static bool removedAtExit = false;
  for (int tries = 1;; ++tries) {
    OsFileStatus status;
    OsOpened made = createHiddenFile(output, status);
    if (made.Error) return made;
    // A handle of its own on the directory, for the removal at the end.
    OsError again;
    Unfinished = {true, osDirectoryAgain(output.Directory, again), output.TemporaryName, status};
    if (again) failOutput(output, again);
    if (!removedAtExit) std::atexit(removeUnfinished);
    removedAtExit = true;
    if (OsError given = osGiveMadeOwner(made.Handle, output.Owner)) failOutput(output, given);
    // Where the file system has no locks, no run can take the file for a killed run's either.
    OsError locked = osHoldLock(made.Handle);
    OsHolding held = holdsOurFile(Unfinished);
    // A look that fails proves no other run's work: it is told, and the hidden file is removed at
    // the end where a look then proves it this run's.
    if (held.Error) failOutput(output, held.Error);
    if (!(locked && osLockedElsewhere(made.Handle)) && held.Holds) return made;
    // Another run took the file for a killed run's in the moment before the lock: it holds it
    // now, or has removed it.
    removeUnfinished();
    made.Handle.reset();
    if (tries == 3) {
      failProgram(CannotRead, output.Name, "another run took its hidden file away three times; nothing written");
    }
  }
}

void openDataFile(RecordOutput& output) {
  const std::string& name = output.Name;
  std::string directoryName = osDirectoryOf(name);
  std::size_t slash = name.find_last_of('/');
  output.Entry = slash == std::string::npos ? name : name.substr(slash + 1);
  if (output.Entry.empty() || output.Entry == "." || output.Entry == "..") {
    failProgram(CannotRead, name, "not a file name");
  }
  WalkedName walked = osWalkDirectoryName(directoryName);
  if (walked.End != WalkEnd::Found)
    failProgram(CannotRead, name, walkFailureText(walked, WalkedFor::DirectoryOfTheFile));
  output.Directory = std::move(walked.Directory);
  OsError looked;
  output.Owner = osMadeOwnerIn(output.Directory, looked);
  if (looked) failProgram(CannotRead, name, osErrorText(looked));
  // By the case rule "TEST.DAT" is "test.dat": an entry that differs in case only is DATA too.
  OsError error;
  std::string existing = osEntryLike(output.Directory, output.Entry, error);
  if (error) failProgram(CannotRead, name, osErrorText(error));
  OsStatus named = osStatusIn(output.Directory, existing, Follow::NoLinks);
  if (named.Error) failProgram(CannotRead, name, osErrorText(named.Error));
  if (named.Found) {
    failProgram(CannotRead, name,
                existing == output.Entry
                    ? "the file exists; marmot-import writes a new file only"
                    : "the file exists as '" + existing + "'; marmot-import writes a new file only");
  }
  OsOpened made = osCreateUnnamedIn(output.Directory);
  if (made.Error && osCallUnsupported(made.Error, OsCall::Create)) {
    removeStaleHiddenFiles(output);
    made = makeHiddenFile(output);
  } else if (!made.Error) {
    made.Error = osGiveMadeOwner(made.Handle, output.Owner);
  }
  if (made.Error) failOutput(output, made.Error);
  output.Handle = std::move(made.Handle);
}

void flushPending(RecordOutput& output) {
  if (OsError error = osWriteAll(output.Handle, output.Pending)) failOutput(output, error);
  output.Written += static_cast<std::int64_t>(output.Pending.size());
  output.Pending.clear();
  if (!output.Name.empty() && output.Written - output.Started >= StartedFlushSize) {
    // Nothing is lost where the file system cannot start it: the flush at the end writes all
    // and says what failed.
    osStartFlush(output.Handle, output.Started, output.Written - output.Started);
    output.Started = output.Written;
  }
}

}  // namespace

RecordOutput openRecordOutput(const std::string& name) {
  RecordOutput output;
  output.Name = name;
  output.Pending.reserve(FlushSize + 4096);
  if (!name.empty()) {
    openDataFile(output);
    return output;
  }
  if (osIsTerminal(StandardOutput)) {
    failProgram(WrongUsage, "", "the records would go to a terminal; give -o DATA or redirect the standard output");
  }
  OsOpened made = osCreateMemoryFile();
  if (made.Error) failOutput(output, made.Error);
  output.Handle = std::move(made.Handle);
  return output;
}

void writeRecord(RecordOutput& output, std::string_view record) {
  output.Pending.append(record);
  ++output.Records;
  if (output.Pending.size() >= FlushSize) flushPending(output);
}

void finishRecordOutput(RecordOutput& output) {
  flushPending(output);
  if (output.Name.empty()) {
    if (OsError error = osCopyFile(output.Handle, StandardOutput)) failOutput(output, error);
    output.Handle.reset();
    return;
  }
  if (OsError error = osFlush(output.Handle)) failOutput(output, error);
  OsStatus file = osStatusOf(output.Handle);
  if (!file.Found) failOutput(output, file.Error);
  // A hidden name that another program gave another file meanwhile is not given DATA's name. Only
  // a look that saw another file there tells a replacement; a look that fails is told as itself,
  // and the hidden file is removed at the end where a look then proves it this run's.
  if (!output.TemporaryName.empty()) {
    OsHolding held = holdsOurFile(Unfinished);
    if (held.Error) failOutput(output, held.Error);
    if (!held.Holds) {
      Unfinished.Made = false;
      osKeepAtSignals();
      failProgram(CannotRead, output.Name, "the hidden file it was written to was replaced meanwhile; nothing written");
    }
  }
  OsError named = output.TemporaryName.empty()
                      ? osLinkOpenFile(output.Handle, output.Directory, output.Entry)
                      : osRenameNoReplace(output.Directory, output.TemporaryName, output.Directory, output.Entry);
  if (named && osNameTaken(named)) {
    failProgram(CannotRead, output.Name, "the file was made by another program meanwhile; it is left as it is");
  }
  if (named) failOutput(output, named);
  Unfinished.Made = false;
  osKeepAtSignals();
  if (OsError error = osClose(std::move(output.Handle))) failNamedOutput(output, *file.Found, error);
  // The new name lasts through a crash of the system; a directory that may only be searched
  // cannot be flushed.
  if (output.Directory.Readable) {
    if (OsError error = osFlush(output.Directory.Handle)) failNamedOutput(output, *file.Found, error);
  }
}

std::string outputName(const RecordOutput& output) { return output.Name.empty() ? "the standard output" : output.Name; }
