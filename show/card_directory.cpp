#include "card_directory.h"

#include <algorithm>

#include "exchange_failure.h"
#include "hidden_name.h"
#include "os_guards.h"
#include "os_locks.h"
#include "os_names.h"
#include "text_helpers.h"
#include "walk_failure.h"

namespace {

constexpr std::string_view UrnPrefix = "urn:uuid:";
constexpr std::string_view CardEnding = ".vcf";
// A card being written: hidden, and not ending in ".vcf", so that no reader takes it for a card.
// Between its UUID and the end, a dash and a random part that no one can know beforehand, so that
// no file made at the name blocks the card.
constexpr std::string_view HiddenStart = ".marmot-show-", HiddenEnding = ".tmp";
// A name that another file has is drawn again, so many times that only a file made at every name
// drawn stops the card.
constexpr int HiddenNameDraws = 16;
constexpr std::size_t UuidLength = 36;
// No card of a record comes near this; a larger file is no card of this program's.
constexpr std::int64_t LargestCard = 64 * 1024;

// A UUID as the UIDs of this program have it: lower-case hexadecimal in its usual groups, of
// version 5 (name-based) and the variant of RFC 9562.
bool isContactUuid(std::string_view text) {
  if (text.size() != UuidLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return text[14] == '5' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

std::string cardName(std::string_view uuid) { return std::string(uuid) + std::string(CardEnding); }
std::string hiddenName(std::string_view uuid, OsError& error) {
  std::string random = randomPart(error);
  return std::string(HiddenStart) + std::string(uuid) + "-" + random + std::string(HiddenEnding);
}

// The UUID that a name of a card or of a hidden card holds, or nothing.
std::string_view uuidIn(std::string_view name, std::string_view start, std::string_view ending) {
  if (name.size() != start.size() + UuidLength + ending.size() || !name.starts_with(start) || !name.ends_with(ending)) {
    return {};
  }
  std::string_view uuid = name.substr(start.size(), UuidLength);
  return isContactUuid(uuid) ? uuid : std::string_view();
}

// Whether the name is that of a hidden card: the start, a UUID, a dash and a random part, and the
// end; or the start, the UUID and the end, as runs wrote them before they drew a random part.
bool isHiddenName(std::string_view name) {
  if (name.size() < HiddenStart.size() + UuidLength + HiddenEnding.size() || !name.starts_with(HiddenStart) ||
      !name.ends_with(HiddenEnding)) {
    return false;
  }
  name.remove_prefix(HiddenStart.size());
  name.remove_suffix(HiddenEnding.size());
  if (!isContactUuid(name.substr(0, UuidLength))) return false;
  std::string_view rest = name.substr(UuidLength);
  return rest.empty() || (rest.starts_with('-') && isRandomPart(rest.substr(1)));
}

std::string pathOf(const CardDirectory& cards, std::string_view entry) {
  std::string path = cards.Name;
  if (!path.ends_with('/')) path += '/';
  return path + std::string(entry);
}

void refuse(CardDirectory& cards, std::string_view entry, std::string_view reason) {
  tellProgram(pathOf(cards, entry), reason);
  cards.Refused = true;
}

// Whether the name holds that very file. A status call that fails proves no change: it sets the
// error.
bool holds(const CardDirectory& cards, const std::string& entry, const OsFileStatus& file, OsError& error) {
  OsHolding held = osNameHolds(cards.Directory, entry, file);
  error = held.Error;
  return held.Holds;
}

// Removes a hidden card of this run's, where its name is proven to hold it still.
void removeHidden(CardDirectory& cards, const WrittenCard& written) {
  OsError error;
  if (holds(cards, written.Hidden, written.File, error)) osRemoveName(cards.Directory, written.Hidden);
}

// A failure that ends the run: the hidden cards written so far are removed first.
[[noreturn]] void failCards(CardDirectory& cards, std::string_view entry, OsError error) {
  for (const WrittenCard& written : cards.Written) removeHidden(cards, written);
  failProgram(CannotRead, entry.empty() ? cards.Name : pathOf(cards, entry), osErrorText(error));
}

// The bytes of the open file from its start, up to the count; a read that fails says why.
OsError readAll(int handle, std::string& bytes, std::size_t count) {
  bytes.resize(count);
  std::size_t done = 0;
  while (done < count) {
    OsCount got = osReadAt(handle, bytes.data() + done, count - done, done);
    if (got.Error) return got.Error;
    if (got.Bytes == 0) break;
    done += static_cast<std::size_t>(got.Bytes);
  }
  bytes.resize(done);
  return {};
}

// Whether the card's UID property, its lines unfolded, is "urn:uuid:" and the UUID.
bool hasUid(std::string_view card, std::string_view uuid) {
  std::string line;
  auto isUidLine = [&](const std::string& unfolded) {
    std::size_t colon = unfolded.find(':');
    if (colon == std::string::npos) return false;
    std::string_view name = std::string_view(unfolded).substr(0, std::min(colon, unfolded.find(';')));
    return equalIgnoringAsciiCase(name, "UID");
  };
  for (std::size_t at = 0; at <= card.size();) {
    std::size_t end = std::min(card.find('\n', at), card.size());
    std::string_view piece = card.substr(at, end - at);
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    at = end + 1;
    if (!piece.empty() && (piece[0] == ' ' || piece[0] == '\t')) {
      line += piece.substr(1);
      continue;
    }
    if (isUidLine(line)) return line.substr(line.find(':') + 1) == std::string(UrnPrefix) + std::string(uuid);
    line = piece;
  }
  return isUidLine(line) && line.substr(line.find(':') + 1) == std::string(UrnPrefix) + std::string(uuid);
}

// Removes the card of this program's whose contact is no longer in the data file: a regular file
// of the user's whose UID is that of its name. A look or a read that fails proves nothing either
// way: the card stays, and the failure is told.
bool removeIfGone(CardDirectory& cards, const std::string& entry) {
  std::string_view uuid = uuidIn(entry, "", CardEnding);
  if (uuid.empty() || cards.Contacts.contains(std::string(uuid))) return false;
  OsStatus status = osStatusIn(cards.Directory, entry, Follow::NoLinks);
  if (status.Error) {
    refuse(cards, entry, osErrorText(status.Error));
    return false;
  }
  if (!status.Found || status.Found->Kind != NameKind::RegularFile || status.Found->Owner != cards.Owner.User ||
      status.Found->Size > LargestCard) {
    return false;
  }
  OsOpened opened = osOpenIn(cards.Directory, entry, Access::ReadOnly, Follow::NoLinks);
  if (opened.Error) {
    refuse(cards, entry, osErrorText(opened.Error));
    return false;
  }
  std::string bytes;
  OsStatus read = osStatusOf(opened.Handle);
  OsError error = read.Error;
  bool same = read.Found && read.Found->Device == status.Found->Device && read.Found->Inode == status.Found->Inode;
  if (!error && same) error = readAll(opened.Handle, bytes, static_cast<std::size_t>(LargestCard));
  opened.Handle.reset();
  bool card = !error && same && hasUid(bytes, uuid);
  // The name must still hold the file that was read.
  if (card && !holds(cards, entry, *status.Found, error)) card = false;
  if (error) {
    refuse(cards, entry, osErrorText(error));
    return false;
  }
  if (!card) return false;
  if (OsError removed = osRemoveName(cards.Directory, entry)) {
    refuse(cards, entry, osErrorText(removed));
    return false;
  }
  return true;
}

}  // namespace

CardDirectory openCardDirectory(const std::string& name) {
  CardDirectory cards;
  cards.Name = name;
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
  cards.Directory = std::move(walked.Directory);
  if (!cards.Directory.Readable) failProgram(CannotRead, name, "the directory may not be read");
  OsError looked;
  cards.Owner = osMadeOwnerIn(cards.Directory, looked);
  if (looked) failProgram(CannotRead, name, osErrorText(looked));
  if (OsError error = osHoldLock(cards.Directory.Handle)) {
    if (osLockedElsewhere(cards.Directory.Handle)) {
      failProgram(CannotRead, name, "another marmot-show is writing cards there; run again when it has ended");
    }
    failProgram(CannotRead, name, osErrorText(error));
  }
  OsError error;
  cards.Entries = osNamesIn(cards.Directory, error);
  if (error) failProgram(CannotRead, name, osErrorText(error));
  // A hidden card that an earlier run left when it was ended: no other run holds the lock, so it
  // is no one's work now.
  for (const std::string& entry : cards.Entries) {
    if (!isHiddenName(entry)) continue;
    OsStatus status = osStatusIn(cards.Directory, entry, Follow::NoLinks);
    // A look that fails proves nothing: the file stays, and the failure is told.
    if (status.Error) refuse(cards, entry, osErrorText(status.Error));
    if (status.Found && status.Found->Kind == NameKind::RegularFile && status.Found->Owner == cards.Owner.User) {
      if (OsError removed = osRemoveName(cards.Directory, entry)) refuse(cards, entry, osErrorText(removed));
    }
  }
  return cards;
}

void countCard(CardDirectory& cards, std::string_view uid) { cards.Contacts.emplace(uid.substr(UrnPrefix.size())); }

void writeCard(CardDirectory& cards, std::string_view uid, std::string_view card) {
  const std::string uuid(uid.substr(UrnPrefix.size()));
  const std::string name = cardName(uuid);
  OsStatus held = osStatusIn(cards.Directory, name, Follow::NoLinks);
  if (held.Error) return refuse(cards, name, osErrorText(held.Error));
  // The card it replaces, whose guards the new one takes.
  OsHandle model;
  if (held.Found) {
    const OsFileStatus& found = *held.Found;
    if (found.Kind == NameKind::SymbolicLink) return refuse(cards, name, "a symbolic link: the card is not written");
    if (found.Kind != NameKind::RegularFile) return refuse(cards, name, "not a regular file: the card is not written");
    if (found.Owner != cards.Owner.User) return refuse(cards, name, "another user's file: the card is not written");
    OsOpened opened = osOpenIn(cards.Directory, name, Access::ReadOnly, Follow::NoLinks);
    if (opened.Error) return refuse(cards, name, osErrorText(opened.Error));
    model = std::move(opened.Handle);
    OsStatus now = osStatusOf(model);
    if (now.Error) return refuse(cards, name, osErrorText(now.Error));
    if (!now.Found || now.Found->Inode != found.Inode) {
      return refuse(cards, name, "changed while it was read: the card is not written");
    }
    // A card that holds the bytes already is left as it is; one that cannot be read is told, and
    // left too, since nothing proves that it differs.
    if (now.Found->Size == static_cast<std::int64_t>(card.size())) {
      std::string bytes;
      if (OsError error = readAll(model, bytes, card.size())) return refuse(cards, name, osErrorText(error));
      if (bytes == card) return;
    }
  }
  // Owner-only while it is written where it is to take the guards of the card it replaces; a new
  // card gets what a new file of the user gets.
  std::string hidden;
  OsOpened created;
  for (int draw = 1;; ++draw) {
    OsError drawn;
    hidden = hiddenName(uuid, drawn);
    if (drawn) failCards(cards, "", drawn);
    created = osCreateIn(cards.Directory, hidden, model >= 0 ? 0600 : 0666);
    if (!created.Error || !osNameTaken(created.Error) || draw == HiddenNameDraws) break;
  }
  if (created.Error) {
    if (osNameTaken(created.Error)) return refuse(cards, hidden, osErrorText(created.Error));
    failCards(cards, "", created.Error);
  }
  WrittenCard written{uuid, hidden, {}, model >= 0, held.Found ? *held.Found : OsFileStatus{}};
  OsError error = osGiveMadeOwner(created.Handle, cards.Owner);
  OsStatus made = osStatusOf(created.Handle);
  if (!error) error = made.Error;
  if (made.Found) written.File = *made.Found;
  if (!error) error = osWriteAll(created.Handle, card);
  if (!error && model >= 0) error = osTakeGuards(created.Handle, model);
  model.reset();
  OsError closed = osClose(std::move(created.Handle));
  if (!error) error = closed;
  if (error) {
    if (made.Found) removeHidden(cards, written);
    failCards(cards, "", error);
  }
  cards.Written.push_back(std::move(written));
}

bool finishCards(CardDirectory& cards) {
  // One flush of the file system for all the cards before any takes its name, so that a name
  // never leads to a card that a power cut would leave empty.
  if (!cards.Written.empty()) {
    if (OsError error = osFlushFileSystem(cards.Directory.Handle)) failCards(cards, "", error);
  }
  bool changed = false;
  for (const WrittenCard& written : cards.Written) {
    const std::string& hidden = written.Hidden;
    const std::string name = cardName(written.Uuid);
    // Only a change that a look proves is told as one; a look that fails is told as itself.
    OsError looked;
    if (!holds(cards, hidden, written.File, looked)) {
      // Removed where a second look proves it this run's.
      if (looked) removeHidden(cards, written);
      refuse(cards, hidden,
             looked ? osErrorText(looked) : "changed while the card was written: the card is not written");
      continue;
    }
    // A card that replaces another: the name must hold the version that was read, and nothing
    // put there since.
    if (written.Replaces && !holds(cards, name, written.Replaced, looked)) {
      removeHidden(cards, written);
      refuse(cards, name, looked ? osErrorText(looked) : "changed while the card was written: the card is not written");
      continue;
    }
    OsError error = written.Replaces ? osReplaceName(cards.Directory, hidden, name)
                                     : osRenameNoReplace(cards.Directory, hidden, cards.Directory, name);
    if (error) {
      removeHidden(cards, written);
      refuse(cards, name,
             osNameTaken(error) ? "made while the card was written: the card is not written" : osErrorText(error));
      continue;
    }
    changed = true;
  }
  for (const std::string& entry : cards.Entries) changed = removeIfGone(cards, entry) || changed;
  // The renames and removals on the disk too.
  if (changed) {
    if (OsError error = osFlush(cards.Directory.Handle)) failProgram(CannotRead, cards.Name, osErrorText(error));
  }
  return !cards.Refused;
}
