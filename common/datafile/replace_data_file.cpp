#include "replace_data_file.h"

#include <algorithm>

#include "error_numbers.h"
#include "fatal_error.h"
#include "hidden_name.h"
#include "name_checks.h"
#include "os_failure.h"
#include "os_guards.h"
#include "os_locks.h"
#include "trade_check.h"

namespace {

// A hidden name that another file took is drawn again; the random part makes a second clash
// unlikely, and these many mean that something makes files faster than chance would.
constexpr int HiddenNameDraws = 8;
constexpr std::string_view HiddenSuffix = ".new";

std::string hiddenPrefix(const std::string& dataName) { return "." + dataName + "."; }

// The new version as it was made: its hidden name and its status once flushed.
struct NewVersion {
  std::string Name;
  OsFileStatus Status;
};

// A change proven by the names: the run stops at the location with 70.
[[noreturn]] void refuse(Location location) { fatalError(ErrorNumber::WriteProtected, location); }

std::string hiddenNameOf(const std::string& dataName, Location location) {
  OsError error;
  std::string random = randomPart(error);
  if (error) failOs(error, OsCall::Other, dataName, location);
  return hiddenPrefix(dataName) + random + std::string(HiddenSuffix);
}

bool isHiddenNameOf(const std::string& dataName, std::string_view name) {
  const std::string prefix = hiddenPrefix(dataName);
  if (!name.starts_with(prefix) || !name.ends_with(HiddenSuffix)) return false;
  name.remove_prefix(prefix.size());
  name.remove_suffix(HiddenSuffix.size());
  return isRandomPart(name);
}

// Whether the two open files hold the same bytes, read a block at a time from their starts.
bool sameBytes(int a, int b, const std::string& name, Location location) {
  std::string blockA(64 * 1024, '\0'), blockB(blockA.size(), '\0');
  for (std::uint64_t offset = 0;;) {
    OsCount gotA = osReadAt(a, blockA.data(), blockA.size(), offset);
    if (gotA.Error) failOs(gotA.Error, OsCall::ReadRecord, name, location);
    OsCount gotB = osReadAt(b, blockB.data(), static_cast<std::size_t>(gotA.Bytes == 0 ? 1 : gotA.Bytes), offset);
    if (gotB.Error) failOs(gotB.Error, OsCall::ReadRecord, name, location);
    if (gotA.Bytes == 0) return gotB.Bytes == 0;
    // A short read of the second is read on from where it ended, as the next block.
    std::size_t count = static_cast<std::size_t>(std::min(gotA.Bytes, gotB.Bytes));
    if (count == 0 || blockA.compare(0, count, blockB, 0, count) != 0) return false;
    offset += count;
  }
}

// Whether the open file holds exactly the bytes.
bool holdsBytes(int handle, std::string_view bytes, const std::string& name, Location location) {
  std::string block(64 * 1024, '\0');
  for (std::uint64_t offset = 0;;) {
    OsCount got = osReadAt(handle, block.data(), block.size(), offset);
    if (got.Error) failOs(got.Error, OsCall::ReadRecord, name, location);
    auto count = static_cast<std::size_t>(got.Bytes);
    if (count == 0) return offset == bytes.size();
    if (offset + count > bytes.size() || bytes.substr(offset, count) != std::string_view(block).substr(0, count)) {
      return false;
    }
    offset += count;
  }
}

// The data file's "DATA~" opened for the comparison, where it is a regular file; none else.
OsHandle backupToCompare(const HeldDataFile& data, Location location) {
  const std::string backup = backupName(data.Name);
  std::optional<OsFileStatus> found = statusAt(data.Directory, backup, location);
  if (!found || found->Kind != NameKind::RegularFile) return {};
  OsOpened opened = osOpenIn(data.Directory, backup, Access::ReadOnly, Follow::NoLinks);
  if (osNameMissing(opened.Error)) return {};
  if (opened.Error) failOs(opened.Error, OsCall::Open, backup, location);
  return std::move(opened.Handle);
}

// A failure while the new version is made, or at its exchange: the new version loses its name on
// the way out, where the name still holds it, since only this run wrote it and it never held the
// data file. The failure told is the first; where the removal fails too, the file stays for a
// later run to clear or name (clearLeftoverVersions).
[[noreturn]] void failWithNewVersion(const HeldDataFile& data, const std::string& name, const OsFileStatus& made,
                                     OsError error, OsCall call, Location location) {
  if (osNameHolds(data.Directory, name, made).Holds) osRemoveName(data.Directory, name);
  failOs(error, call, name, location);
}

// Creates the new version under a hidden name that no one could make beforehand, locked so that
// a later run sees it in use, and writes the bytes; the data file's guards (its owner too, as
// root) come before the flush, and the file is closed once flushed, so that a close the system
// refuses is told.
NewVersion makeNewVersion(const HeldDataFile& data, std::string_view bytes) {
  constexpr Location At = Location::MakeNewVersion;
  for (int draw = 0; draw < HiddenNameDraws; ++draw) {
    std::string name = hiddenNameOf(data.Name, At);
    OsOpened made = osCreateIn(data.Directory, name, 0600);
    if (osNameTaken(made.Error)) continue;
    if (made.Error) failOs(made.Error, OsCall::Create, name, At);
    OsFileStatus status = statusOf(made.Handle, name, At);
    if (OsError error = osHoldLock(made.Handle)) failWithNewVersion(data, name, status, error, OsCall::Lock, At);
    if (OsError error = osWriteAll(made.Handle, bytes)) {
      failWithNewVersion(data, name, status, error, OsCall::WriteRecord, At);
    }
    if (OsError error = osTakeGuards(made.Handle, data.File)) {
      failWithNewVersion(data, name, status, error, OsCall::Other, At);
    }
    if (OsError error = osFlush(made.Handle)) failWithNewVersion(data, name, status, error, OsCall::Other, At);
    status = statusOf(made.Handle, name, At);
    if (OsError error = osClose(std::move(made.Handle))) {
      failWithNewVersion(data, name, status, error, OsCall::Other, At);
    }
    return {name, status};
  }
  fatalError(ErrorNumber::FileExists, At);
}

// Removes the name where it still holds that very file, and only then.
void removeIfHolds(const OsDirectory& directory, const std::string& name, const OsFileStatus& file, Location location) {
  if (!holds(directory, name, file, location)) refuse(location);
  if (OsError error = osRemoveName(directory, name)) failOs(error, OsCall::Other, name, location);
}

void exchange(const HeldDataFile& data, const std::string& a, const std::string& b, Location location) {
  if (OsError error = osExchange(data.Directory, a, data.Directory, b)) failOs(error, OsCall::Exchange, a, location);
}

void testSave(const HeldDataFile& data, const ReplaceOptions& options, ReplaceOptions::SaveAt now) {
  if (options.TestSaveAt != now) return;
  if (now == ReplaceOptions::SaveAt::InPlaceBeforeTheLastProof) {
    OsCount wrote = osWriteAt(options.TestSaveInto, options.TestSave.data(), options.TestSave.size(), 0);
    if (wrote.Error) failOs(wrote.Error, OsCall::WriteRecord, data.Name, Location::KeepBackup);
    return;
  }
  if (OsError error = osReplaceName(data.Directory, options.TestSave, data.Name)) {
    failOs(error, OsCall::Rename, options.TestSave, Location::ExchangeDataFile);
  }
}

// Whether the version read is still as it was read, asked of the handle held: a save in place by
// the program that had the data file open changes its size or modification time under any name.
bool stillAsRead(const HeldDataFile& data, Location location) {
  return sameFileVersion(statusOf(data.File, data.Name, location), data.Version);
}

// The version read, saved in place since the exchange and now under the name place, takes the
// data file's name back where that name still holds the new version as made, by an exchange
// checked as the first one is: where place then does not hold the new version as made (a save
// came under the data file's name just before), the names trade back; where the data file's name
// does not hold the version read (a save came just after), that save keeps it. Whether place
// holds the new version afterwards; where it does not, it holds the version read.
bool giveSaveBack(const HeldDataFile& data, const std::string& place, const NewVersion& made, Location location) {
  if (!holdsVersion(data.Directory, data.Name, made.Status, location)) return false;
  exchange(data, place, data.Name, location);
  Traded traded{.WorkNameHoldsVersionRead = holdsVersion(data.Directory, place, made.Status, location),
                .DataNameHoldsConversion = holds(data.Directory, data.Name, data.Version, location)};
  if (afterTrade(traded) != AfterTrade::TradeBack) return true;
  exchange(data, place, data.Name, location);
  return false;
}

// The version read, traded out under the hidden name, becomes "DATA~" or loses that name. The
// backup judged at the start is replaced only while its name still holds that very version of it:
// it is traded into the hidden name, proven to be that file, and only then removed. Once the
// version read has its last name (or just before it loses it), it must still be as read: a save
// in place that came meanwhile is given the data file's name back, "DATA~" is again what it was,
// and the answer is false, the new version removed where only this run has written it.
bool keepVersionRead(const HeldDataFile& data, const NewVersion& traded, const ReplaceOptions& options,
                     const std::optional<OsFileStatus>& backupJudged) {
  constexpr Location At = Location::KeepBackup;
  if (!options.KeepBackup) {
    testSave(data, options, ReplaceOptions::SaveAt::InPlaceBeforeTheLastProof);
    if (!stillAsRead(data, At)) {
      // Never removed: it gets the data file's name back, or keeps the hidden one.
      if (giveSaveBack(data, traded.Name, traded, At)) removeIfHolds(data.Directory, traded.Name, traded.Status, At);
      return false;
    }
    removeIfHolds(data.Directory, traded.Name, data.Version, At);
    return true;
  }
  const std::string backup = backupName(data.Name);
  std::optional<OsFileStatus> now = statusAt(data.Directory, backup, At);
  if (!now) {
    // Made meanwhile: the rename refuses, and the version read keeps the hidden name.
    if (OsError error = osRenameNoReplace(data.Directory, traded.Name, data.Directory, backup)) {
      failOs(error, OsCall::Rename, backup, At);
    }
    testSave(data, options, ReplaceOptions::SaveAt::InPlaceBeforeTheLastProof);
    if (stillAsRead(data, At)) return true;
    if (giveSaveBack(data, backup, traded, At)) removeIfHolds(data.Directory, backup, traded.Status, At);
    return false;
  }
  if (!backupJudged || !sameFileVersion(*now, *backupJudged)) refuse(At);
  exchange(data, traded.Name, backup, At);
  if (!holdsVersion(data.Directory, traded.Name, *backupJudged, At)) {
    // Replaced between the look and the trade: the names trade back, the version read keeps
    // the hidden name.
    exchange(data, traded.Name, backup, At);
    refuse(At);
  }
  testSave(data, options, ReplaceOptions::SaveAt::InPlaceBeforeTheLastProof);
  const bool kept = stillAsRead(data, At);
  if (!kept && giveSaveBack(data, backup, traded, At)) {
    // "DATA~" holds the new version, the hidden name the former backup: they trade back, and the
    // new version, under the hidden name again, is removed.
    exchange(data, traded.Name, backup, At);
    removeIfHolds(data.Directory, traded.Name, traded.Status, At);
    return false;
  }
  removeIfHolds(data.Directory, traded.Name, *backupJudged, At);
  return kept;
}

void flushDirectory(const HeldDataFile& data) {
  // A directory that may be searched but not read cannot be opened for its flush.
  if (!data.Directory.Readable) return;
  if (OsError error = osFlush(data.Directory.Handle)) {
    failOs(error, OsCall::Other, data.Name, Location::FlushDataDirectory);
  }
}

}  // namespace

