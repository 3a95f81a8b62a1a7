#include "swap.h"

#include <array>
#include <cstddef>
#include <optional>

#include "error_numbers.h"
#include "fatal_error.h"
#include "guards.h"
#include "name_checks.h"
#include "os_failure.h"
#include "os_guards.h"
#include "os_locks.h"
#include "os_names.h"
#include "path_rule.h"
#include "record_layout.h"
#include "swap_plan.h"

namespace {

const std::string WorkFileName = "newdata.dat";
const std::string OldFileName = "oldfile.dat";
// Names longer than this the old system could not rename; its users' scripts know the limit.
constexpr std::size_t RenameNameLimit = 127;

// The calls of the swap that change names, and where a refusal of each is reported: with the
// number that the errno table gives its code for the call.
enum class Step : std::size_t {
  LinkOldFile,
  Exchange,
  TradeBack,
  RenameOldFile,
  RenameToDataName,
  RemoveWorkName,
  Flush,
  Count
};

struct StepRow {
  Step Name;
  OsCall Call;
  Location At;
};

constexpr std::array<StepRow, static_cast<std::size_t>(Step::Count)> Steps{{
    {Step::LinkOldFile, OsCall::Link, Location::RenameDataFile},
    {Step::Exchange, OsCall::Exchange, Location::RenameWorkFile},
    {Step::TradeBack, OsCall::Exchange, Location::RenameWorkFile},
    {Step::RenameOldFile, OsCall::Rename, Location::RenameDataFile},
    {Step::RenameToDataName, OsCall::Rename, Location::RenameWorkFile},
    {Step::RemoveWorkName, OsCall::Other, Location::RemoveWorkName},
    {Step::Flush, OsCall::Other, Location::FlushDirectories},
}};

// Every step has its row, at its own place.
constexpr bool everyStepHasItsRow() {
  for (std::size_t at = 0; at < Steps.size(); ++at) {
    if (Steps[at].Name != static_cast<Step>(at)) return false;
  }
  return true;
}
static_assert(everyStepHasItsRow());

constexpr const StepRow& rowOf(Step step) { return Steps[static_cast<std::size_t>(step)]; }

// A call of the swap that must be made: a refusal ends the run where the table says.
void make(Step step, OsError error, const std::string& name) {
  if (error) failOs(error, rowOf(step).Call, name, rowOf(step).At);
}

[[noreturn]] void refuse(Location location) { fatalError(ErrorNumber::WriteProtected, location); }

// The entry of the current directory that the name is by the case rule; a look or a listing that
// fails ends the run with its own number, so that a name is never taken for missing unproven.
std::string entryHere(const Swap& swap, const std::string& name, Location location) {
  OsError error;
  std::string entry = osEntryLike(swap.Here, name, error);
  if (error) failOs(error, OsCall::Other, name, location);
  return entry;
}

bool dataNameHoldsVersionRead(const Swap& swap, Location location) {
  return holdsVersion(swap.DataDirectory, swap.DataName, swap.DataVersion, location);
}

Traded tradedNow(const Swap& swap) {
  return {
      .WorkNameHoldsVersionRead = holdsVersion(swap.Here, swap.WorkName, swap.DataVersion, Location::RenameWorkFile),
      .DataNameHoldsConversion = holds(swap.DataDirectory, swap.DataName, swap.WorkVersion, Location::RenameWorkFile)};
}

// The names trade their files once more; a trade back that fails is reported as itself.
void tradeBack(const Swap& swap) {
  make(Step::TradeBack, osExchange(swap.DataDirectory, swap.DataName, swap.Here, swap.WorkName), swap.WorkName);
}

// Removes the "oldfile.dat" that this run made, while the data file's name still holds the
// original, so that a refused swap leaves the names as they were.
void removeOwnLink(const Swap& swap) {
  if (!holds(swap.Here, OldFileName, swap.DataVersion, Location::RenameDataFile) ||
      !dataNameHoldsVersionRead(swap, Location::RenameDataFile)) {
    return;
  }
  make(Step::RenameOldFile, osRemoveName(swap.Here, OldFileName), OldFileName);
}

// Removes "newdata.dat" where it is a second name of the version read, which keeps "oldfile.dat".
void removeSecondName(const Swap& swap) {
  if (!holds(swap.Here, swap.WorkName, swap.DataVersion, Location::RemoveWorkName)) refuse(Location::RemoveWorkName);
  make(Step::RemoveWorkName, osRemoveName(swap.Here, swap.WorkName), swap.WorkName);
}

// The two renames of the old system, each refusing to replace a file: the data file's name is
// empty between them, with the original safe as "oldfile.dat".
void tradeByTwoRenames(const Swap& swap) {
  if (!dataNameHoldsVersionRead(swap, Location::RenameDataFile)) refuse(Location::RenameDataFile);
  make(Step::RenameOldFile, osRenameNoReplace(swap.DataDirectory, swap.DataName, swap.Here, OldFileName), OldFileName);
  if (!holdsVersion(swap.Here, OldFileName, swap.DataVersion, Location::RenameDataFile)) {
    // Saved anew or changed in the moment before the rename: it gets its name back.
    make(Step::RenameOldFile, osRenameNoReplace(swap.Here, OldFileName, swap.DataDirectory, swap.DataName),
         OldFileName);
    refuse(Location::RenameDataFile);
  }
  if (!holds(swap.Here, swap.WorkName, swap.WorkVersion, Location::RenameWorkFile)) refuse(Location::RenameWorkFile);
  make(Step::RenameToDataName, osRenameNoReplace(swap.Here, swap.WorkName, swap.DataDirectory, swap.DataName),
       swap.WorkName);
}

// A refused exchange goes on by the two renames only where the file system cannot exchange names
// at all; any other refusal ends the run.
void expectUnsupported(OsError error, const Swap& swap) {
  if (!osCallUnsupported(error, rowOf(Step::Exchange).Call)) make(Step::Exchange, error, swap.WorkName);
}

// "oldfile.dat" is a second name of the version read by now. The two names trade their files in
// one step, and "newdata.dat", then a second name of the original, is removed.
void tradeAfterLink(const Swap& swap) {
  // A save made while the link was made: the link holds the version read, which stays.
  if (!dataNameHoldsVersionRead(swap, Location::RenameDataFile)) refuse(Location::RenameDataFile);
  if (!holds(swap.Here, swap.WorkName, swap.WorkVersion, Location::RenameWorkFile)) {
    removeOwnLink(swap);
    refuse(Location::RenameWorkFile);
  }
  if (OsError error = osExchange(swap.Here, swap.WorkName, swap.DataDirectory, swap.DataName)) {
    // Whatever stops the trade, the data file is left with the names it had.
    removeOwnLink(swap);
    expectUnsupported(error, swap);
    tradeByTwoRenames(swap);
    return;
  }
  switch (afterTrade(tradedNow(swap))) {
    case AfterTrade::TradeBack:
      tradeBack(swap);
      refuse(Location::RenameWorkFile);
    case AfterTrade::KeepNewSave:
      removeSecondName(swap);
      refuse(Location::RenameWorkFile);
    case AfterTrade::Finish:
      removeSecondName(swap);
      return;
  }
}

// The link was refused to protect the original: the names trade their files first, and
// "newdata.dat", by then the original, becomes "oldfile.dat" without replacing. Should the run be
// cut short between the two, that "newdata.dat" is no leftover that a later run may remove.
void tradeBeforeRename(const Swap& swap) {
  if (OsError error = osExchange(swap.Here, swap.WorkName, swap.DataDirectory, swap.DataName)) {
    expectUnsupported(error, swap);
    tradeByTwoRenames(swap);
    return;
  }
  AfterTrade after = afterTrade(tradedNow(swap));
  if (after == AfterTrade::TradeBack) {
    tradeBack(swap);
    refuse(Location::RenameWorkFile);
  }
  if (OsError error = osRenameNoReplace(swap.Here, swap.WorkName, swap.Here, OldFileName)) {
    // The data file as it was, the conversion in "newdata.dat"; a new save keeps its name.
    if (after == AfterTrade::Finish) tradeBack(swap);
    make(Step::RenameOldFile, error, OldFileName);
  }
  if (after == AfterTrade::KeepNewSave) refuse(Location::RenameWorkFile);
}

// Whether the original, once traded into "newdata.dat", may be renamed in the current directory
// as far as the directory's sticky bit goes.
bool originalMayBeRenamedHere(const Swap& swap) {
  return stickyLetsRename(statusOf(swap.Here.Handle, ".", Location::RenameDataFile), swap.DataVersion,
                          osEffectiveUser());
}

LinkAnswer linkOldFile(const Swap& swap) {
  // The link is made of the file that was found, so it is the version read whatever its name
  // holds now.
  OsError error = osLinkOpenFile(swap.Data, swap.Here, OldFileName);
  if (!error) return LinkAnswer::Made;
  // A version that a save meanwhile left without a name cannot be linked.
  if (!dataNameHoldsVersionRead(swap, Location::RenameDataFile)) refuse(Location::RenameDataFile);
  if (!osCallUnsupported(error, rowOf(Step::LinkOldFile).Call)) make(Step::LinkOldFile, error, OldFileName);
  OsError lookError;
  bool isProtected = osLinkProtected(swap.Data, lookError);
  make(Step::LinkOldFile, lookError, OldFileName);
  return isProtected ? LinkAnswer::Protected : LinkAnswer::Unsupported;
}

// A directory that its user may search but not read cannot be opened for its flush; the renames
// in it are the system's to write out.
void flushDirectories(const Swap& swap) {
  if (swap.Here.Readable) make(Step::Flush, osFlush(swap.Here.Handle), ".");
  if (!swap.DataDirectory.Readable) return;
  OsError error;
  bool same = osSameDirectory(swap.Here, swap.DataDirectory, error);
  make(Step::Flush, error, swap.DataName);
  if (!same) make(Step::Flush, osFlush(swap.DataDirectory.Handle), swap.DataName);
}

// Reads up to a record of the open file from the offset, as far as the file goes.
std::size_t readUpToARecord(int handle, std::string& record, std::uint64_t offset, const std::string& name) {
  std::size_t got = 0;
  while (got < record.size()) {
    OsCount read = osReadAt(handle, record.data() + got, record.size() - got, offset + got);
    if (read.Error) failOs(read.Error, OsCall::ReadRecord, name, Location::ClearLeftover);
    if (read.Bytes == 0) break;
    got += static_cast<std::size_t>(read.Bytes);
  }
  return got;
}

// Whether the open file's bytes are, from the first, what this run writes into "newdata.dat": the
// conversion of the data file's records as the run reads them, cut at any byte (empty included).
// Only such a file can the run write again, so only it loses nothing when it is cleared. One
// record of each file is held at a time, and the data file is read only as far as the leftover
// goes.
bool holdsThisRunsConversion(int handle, const std::string& name, const RecordsToConvert& records) {
  OldRecord old = oldRecordFields(defineFieldViews(records.DataFile, OldRecordWidths, Location::ClearLeftover));
  std::string conversion;
  NewRecord converted =
      newRecordFields(defineFieldViewsOverText(conversion, NewRecordLength, NewRecordWidths, Location::ClearLeftover));
  std::string found(static_cast<std::size_t>(NewRecordLength), '\0');
  for (std::int32_t recordNumber = 1;; ++recordNumber) {
    std::uint64_t offset = static_cast<std::uint64_t>(recordNumber - 1) * NewRecordLength;
    std::size_t got = readUpToARecord(handle, found, offset, name);
    if (got == 0) return true;
    // More than the run writes.
    if (recordNumber > records.Count) return false;
    readRecord(records.DataFile, recordNumber, Location::ClearLeftover);
    convertRecord(old, converted);
    if (std::string_view(found).substr(0, got) != std::string_view(conversion).substr(0, got)) return false;
    // Cut within this record: the file ends here.
    if (got < found.size()) return true;
  }
}

// A leftover work file is never written into: where this user may remove it and it holds what this
// run would write into it again, its name is removed, so any other names it has keep their bytes,
// and the work file is created anew under the same spelling. Anything else is kept.
void clearLeftoverWorkFile(const Swap& swap, const RecordsToConvert& records) {
  // Reading and writing one file under two record lengths would destroy the data file.
  OsStatus linked = osStatusIn(swap.Here, swap.WorkName, Follow::Links);
  if (swap.Data >= 0 && linked.Found && sameFile(*linked.Found, swap.DataVersion)) {
    fatalError(ErrorNumber::BadFileName, Location::CompareFiles);
  }
  std::optional<OsFileStatus> found = statusAt(swap.Here, swap.WorkName, Location::ClearLeftover);
  if (!found) return;
  switch (found->Kind) {
    case NameKind::Missing:
    case NameKind::SymbolicLink:
    case NameKind::Other:
      // A planted link would have the run write wherever it leads.
      fatalError(ErrorNumber::AccessDenied, Location::OpenWorkFile);
    case NameKind::RegularFile:
      break;
  }
  // Another user's file, root's included, is that user's to remove; only root, converting for the
  // data file's owner, clears a leftover of that owner's, as a run of its own cut short leaves one.
  std::uint32_t user = osEffectiveUser();
  bool othersFile = found->Owner != user;
  if (othersFile && (user != 0 || found->Owner != swap.DataVersion.Owner)) {
    fatalError(ErrorNumber::AccessDenied, Location::ClearLeftover);
  }
  // It loses its name only, so what counts is whether the user may remove it, not write it: a
  // run killed after the converted file got a read-only data file's permissions leaves one.
  if (OsError error = osMayRenameIn(swap.Here, swap.WorkName)) {
    failOs(error, OsCall::Rename, swap.WorkName, Location::ClearLeftover);
  }
  OsOpened leftover = osOpenIn(swap.Here, swap.WorkName, Access::ReadOnly, Follow::NoLinks);
  if (leftover.Error) failOs(leftover.Error, OsCall::Open, swap.WorkName, Location::ClearLeftover);
  OsFileStatus compared = statusOf(leftover.Handle, swap.WorkName, Location::ClearLeftover);
  bool same = sameFile(compared, *found);
  // The work file of a run that is still going, in a directory that cannot be locked.
  bool inUse = same && osLockedElsewhere(leftover.Handle);
  bool thisRunsConversion = same && !inUse && holdsThisRunsConversion(leftover.Handle, swap.WorkName, records);
  leftover.Handle.reset();
  if (!same || inUse) refuse(Location::OpenWorkFile);
  if (!thisRunsConversion) {
    fatalError(othersFile ? ErrorNumber::AccessDenied : ErrorNumber::FileExists, Location::ClearLeftover);
  }
  // Only the bytes that were compared lose their name: a write meanwhile keeps it.
  if (!holdsVersion(swap.Here, swap.WorkName, compared, Location::ClearLeftover)) refuse(Location::OpenWorkFile);
  if (OsError error = osRemoveName(swap.Here, swap.WorkName)) {
    failOs(error, OsCall::Other, swap.WorkName, Location::ClearLeftover);
  }
}

}  // namespace

