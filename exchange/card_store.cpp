#include "card_store.h"

#include <algorithm>

#include "contact_uid.h"
#include "exchange_failure.h"
#include "hidden_name.h"
#include "os_files.h"
#include "os_locks.h"
#include "os_names.h"
#include "walk_failure.h"

namespace {

// A new content: hidden, and not ending in ".vcf", so that no reader takes it for a card, and of
// a random part that no one can know beforehand, so that no file made at the name blocks it. It
// only ever holds a content that this run wrote, so a run that was ended leaves nothing else
// under such a name.
constexpr std::string_view NewStart = ".marmot-card-", NewEnding = ".tmp";
// A card moved aside: the version that a new content took the place of, or a card to be
// removed, until it is proven to be the version read. What a run that was ended leaves under
// such a name may be an address book's save, so no run removes it.
constexpr std::string_view AsideStart = ".marmot-aside-", AsideEnding = ".tmp";
// What runs of marmot-show wrote their new cards under before: the start, a UUID, and a dash and
// a random part or nothing, and the end. They held new contents only.
constexpr std::string_view FormerStart = ".marmot-show-", FormerEnding = ".tmp";
// A name that another file has is drawn again, so many times that only a file made at every name
// drawn stops the card.
constexpr int HiddenNameDraws = 16;

bool hasRandomPart(std::string_view name, std::string_view start, std::string_view ending) {
  return name.size() == start.size() + RandomPartLength + ending.size() && name.starts_with(start) &&
         name.ends_with(ending) && isRandomPart(name.substr(start.size(), RandomPartLength));
}

bool isFormerName(std::string_view name) {
  if (!name.starts_with(FormerStart) || !name.ends_with(FormerEnding) ||
      name.size() < FormerStart.size() + ContactUuidLength + FormerEnding.size()) {
    return false;
  }
  name.remove_prefix(FormerStart.size());
  name.remove_suffix(FormerEnding.size());
  if (!isContactUuid(name.substr(0, ContactUuidLength))) return false;
  std::string_view rest = name.substr(ContactUuidLength);
  return rest.empty() || (rest.starts_with('-') && isRandomPart(rest.substr(1)));
}

// A new content, a temporary status or what a former run wrote: no one's work once the lock is
// this run's.
bool isLeftover(std::string_view name) {
  return hasRandomPart(name, NewStart, NewEnding) || isStatusTemporary(name) || isFormerName(name);
}

// Whether the name holds that very file. A status call that fails proves no change: it sets the
// error.
bool holds(const CardStore& store, const std::string& entry, const OsFileStatus& file, OsError& error) {
  OsHolding held = osNameHolds(store.Directory, entry, file);
  error = held.Error;
  return held.Holds;
}

// Removes a file that this run wrote, where its name is proven to hold it still.
void removeOwn(CardStore& store, const std::string& name, const OsFileStatus& file) {
  OsError error;
  if (holds(store, name, file, error)) osRemoveName(store.Directory, name);
}

// A failure that ends the run: the new contents written so far are removed first.
[[noreturn]] void failStore(CardStore& store, OsError error) {
  for (const PendingCard& pending : store.Pending) {
    if (!pending.Hidden.empty() && !pending.Placed) removeOwn(store, pending.Hidden, pending.Written);
  }
  failProgram(CannotRead, store.Name, osErrorText(error));
}

// The bytes of the open file from its start, up to the count; a read that fails says why. The
// text first takes the size that the file had, and a byte more to see it end, then grows a piece
// at a time, so that it holds no more than the file gave. A read that stops short at that size
// is at the end, with no read more to prove it: a file that grew meanwhile is another version,
// which the look after the read tells.
OsError readAll(int handle, std::string& bytes, std::size_t count, std::size_t size) {
  bytes.assign(std::min(size, count - 1) + 1, '\0');
  std::size_t done = 0;
  while (done < count) {
    if (done == bytes.size()) bytes.resize(done + std::min(CardPiece, count - done));
    OsCount got = osReadAt(handle, bytes.data() + done, bytes.size() - done, done);
    if (got.Error) return got.Error;
    if (got.Bytes == 0) break;
    done += static_cast<std::size_t>(got.Bytes);
    if (done == size && done < bytes.size()) break;
  }
  bytes.resize(done);
  return {};
}

// The card of the open handle, a regular file of the owner's within the bound whose status, the
// version read, is in File: as many bytes as it holds, read into storage of that size, and more
// only if it grows meanwhile (up to the largest card), so that a card holds no more storage than
// its bytes; then the look after the read, which must find the same version.
ReadCard readOpened(CardStore& store, ReadCard read, const OsHandle& handle) {
  const auto size = static_cast<std::size_t>(std::max<std::int64_t>(read.File.Size, 0));
  OsError error = readAll(handle, read.Bytes, static_cast<std::size_t>(LargestCard) + 1, size);
  OsStatus after;
  if (!error) error = (after = osStatusOf(handle)).Error;
  if (error) {
    refuseCard(store, read.Name, osErrorText(error));
    read.Found = CardFound::Failed;
    return read;
  }
  read.Found = read.Bytes.size() > static_cast<std::size_t>(LargestCard)               ? CardFound::TooLarge
               : !sameFileVersion(*after.Found, read.File) || read.Bytes.size() > size ? CardFound::ChangedInRead
                                                                                       : CardFound::Card;
  return read;
}

// A free name of the start, a random part and the end, moved or made there by the call, which
// is made again at another name where the name is taken.
template <typename Call>
OsError atRandomName(CardStore& store, std::string_view start, std::string_view ending, std::string& name, Call call) {
  OsError error;
  for (int draw = 1;; ++draw) {
    OsError drawn;
    name = std::string(start) + randomPart(drawn) + std::string(ending);
    if (drawn) failStore(store, drawn);
    error = call(name);
    if (!error || !osNameTaken(error) || draw == HiddenNameDraws) return error;
  }
}

void placeNew(CardStore& store, PendingCard& pending) {
  const std::string& name = pending.Read.Name;
  OsError error = osRenameNoReplace(store.Directory, pending.Hidden, store.Directory, name);
  if (!error) {
    pending.Placed = true;
    return;
  }
  removeOwn(store, pending.Hidden, pending.Written);
  refuseCard(store, name,
             osNameTaken(error) ? "made while the card was written: the card is not written" : osErrorText(error));
}

// The new content trades places with the card, and what it took the place of must be the
// version read: else the two trade back, and the save made meanwhile keeps the card's name.
void placeReplacing(CardStore& store, PendingCard& pending) {
  const std::string& name = pending.Read.Name;
  std::string aside;
  OsError error = atRandomName(store, AsideStart, AsideEnding, aside, [&](const std::string& free) {
    return osRenameNoReplace(store.Directory, pending.Hidden, store.Directory, free);
  });
  if (error) {
    removeOwn(store, pending.Hidden, pending.Written);
    return refuseCard(store, pending.Hidden, osErrorText(error));
  }
  if ((error = osExchange(store.Directory, aside, store.Directory, name))) {
    removeOwn(store, aside, pending.Written);
    return refuseCard(
        store, name,
        osNameMissing(error) ? "removed while the card was written: the card is not written" : osErrorText(error));
  }
  OsStatus took = osStatusIn(store.Directory, aside, Follow::NoLinks);
  if (!took.Error && took.Found && sameFileVersion(*took.Found, pending.Read.File)) {
    pending.Placed = true;
    if ((error = osRemoveName(store.Directory, aside))) refuseCard(store, aside, osErrorText(error));
    return;
  }
  // Not proven the version read: traded back, and the new content, once it is back at the aside
  // name, removed. Whatever else is there then is some save's, and stays.
  if (OsError back = osExchange(store.Directory, aside, store.Directory, name)) {
    refuseCard(store, aside, "the version that the card's new content took the place of is kept here");
    return refuseCard(store, name, osErrorText(back));
  }
  OsError looked;
  if (holds(store, aside, pending.Written, looked)) {
    osRemoveName(store.Directory, aside);
  } else {
    refuseCard(store, aside, "a version of the card saved while it was written is kept here");
  }
  refuseCard(store, name,
             took.Error ? osErrorText(took.Error) : "changed while the card was written: the card is not written");
}

// The card is moved aside, proven there to be the version read and removed; else moved back.
void placeRemoval(CardStore& store, PendingCard& pending) {
  const std::string& name = pending.Read.Name;
  std::string aside;
  OsError error = atRandomName(store, AsideStart, AsideEnding, aside, [&](const std::string& free) {
    return osRenameNoReplace(store.Directory, name, store.Directory, free);
  });
  if (error) {
    // A card that is gone already leaves nothing to remove.
    if (osNameMissing(error)) {
      pending.Placed = true;
      return;
    }
    return refuseCard(store, name, osErrorText(error));
  }
  OsStatus moved = osStatusIn(store.Directory, aside, Follow::NoLinks);
  if (!moved.Error && moved.Found && sameFileVersion(*moved.Found, pending.Read.File)) {
    if ((error = osRemoveName(store.Directory, aside))) return refuseCard(store, aside, osErrorText(error));
    pending.Placed = true;
    return;
  }
  if (OsError back = osRenameNoReplace(store.Directory, aside, store.Directory, name)) {
    refuseCard(store, aside, "a version of the card saved while it was removed is kept here");
  }
  refuseCard(store, name,
             moved.Error ? osErrorText(moved.Error) : "changed while the card was removed: the card is kept");
}

}  // namespace

