#include "swap.h"

#include <optional>

#include "error_numbers.h"
#include "fatal_error.h"
#include "os_failure.h"
#include "record_file.h"

namespace {

const std::string WorkFileName = "newdata.dat";
const std::string OldFileName = "oldfile.dat";
// Names longer than this the old system could not rename; its users' scripts know the limit.
constexpr std::size_t RenameNameLimit = 127;

// How the files trade their names: the usual way, the exchange first (where the system refuses
// the link to protect a file that its user neither owns nor may write), or the two renames of
// the old system (where the file system has no hard links or cannot exchange names).
enum class Way { Usual, ExchangeFirst, TwoRenames, None };

// The calls of the swap that change names: where a refusal of each is reported, and which way
// goes on where the refusal says that the file system cannot make the call at all. Any other
// refusal ends the run with the number that the errno table gives its code for the call.
enum class Step { LinkOldFile, Exchange, ExchangeBack, RenameOldFile, RenameToDataName, RemoveWorkName, Flush };

struct StepRow {
  Step Name;
  OsCall Call;
  Location At;
  Way WhenUnsupported;
  Way WhenProtected;  // a link refused to protect a file that its user neither owns nor may write
};

constexpr StepRow Steps[] = {
    {Step::LinkOldFile, OsCall::Link, Location::RenameDataFile, Way::TwoRenames, Way::ExchangeFirst},
    {Step::Exchange, OsCall::Exchange, Location::RenameWorkFile, Way::TwoRenames, Way::None},
    {Step::ExchangeBack, OsCall::Exchange, Location::RenameWorkFile, Way::None, Way::None},
    {Step::RenameOldFile, OsCall::Rename, Location::RenameDataFile, Way::None, Way::None},
    {Step::RenameToDataName, OsCall::Rename, Location::RenameWorkFile, Way::None, Way::None},
    {Step::RemoveWorkName, OsCall::Other, Location::RemoveWorkName, Way::None, Way::None},
    {Step::Flush, OsCall::Other, Location::FlushDirectories, Way::None, Way::None},
};

const StepRow& rowOf(Step step) {
  for (const StepRow& row : Steps) {
    if (row.Name == step) return row;
  }
  return Steps[0];
}

// The way that goes on after a refused call, or the end of the run.
Way onRefusal(Step step, OsError error, const Swap& swap, const std::string& name) {
  const StepRow& row = rowOf(step);
  Way way = Way::None;
  if (osCallUnsupported(error, row.Call)) {
    bool isProtected = row.WhenProtected != Way::None && osLinkProtected(swap.Data);
    way = isProtected ? row.WhenProtected : row.WhenUnsupported;
  }
  if (way == Way::None) failOs(error, row.Call, name, row.At);
  return way;
}

// A call of the swap that must be made: a refusal ends the run where the table says.
void make(Step step, OsError error, const std::string& name) {
  if (error) failOs(error, rowOf(step).Call, name, rowOf(step).At);
}

// Whether the name holds that very file; a link at the name is not followed.
bool holds(const OsDirectory& directory, const std::string& name, const OsFileStatus& file) {
  std::optional<OsFileStatus> found = osStatusIn(directory, name, Follow::NoLinks);
  return found && found->Device == file.Device && found->Inode == file.Inode;
}

// Whether the data file's name still holds the version that was read: a file saved anew or
// changed since is never replaced.
bool dataNameHoldsVersionRead(const Swap& swap) {
  std::optional<OsFileStatus> found = osStatusIn(swap.DataDirectory, swap.DataName, Follow::NoLinks);
  return found && sameFileVersion(*found, swap.DataVersion);
}

[[noreturn]] void refuse(Location location) { fatalError(ErrorNumber::WriteProtected, location); }

// Removes the "oldfile.dat" that this run made, while the data file's name still holds the
// original, so that a refused swap leaves the names as they were.
OsError removeOwnLink(const Swap& swap) {
  if (!holds(swap.Here, OldFileName, swap.DataVersion) || !dataNameHoldsVersionRead(swap)) return {};
  return osRemoveName(swap.Here, OldFileName);
}

// After the exchange "newdata.dat" holds the version read and the data file's name the
// conversion. Otherwise a file saved under the data file's name in the moment before got traded
// away: the names trade back, so that it keeps its name, and the run ends.
void expectTraded(const Swap& swap) {
  if (holds(swap.Here, swap.WorkName, swap.DataVersion) && holds(swap.DataDirectory, swap.DataName, swap.WorkVersion)) {
    return;
  }
  make(Step::ExchangeBack, osExchange(swap.DataDirectory, swap.DataName, swap.Here, swap.WorkName), swap.WorkName);
  refuse(Location::RenameWorkFile);
}

// The two renames of the old system, each refusing to replace a file: the data file's name is
// empty between them, with the original safe as "oldfile.dat".
void tradeByTwoRenames(const Swap& swap) {
  if (!dataNameHoldsVersionRead(swap)) refuse(Location::RenameDataFile);
  make(Step::RenameOldFile, osRenameNoReplace(swap.DataDirectory, swap.DataName, swap.Here, OldFileName), OldFileName);
  if (!holds(swap.Here, OldFileName, swap.DataVersion)) {
    // Saved anew in the moment before the rename: the new save gets its name back.
    make(Step::RenameOldFile, osRenameNoReplace(swap.Here, OldFileName, swap.DataDirectory, swap.DataName),
         OldFileName);
    refuse(Location::RenameDataFile);
  }
  if (!holds(swap.Here, swap.WorkName, swap.WorkVersion)) refuse(Location::RenameWorkFile);
  make(Step::RenameToDataName, osRenameNoReplace(swap.Here, swap.WorkName, swap.DataDirectory, swap.DataName),
       swap.WorkName);
}

// "oldfile.dat" is a second name of the version read by now. The two names trade their files in
// one step, and "newdata.dat", then a second name of the original, is removed.
void tradeAfterLink(const Swap& swap) {
  // A save made while the link was made: the link holds the version read, which stays.
  if (!dataNameHoldsVersionRead(swap)) refuse(Location::RenameDataFile);
  if (!holds(swap.Here, swap.WorkName, swap.WorkVersion)) {
    removeOwnLink(swap);
    refuse(Location::RenameWorkFile);
  }
  if (OsError error = osExchange(swap.Here, swap.WorkName, swap.DataDirectory, swap.DataName)) {
    // Whatever stops the trade, the data file is left with the names it had.
    OsError removed = removeOwnLink(swap);
    onRefusal(Step::Exchange, error, swap, swap.WorkName);
    make(Step::RenameOldFile, removed, OldFileName);
    tradeByTwoRenames(swap);
    return;
  }
  expectTraded(swap);
  make(Step::RemoveWorkName, osRemoveName(swap.Here, swap.WorkName), swap.WorkName);
}

// The link was refused to protect the original: the names trade their files first, and
// "newdata.dat", by then the original, becomes "oldfile.dat" without replacing. Should the run be
// cut short between the two, a run of a user who may not write that "newdata.dat" leaves it alone
// as a leftover; the README tells the user to rename it before any other conversion there.
void tradeBeforeRename(const Swap& swap) {
  if (OsError error = osExchange(swap.Here, swap.WorkName, swap.DataDirectory, swap.DataName)) {
    onRefusal(Step::Exchange, error, swap, swap.WorkName);
    tradeByTwoRenames(swap);
    return;
  }
  expectTraded(swap);
  if (OsError error = osRenameNoReplace(swap.Here, swap.WorkName, swap.Here, OldFileName)) {
    // The names trade back: the data file as it was, the conversion in "newdata.dat".
    osExchange(swap.DataDirectory, swap.DataName, swap.Here, swap.WorkName);
    make(Step::RenameOldFile, error, OldFileName);
  }
}

// A directory that its user may search but not read cannot be opened for its flush; the renames
// in it are the system's to write out.
void flushDirectories(const Swap& swap) {
  if (swap.Here.Readable) make(Step::Flush, osFlush(swap.Here.Handle), ".");
  if (swap.DataDirectory.Readable && !osSameDirectory(swap.Here, swap.DataDirectory)) {
    make(Step::Flush, osFlush(swap.DataDirectory.Handle), swap.DataName);
  }
}

std::string lastComponent(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// A leftover work file is never written into: its name is removed, so any other names it has
// keep their bytes, and the work file is created anew under the same spelling.
void clearLeftoverWorkFile(const Swap& swap) {
  // Reading and writing one file under two record lengths would destroy the data file.
  std::optional<OsFileStatus> linked = osStatusIn(swap.Here, swap.WorkName, Follow::Links);
  if (swap.Data >= 0 && linked && linked->Device == swap.DataVersion.Device &&
      linked->Inode == swap.DataVersion.Inode) {
    fatalError(ErrorNumber::BadFileName, Location::CompareFiles);
  }
  switch (osNameKindIn(swap.Here, swap.WorkName)) {
    case NameKind::Missing:
      return;
    case NameKind::SymbolicLink:
    case NameKind::Other:
      // A planted link would have the run write wherever it leads.
      fatalError(ErrorNumber::AccessDenied, Location::OpenWorkFile);
    case NameKind::RegularFile:
      break;
  }
  if (!osMayWriteIn(swap.Here, swap.WorkName)) fatalError(ErrorNumber::AccessDenied, Location::ClearLeftover);
  // The work file of a run that is still going, in a directory that cannot be locked.
  OsOpened leftover = osOpenIn(swap.Here, swap.WorkName, Access::ReadOnly, Follow::NoLinks);
  if (!leftover.Error) {
    bool inUse = osLockedElsewhere(leftover.Handle);
    osClose(leftover.Handle);
    if (inUse) fatalError(ErrorNumber::WriteProtected, Location::OpenWorkFile);
  }
  if (OsError error = osRemoveName(swap.Here, swap.WorkName)) {
    failOs(error, OsCall::Other, swap.WorkName, Location::ClearLeftover);
  }
}

}  // namespace

Swap locateDataFile(std::int16_t dataFile, std::string_view dataFileName) {
  Swap swap;
  OsError error;
  swap.Here = osOpenDirectory(".", error);
  if (error) failOs(error, OsCall::Open, WorkFileName, Location::OpenWorkFile);
  if (isDeviceFile(dataFile, Location::OpenDataFile)) return swap;
  swap.Data = keepFileHandle(dataFile, Location::OpenDataFile);
  swap.DataVersion = osStatusOf(swap.Data);
  // The file that the system opened, by the name the system knows it under now; its directory
  // must hold it under that name, or the swap could act on another file.
  std::string path = osPathOf(swap.Data);
  if (path.empty()) refuse(Location::OpenDataFile);
  swap.DataDirectory = osOpenDirectory(osDirectoryOf(path), error);
  if (error) failOs(error, OsCall::Open, std::string(dataFileName), Location::OpenDataFile);
  swap.DataName = lastComponent(path);
  if (!holds(swap.DataDirectory, swap.DataName, swap.DataVersion)) refuse(Location::OpenDataFile);
  return swap;
}

void refuseWhatCannotBeSwapped(const Swap& swap, std::string_view dataFileName) {
  // A device cannot be renamed.
  if (swap.Data < 0) fatalError(ErrorNumber::FileNotFound, Location::RenameDataFile);
  if (dataFileName.size() > RenameNameLimit) fatalError(ErrorNumber::BadFileName, Location::RenameDataFile);
  // The converted file would take the name beside a file that the old system could not tell
  // from it.
  if (osHasCaseTwinIn(swap.DataDirectory, swap.DataName)) fatalError(ErrorNumber::FileExists, Location::RenameWorkFile);
  // A data file that is "oldfile.dat" itself cannot be given that name.
  if (holds(swap.Here, osEntryLike(swap.Here, OldFileName), swap.DataVersion)) {
    fatalError(ErrorNumber::FileExists, Location::RenameDataFile);
  }
  // Nor can one whose directory its user may not change.
  if (OsError error = osMayRenameIn(swap.DataDirectory, swap.DataName)) {
    failOs(error, OsCall::Rename, swap.DataName, Location::RenameDataFile);
  }
}

void createWorkFile(Swap& swap, std::int16_t workFile, std::int16_t recordLength) {
  // Two runs in one directory would share the work file. A directory that may be searched but
  // not read cannot be locked; the work file's own lock then tells a second run.
  if (swap.Here.Readable) {
    if (OsError error = osHoldLock(swap.Here.Handle)) failOs(error, OsCall::Lock, ".", Location::OpenWorkFile);
  }
  swap.WorkName = osEntryLike(swap.Here, WorkFileName);
  clearLeftoverWorkFile(swap);
  createRecordFile(workFile, swap.Here, swap.WorkName, recordLength, Location::OpenWorkFile);
  swap.Work = keepFileHandle(workFile, Location::OpenWorkFile);
  if (OsError error = osHoldLock(swap.Work)) failOs(error, OsCall::Lock, swap.WorkName, Location::OpenWorkFile);
  swap.WorkVersion = osStatusOf(swap.Work);
}

void protectWorkFile(const Swap& swap) {
  if (OsError error = osTakeGuards(swap.Work, swap.Data)) {
    failOs(error, OsCall::Other, swap.WorkName, Location::ProtectWorkFile);
  }
}

void swapFiles(const Swap& swap) {
  // An "oldfile.dat" in any case is a name taken: the run stops with the conversion in
  // "newdata.dat" and the data file as it was.
  if (osNameKindIn(swap.Here, osEntryLike(swap.Here, OldFileName)) != NameKind::Missing) {
    fatalError(ErrorNumber::FileExists, Location::RenameDataFile);
  }
  if (!dataNameHoldsVersionRead(swap)) refuse(Location::RenameDataFile);
  if (!holds(swap.Here, swap.WorkName, swap.WorkVersion)) refuse(Location::RenameWorkFile);

  // The link is made of the open file, so it is the version read whatever its name holds now.
  Way way = Way::Usual;
  if (OsError error = osLinkOpenFile(swap.Data, swap.Here, OldFileName)) {
    // A version that a save meanwhile left without a name cannot be linked.
    if (!dataNameHoldsVersionRead(swap)) refuse(Location::RenameDataFile);
    way = onRefusal(Step::LinkOldFile, error, swap, OldFileName);
  }
  if (way == Way::Usual) tradeAfterLink(swap);
  if (way == Way::ExchangeFirst) tradeBeforeRename(swap);
  if (way == Way::TwoRenames) tradeByTwoRenames(swap);
  flushDirectories(swap);
}