Swap locateDataFile(FoundFile dataFile) {
  Swap swap;
  OsError error;
  swap.Here = osOpenCurrentDirectory(error);
  if (error) failOs(error, OsCall::Open, WorkFileName, Location::OpenWorkFile);
  if (dataFile.IsDevice) return swap;
  swap.DataDirectory = std::move(dataFile.Directory);
  swap.DataName = dataFile.Entry;
  swap.DataNameHasTwin = dataFile.CaseTwin;
  swap.Data = std::move(dataFile.Pinned);
  // The version as it stands under the lock, which the records are read from.
  swap.DataVersion = statusOf(swap.Data, swap.DataName, Location::OpenDataFile);
  // The original gets a name in the current directory: never in one of a stranger's, who could
  // read it there and remove it.
  OsFileStatus here = statusOf(swap.Here.Handle, ".", Location::OpenWorkFile);
  std::uint32_t user = osEffectiveUser();
  if (here.Owner != 0 && here.Owner != user && here.Owner != swap.DataVersion.Owner) {
    fatalError(ErrorNumber::AccessDenied, Location::OpenWorkFile);
  }
  // Nor in one that another user may write and that is not sticky, where that user could remove
  // "oldfile.dat", the only copy of what the conversion leaves out.
  constexpr std::uint32_t Sticky = 01000;
  if ((here.Mode & Sticky) == 0) {
    OsError looked;
    bool othersMayWrite = osOthersMayWrite(swap.Here, looked);
    if (looked) failOs(looked, OsCall::Other, ".", Location::OpenWorkFile);
    if (othersMayWrite) fatalError(ErrorNumber::AccessDenied, Location::OpenWorkFile);
  }
  return swap;
}