std::string cardPath(const CardStore& store, std::string_view entry) {
  std::string path = store.Name;
  if (!path.ends_with('/')) path += '/';
  return path + std::string(entry);
}

void refuseCard(CardStore& store, std::string_view entry, std::string_view reason) {
  tellProgram(cardPath(store, entry), reason);
  store.Refused = true;
}

CardStore openCardStore(const std::string& name, std::string_view program) {
  CardStore store;
  store.Name = name;
  store.Program = program;
  WalkedName walked = osWalkDirectoryName(name);
  // Made where the name itself is missing, not at the end of a link that leads nowhere; by root in
  // a user's directory, for that user, before any card is written into it.
  if (walked.End == WalkEnd::Missing && !walked.FromLink) {
    OsError made;
    MadeOwner owner = osMadeOwnerIn(walked.Directory, made);
    if (!made) made = osMakeDirectoryFor(walked.Directory, walked.Entry, owner);
    if (made && !osNameTaken(made)) failProgram(CannotRead, name, osErrorText(made));
    walked = osWalkDirectoryName(name);
  }
  if (walked.End != WalkEnd::Found) failProgram(CannotRead, name, walkFailureText(walked, WalkedFor::Directory));
  if (walked.CaseTwin) failProgram(CannotRead, name, "another entry's name differs from it in letter case only");
  store.Directory = std::move(walked.Directory);
  if (!store.Directory.Readable) failProgram(CannotRead, name, "the directory may not be read");
  OsError looked;
  store.Owner = osMadeOwnerIn(store.Directory, looked);
  if (looked) failProgram(CannotRead, name, osErrorText(looked));
  if (OsError error = osHoldLock(store.Directory.Handle)) {
    if (osLockedElsewhere(store.Directory.Handle)) {
      failProgram(CannotRead, name,
                  "another " + store.Program + " is writing cards there; run again when it has ended");
    }
    failProgram(CannotRead, name, osErrorText(error));
  }
  OsError error;
  store.Entries = osNamesIn(store.Directory, error);
  if (error) failProgram(CannotRead, name, osErrorText(error));
  for (const std::string& entry : store.Entries) {
    if (!isLeftover(entry)) continue;
    OsStatus status = osStatusIn(store.Directory, entry, Follow::NoLinks);
    // A look that fails proves nothing: the file stays, and the failure is told.
    if (status.Error) refuseCard(store, entry, osErrorText(status.Error));
    if (status.Found && status.Found->Kind == NameKind::RegularFile && status.Found->Owner == store.Owner.User) {
      if (OsError removed = osRemoveName(store.Directory, entry)) refuseCard(store, entry, osErrorText(removed));
    }
  }
  return store;
}