HeldDataFile holdDataFile(WalkedName found, Location location) {
  if (found.End != WalkEnd::Found) fatalError(ErrorNumber::FileNotFound, location);
  HeldDataFile held{std::move(found.Directory), std::move(found.Entry), std::move(found.Opened), {}};
  if (OsError error = osHoldLock(held.File)) failOs(error, OsCall::Lock, held.Name, location);
  held.Version = statusOf(held.File, held.Name, location);
  if (!holdsVersion(held.Directory, held.Name, held.Version, location)) refuse(location);
  return held;
}

bool stillTheVersionRead(const HeldDataFile& data) {
  constexpr Location At = Location::HoldDataFile;
  const std::optional<OsFileStatus> named = statusAt(data.Directory, data.Name, At);
  return named && sameFileVersion(*named, data.Version) && stillAsRead(data, At);
}

std::string backupName(const std::string& dataName) { return dataName + "~"; }

BackupFound judgeBackup(const std::optional<OsFileStatus>& found, std::uint32_t dataOwner) {
  if (!found) return BackupFound::Missing;
  switch (found->Kind) {
    case NameKind::Missing:
      return BackupFound::Missing;
    case NameKind::SymbolicLink:
      return BackupFound::SymbolicLink;
    case NameKind::Other:
      return BackupFound::NotAFile;
    case NameKind::RegularFile:
      break;
  }
  if (found->Owner != dataOwner) return BackupFound::OthersFile;
  if (found->Links != 1) return BackupFound::OtherNames;
  return BackupFound::Own;
}