void refuseWhatCannotBeSwapped(const Swap& swap, std::string_view dataFileName) {
  // A device cannot be renamed.
  if (swap.Data < 0) fatalError(ErrorNumber::FileNotFound, Location::RenameDataFile);
  if (dataFileName.size() > RenameNameLimit) fatalError(ErrorNumber::BadFileName, Location::RenameDataFile);
  // The converted file would take the name beside a file that the old system could not tell
  // from it, and the name typed could mean either.
  if (swap.DataNameHasTwin) fatalError(ErrorNumber::FileExists, Location::RenameWorkFile);
  // A data file that is "oldfile.dat" itself cannot be given that name.
  if (holds(swap.Here, entryHere(swap, OldFileName, Location::RenameDataFile), swap.DataVersion,
            Location::RenameDataFile)) {
    fatalError(ErrorNumber::FileExists, Location::RenameDataFile);
  }
  // Nor can one whose directory its user may not change.
  if (OsError error = osMayRenameIn(swap.DataDirectory, swap.DataName)) {
    failOs(error, OsCall::Rename, swap.DataName, Location::RenameDataFile);
  }
}

void createWorkFile(Swap& swap, const RecordsToConvert& records, std::int16_t workFile, std::int16_t recordLength) {
  // Two runs in one directory would share the work file. A directory that may be searched but
  // not read cannot be locked; the work file's own lock then tells a second run.
  if (swap.Here.Readable) {
    if (OsError error = osHoldLock(swap.Here.Handle)) failOs(error, OsCall::Lock, ".", Location::OpenWorkFile);
  }
  swap.WorkName = entryHere(swap, WorkFileName, Location::OpenWorkFile);
  clearLeftoverWorkFile(swap, records);
  OsOpened created = osCreateIn(swap.Here, swap.WorkName, 0600);
  // Made meanwhile: another run's.
  if (osNameTaken(created.Error)) refuse(Location::OpenWorkFile);
  if (created.Error) failOs(created.Error, OsCall::Create, swap.WorkName, Location::OpenWorkFile);
  // The record file holds the work file from here on, and closes it.
  int work = created.Handle;
  adoptRecordFile(workFile, std::move(created.Handle), swap.WorkName, recordLength, Location::OpenWorkFile);
  if (OsError error = osHoldLock(work)) failOs(error, OsCall::Lock, swap.WorkName, Location::OpenWorkFile);
  swap.WorkVersion = statusOf(work, swap.WorkName, Location::OpenWorkFile);
}