ReadCard readCard(CardStore& store, const std::string& name) {
  ReadCard read;
  read.Name = name;
  auto failed = [&](OsError error) {
    refuseCard(store, name, osErrorText(error));
    read.Found = CardFound::Failed;
    return std::move(read);
  };
  OsStatus held = osStatusIn(store.Directory, name, Follow::NoLinks);
  if (held.Error) return failed(held.Error);
  if (!held.Found) return read;
  const OsFileStatus& found = *held.Found;
  if (found.Kind == NameKind::SymbolicLink) {
    read.Found = CardFound::Link;
    return read;
  }
  if (found.Kind != NameKind::RegularFile) {
    read.Found = CardFound::NotRegular;
    return read;
  }
  if (found.Owner != store.Owner.User) {
    read.Found = CardFound::AnotherUsers;
    return read;
  }
  read.File = found;
  if (found.Size > LargestCard) {
    read.Found = CardFound::TooLarge;
    return read;
  }
  OsOpened opened = osOpenIn(store.Directory, name, Access::ReadOnly, Follow::NoLinks);
  if (opened.Error) return failed(opened.Error);
  OsStatus before = osStatusOf(opened.Handle);
  if (before.Error) return failed(before.Error);
  read.File = *before.Found;
  if (before.Found->Inode != found.Inode || before.Found->Device != found.Device) {
    read.Found = CardFound::ChangedInRead;
    return read;
  }
  return readOpened(store, std::move(read), opened.Handle);
}