std::string_view backupRefusal(BackupFound found) {
  switch (found) {
    case BackupFound::Missing:
    case BackupFound::Own:
      break;
    case BackupFound::SymbolicLink:
      return "is a symbolic link";
    case BackupFound::NotAFile:
      return "is not a regular file";
    case BackupFound::OthersFile:
      return "belongs to another user than the data file";
    case BackupFound::OtherNames:
      return "has other names";
  }
  return "";
}

ReplaceAnswer replaceDataFile(const HeldDataFile& data, std::string_view bytes, const ReplaceOptions& options) {
  // What refuses the replacement, looked at before anything is made.
  std::optional<OsFileStatus> backup;
  ReplaceAnswer answer;
  if (options.KeepBackup) {
    backup = statusAt(data.Directory, backupName(data.Name), Location::CheckBackup);
    answer.Backup = judgeBackup(backup, data.Version.Owner);
    if (answer.Backup != BackupFound::Missing && answer.Backup != BackupFound::Own) {
      answer.Outcome = Replaced::BackupRefused;
      return answer;
    }
  }
  if (OsError error = osMayRenameIn(data.Directory, data.Name)) {
    failOs(error, OsCall::Rename, data.Name, Location::CheckBackup);
  }
  if (!holdsVersion(data.Directory, data.Name, data.Version, Location::CheckBackup)) {
    answer.Outcome = Replaced::ChangedMeanwhile;
    return answer;
  }
  answer.KeptLeftovers = clearLeftoverVersions(data, bytes);

  NewVersion made = makeNewVersion(data, bytes);
  constexpr Location At = Location::ExchangeDataFile;
  testSave(data, options, ReplaceOptions::SaveAt::OnceTheNewVersionIsMade);
  // Only while the data file is still the version read: a save while the new version was made.
  if (!holdsVersion(data.Directory, data.Name, data.Version, At)) {
    removeIfHolds(data.Directory, made.Name, made.Status, At);
    flushDirectory(data);
    answer.Outcome = Replaced::ChangedMeanwhile;
    return answer;
  }
  if (!holds(data.Directory, made.Name, made.Status, At)) refuse(At);
  testSave(data, options, ReplaceOptions::SaveAt::JustBeforeTheExchange);
  if (OsError error = osExchange(data.Directory, made.Name, data.Directory, data.Name)) {
    failWithNewVersion(data, made.Name, made.Status, error, OsCall::Exchange, At);
  }
  testSave(data, options, ReplaceOptions::SaveAt::JustAfterTheExchange);
  // What was traded out must be the version read: device, inode, size and modification time.
  Traded traded{.WorkNameHoldsVersionRead = holdsVersion(data.Directory, made.Name, data.Version, At),
                .DataNameHoldsConversion = holds(data.Directory, data.Name, made.Status, At)};
  switch (afterTrade(traded)) {
    case AfterTrade::TradeBack:
      // A save came between the last look and the trade: it gets its name back, and the new
      // version, under the hidden name again, is removed.
      exchange(data, made.Name, data.Name, At);
      removeIfHolds(data.Directory, made.Name, made.Status, At);
      flushDirectory(data);
      answer.Outcome = Replaced::ChangedMeanwhile;
      return answer;
    case AfterTrade::KeepNewSave:
      // A save came just after the trade and holds the data file's name: the version read is
      // kept as it would have been, and the save stays.
      keepVersionRead(data, made, options, backup);
      flushDirectory(data);
      answer.Outcome = Replaced::ChangedMeanwhile;
      return answer;
    case AfterTrade::Finish:
      break;
  }
  // A save in place into the version read after the check: it has the data file's name again.
  const bool kept = keepVersionRead(data, made, options, backup);
  flushDirectory(data);
  answer.Outcome = kept ? Replaced::Done : Replaced::ChangedMeanwhile;
  return answer;
}