void protectWorkFile(const Swap& swap, std::int16_t workFile, std::int16_t dataFile) {
  int work = recordFileHandle(workFile, Location::ProtectWorkFile);
  int data = recordFileHandle(dataFile, Location::ProtectWorkFile);
  giveGuards(work, data, swap.WorkName, Location::ProtectWorkFile);
}

void swapFiles(const Swap& swap) {
  // An "oldfile.dat" is a name taken: the run stops with the conversion in "newdata.dat" and the
  // data file as it was. The exact spelling is looked at now, other spellings as the directory
  // was listed at its first case check; the link itself refuses an exact name made since.
  if (statusAt(swap.Here, entryHere(swap, OldFileName, Location::RenameDataFile), Location::RenameDataFile)) {
    fatalError(ErrorNumber::FileExists, Location::RenameDataFile);
  }
  if (!dataNameHoldsVersionRead(swap, Location::RenameDataFile)) refuse(Location::RenameDataFile);
  if (!holds(swap.Here, swap.WorkName, swap.WorkVersion, Location::RenameWorkFile)) refuse(Location::RenameWorkFile);

  LinkAnswer link = linkOldFile(swap);
  switch (chooseWay(link, link == LinkAnswer::Protected && originalMayBeRenamedHere(swap))) {
    case Way::Usual:
      tradeAfterLink(swap);
      break;
    case Way::ExchangeFirst:
      tradeBeforeRename(swap);
      break;
    case Way::TwoRenames:
      tradeByTwoRenames(swap);
      break;
  }
  flushDirectories(swap);
}