ReadCard readExpectedCard(CardStore& store, const std::string& name) {
  OsOpened opened = osOpenIn(store.Directory, name, Access::ReadOnly, Follow::NoLinks);
  if (opened.Error) return readCard(store, name);
  OsStatus before = osStatusOf(opened.Handle);
  if (before.Error) {
    refuseCard(store, name, osErrorText(before.Error));
    return ReadCard{name, CardFound::Failed, {}, {}};
  }
  const OsFileStatus& found = *before.Found;
  if (found.Kind != NameKind::RegularFile || found.Owner != store.Owner.User || found.Size > LargestCard) {
    opened.Handle.reset();
    return readCard(store, name);
  }
  return readOpened(store, ReadCard{name, CardFound::Missing, found, {}}, opened.Handle);
}

void writeNewCard(CardStore& store, ReadCard read, std::string_view bytes) {
  const bool replaces = read.Found == CardFound::Card;
  // The card it replaces, whose guards the new one takes: the version read, or none.
  OsHandle model;
  if (replaces) {
    OsOpened opened = osOpenIn(store.Directory, read.Name, Access::ReadOnly, Follow::NoLinks);
    if (opened.Error) return refuseCard(store, read.Name, osErrorText(opened.Error));
    model = std::move(opened.Handle);
    OsStatus now = osStatusOf(model);
    if (now.Error) return refuseCard(store, read.Name, osErrorText(now.Error));
    if (!sameFileVersion(*now.Found, read.File)) {
      return refuseCard(store, read.Name, "changed while the card was written: the card is not written");
    }
  }
  // Owner-only while it is written where it is to take the guards of the card it replaces; a new
  // card gets what a new file of the user gets.
  std::string hidden;
  OsOpened created;
  OsError error = atRandomName(store, NewStart, NewEnding, hidden, [&](const std::string& free) {
    created = osCreateIn(store.Directory, free, replaces ? 0600 : 0666);
    return created.Error;
  });
  if (error) {
    if (osNameTaken(error)) return refuseCard(store, hidden, osErrorText(error));
    failStore(store, error);
  }
  PendingCard pending{replaces ? CardChange::Replace : CardChange::Add, std::move(read), hidden, {}, false};
  error = osGiveMadeOwner(created.Handle, store.Owner);
  OsStatus made = osStatusOf(created.Handle);
  if (!error) error = made.Error;
  if (made.Found) pending.Written = *made.Found;
  if (!error) error = osWriteAll(created.Handle, bytes);
  if (!error && replaces) error = osTakeGuards(created.Handle, model);
  model.reset();
  OsError closed = osClose(std::move(created.Handle));
  if (!error) error = closed;
  if (error) {
    if (made.Found) removeOwn(store, hidden, pending.Written);
    failStore(store, error);
  }
  store.Pending.push_back(std::move(pending));
}