std::vector<std::string> clearLeftoverVersions(const HeldDataFile& data, std::string_view newBytes) {
  constexpr Location At = Location::ClearLeftoverVersions;
  std::vector<std::string> kept;
  // A directory that may only be searched cannot be listed.
  if (!data.Directory.Readable) return kept;
  OsError error;
  std::vector<std::string> names = osNamesIn(data.Directory, error);
  if (error) failOs(error, OsCall::Other, data.Name, At);
  const std::uint32_t user = osEffectiveUser();
  for (const std::string& name : names) {
    if (!isHiddenNameOf(data.Name, name)) continue;
    std::optional<OsFileStatus> found = statusAt(data.Directory, name, At);
    if (!found || found->Kind != NameKind::RegularFile || found->Links != 1 ||
        (found->Owner != data.Version.Owner && found->Owner != user)) {
      continue;
    }
    OsOpened opened = osOpenIn(data.Directory, name, Access::ReadOnly, Follow::NoLinks);
    if (osNameMissing(opened.Error)) continue;
    if (opened.Error) failOs(opened.Error, OsCall::Open, name, At);
    OsFileStatus status = statusOf(opened.Handle, name, At);
    // Another file under the name since the look, or one that a running replacement holds.
    if (!sameFile(status, *found) || !osTakeLock(opened.Handle)) continue;
    OsHandle backup = backupToCompare(data, At);
    bool worthless = status.Size == 0 || holdsBytes(opened.Handle, newBytes, name, At) ||
                     sameBytes(opened.Handle, data.File, name, At) ||
                     (backup >= 0 && sameBytes(opened.Handle, backup, name, At));
    if (!worthless) {
      kept.push_back(name);
      continue;
    }
    // Only the bytes that were compared lose their name.
    if (!holdsVersion(data.Directory, name, status, At)) continue;
    if (OsError removed = osRemoveName(data.Directory, name)) failOs(removed, OsCall::Other, name, At);
  }
  return kept;
}