void removeCardLater(CardStore& store, ReadCard read) {
  store.Pending.push_back(PendingCard{CardChange::Remove, std::move(read), {}, {}, false});
}

namespace {

// The new contents that are each flushed on their own, at most.
constexpr std::size_t FlushedOneByOne = 32;

// The new contents on the disk before any takes its name, so that a name never leads to a card
// that a power cut would leave empty: each by its own flush where they are few, since a flush of
// the file system also waits for all that every other program wrote to it; else one such flush
// for them all. A content whose name no longer holds it is not flushed: it takes no name.
void flushNewContents(CardStore& store) {
  std::size_t written = 0;
  for (const PendingCard& pending : store.Pending) written += pending.Change != CardChange::Remove ? 1 : 0;
  if (written == 0) return;
  if (written > FlushedOneByOne) {
    if (OsError error = osFlushFileSystem(store.Directory.Handle)) failStore(store, error);
    return;
  }
  for (const PendingCard& pending : store.Pending) {
    if (pending.Change == CardChange::Remove) continue;
    OsOpened opened = osOpenIn(store.Directory, pending.Hidden, Access::ReadOnly, Follow::NoLinks);
    if (opened.Error && osNameMissing(opened.Error)) continue;
    if (opened.Error) failStore(store, opened.Error);
    OsStatus found = osStatusOf(opened.Handle);
    if (found.Error) failStore(store, found.Error);
    // Written is the file as made, before its bytes: the same file, not the same version.
    if (found.Found->Device != pending.Written.Device || found.Found->Inode != pending.Written.Inode) continue;
    if (OsError error = osFlush(opened.Handle)) failStore(store, error);
  }
}

}  // namespace

void placeCards(CardStore& store) {
  flushNewContents(store);
  for (PendingCard& pending : store.Pending) {
    if (pending.Change != CardChange::Remove) {
      // Only a change that a look proves is told as one; a look that fails is told as itself.
      OsError looked;
      if (!holds(store, pending.Hidden, pending.Written, looked)) {
        if (looked) removeOwn(store, pending.Hidden, pending.Written);
        refuseCard(store, pending.Hidden,
                   looked ? osErrorText(looked) : "changed while the card was written: the card is not written");
        continue;
      }
    }
    switch (pending.Change) {
      case CardChange::Add:
        placeNew(store, pending);
        break;
      case CardChange::Replace:
        placeReplacing(store, pending);
        break;
      case CardChange::Remove:
        placeRemoval(store, pending);
        break;
    }
  }
}

StatusRead takeVdirStatus(CardStore& store, const std::string& dataFile) {
  StatusRead status = readVdirStatus(store.Directory, store.Owner, dataFile);
  const std::string path = cardPath(store, StatusName);
  if (status.Found == StatusFound::OtherDataFile) {
    failProgram(CannotRead, path,
                "the status of another data file's vdir, " + status.Status.DataFile +
                    "; give that data file, or remove the status to start afresh with this one");
  }
  if (status.Found == StatusFound::Unreadable) {
    tellProgram(path, status.Reason + ": the status is not read, and is written afresh");
  }
  return status;
}

void finishCardStore(CardStore& store, const VdirStatus* status) {
  bool placed = false;
  for (const PendingCard& pending : store.Pending) placed = placed || pending.Placed;
  // The names placed are on the disk before the status that records them.
  if (placed || status) {
    if (OsError error = osFlush(store.Directory.Handle)) failProgram(CannotRead, store.Name, osErrorText(error));
  }
  if (!status) return;
  std::string failedAt;
  if (OsError error = writeVdirStatus(store.Directory, store.Owner, *status, failedAt)) {
    failProgram(CannotRead, cardPath(store, failedAt), osErrorText(error));
  }
  if (OsError error = osFlush(store.Directory.Handle)) failProgram(CannotRead, store.Name, osErrorText(error));
}
