#include "card_directory.h"

#include <algorithm>
#include <optional>

#include "card_update.h"
#include "contact_uid.h"
#include "exchange_failure.h"
#include "input_lines.h"
#include "record_readers.h"
#include "text_helpers.h"

namespace {

constexpr std::string_view UrnPrefix = "urn:uuid:";
constexpr std::string_view CardEnding = ".vcf";
constexpr std::string_view ChangedByAnAddressBook =
    "changed since marmot-show wrote it: marmot-sync brings the change into the data file";

std::string cardName(std::string_view uuid) { return std::string(uuid) + std::string(CardEnding); }

// A name that address books and marmot-sync take for a card's: not hidden, and ending in ".vcf".
bool isCardName(std::string_view name) { return !name.starts_with('.') && name.ends_with(CardEnding); }

// Whether the UID can stand in a card's UID line as it is: it holds no line end or other control.
bool isWritableUid(std::string_view uid) {
  return std::none_of(uid.begin(), uid.end(), [](char c) { return static_cast<unsigned char>(c) < ' ' || c == 0x7f; });
}

std::string digestKey(const Sha1Digest& digest) { return std::string(digest.begin(), digest.end()); }

// The UUID that a card's name holds, or nothing.
std::string_view uuidOfName(std::string_view name) {
  if (name.size() != ContactUuidLength + CardEnding.size() || !name.ends_with(CardEnding)) return {};
  std::string_view uuid = name.substr(0, ContactUuidLength);
  return isContactUuid(uuid) ? uuid : std::string_view();
}

// Whether the card's UID property, its lines unfolded, is the UID.
bool hasUid(std::string_view card, std::string_view uid) {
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
    if (isUidLine(line)) return std::string_view(line).substr(line.find(':') + 1) == uid;
    line = piece;
  }
  return isUidLine(line) && std::string_view(line).substr(line.find(':') + 1) == uid;
}

// Whether the card holds nothing but what marmot-show writes of a record, as it writes it: its
// BEGIN, VERSION 4.0 and UID lines, then at most one of each property of the fields, without
// parameters or groups, then END, every line ending in CR LF. Written anew from the record, such
// a card loses nothing that an address book put in it.
bool isShownForm(std::string_view card, std::string_view uid) {
  const std::string head = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + std::string(uid) + "\r\n";
  constexpr std::string_view End = "END:VCARD\r\n";
  if (!card.starts_with(head) || !card.ends_with(End) || card.size() < head.size() + End.size()) return false;
  std::string_view body = card.substr(head.size(), card.size() - head.size() - End.size());
  std::unordered_set<std::string> seen;
  while (!body.empty()) {
    const std::size_t end = body.find("\r\n");
    if (end == std::string_view::npos) return false;
    const std::string_view line = body.substr(0, end);
    body.remove_prefix(end + 2);
    if (line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos) return false;
    if (line.starts_with(' ')) continue;  // a folded line's continuation
    const std::string_view name = line.substr(0, line.find(':'));
    if (name.size() == line.size()) return false;
    const bool field = name == "FN" || name == "N" || name == "ADR" || name == "TEL" || name == "NOTE" ||
                       (name.starts_with("X-MARMOT-") && name.find_first_of(";.") == std::string_view::npos);
    if (!field || !seen.emplace(name).second) return false;
  }
  return true;
}

// Whether the card read is what an earlier run wrote: the version that the status records. A vdir
// without a status (or with one that cannot be read) was written by runs from before the status:
// there a card of this program's UID is taken as theirs, as those runs took it.
bool writtenByEarlierRun(const CardDirectory& cards, const ReadCard& read, std::string_view uid) {
  if (read.Found != CardFound::Card) return false;
  auto earlier = cards.EarlierByName.find(read.Name);
  if (earlier != cards.EarlierByName.end()) return sha1(read.Bytes) == cards.Earlier.Contacts[earlier->second].CardHash;
  return cards.Found != StatusFound::Read && hasUid(read.Bytes, uid);
}

// The status's contact of the card, kept as it was where this run leaves the card as it found it.
void keepEarlier(CardDirectory& cards, const std::string& name) {
  auto earlier = cards.EarlierByName.find(name);
  if (earlier == cards.EarlierByName.end()) return;
  cards.Now.push_back(cards.Earlier.Contacts[earlier->second]);
  cards.NowPending.push_back(SIZE_MAX);
}

// Removes the card of this program's whose contact is no longer in the data file: a regular file
// of the user's whose UID is the one the status gives it (without a status, that of its name),
// while it holds what an earlier run wrote. A look or a read that fails proves nothing either way:
// the card stays, and the failure is told.
void removeIfGone(CardDirectory& cards, const std::string& entry) {
  std::string_view uuid = uuidOfName(entry);
  auto earlier = cards.EarlierByName.find(entry);
  const bool known = cards.Found == StatusFound::Read && earlier != cards.EarlierByName.end() && isCardName(entry);
  if ((uuid.empty() && !known) || cards.Contacts.contains(entry)) return;
  ReadCard read = readCard(cards.Store, entry);
  if (read.Found == CardFound::Failed) return keepEarlier(cards, entry);
  if (read.Found == CardFound::ChangedInRead) {
    refuseCard(cards.Store, entry, "changed while it was read: the card is kept");
    return keepEarlier(cards, entry);
  }
  const std::string uid =
      known ? cards.Earlier.Contacts[earlier->second].Uid : std::string(UrnPrefix) + std::string(uuid);
  if (read.Found != CardFound::Card || !hasUid(read.Bytes, uid)) return;
  // A card that the status does not know is no card of this program's: it is left alone.
  if (cards.Found == StatusFound::Read && !known) return;
  if (!writtenByEarlierRun(cards, read, uid)) {
    refuseCard(cards.Store, entry, ChangedByAnAddressBook);
    return keepEarlier(cards, entry);
  }
  // Kept in the status unless the card is removed.
  if (earlier != cards.EarlierByName.end()) {
    cards.Now.push_back(cards.Earlier.Contacts[earlier->second]);
    cards.NowPending.push_back(cards.Store.Pending.size());
  }
  removeCardLater(cards.Store, std::move(read));
}

// The counted UID of a record of no contact, counted on past every name that is taken: where a
// record of the same names was put before this one, or marmot-sync counted a card's UID further,
// the count gives a name that another contact's card has. Without a status nothing is taken.
RecordCard freeCard(CardDirectory& cards, std::string_view namesText, std::int64_t earlier) {
  RecordCard card;
  for (std::int64_t count = earlier;; ++count) {
    card.Uid.clear();
    appendContactUid(card.Uid, namesText, count);
    card.Name = cardName(std::string_view(card.Uid).substr(UrnPrefix.size()));
    if (cards.Found != StatusFound::Read || cards.Taken.insert(card.Name).second) return card;
  }
}

// Whether the card of the status's contact may be the record's by its number: it has the
// record's names, or it cannot be read to tell (as marmot-sync takes such a contact by its number
// alone). A UID counted of the record's names is made of them.
bool hasNames(CardDirectory& cards, const StatusContact& contact, std::string_view namesText, std::int64_t earlier,
              std::span<const std::string_view> fields) {
  std::string counted;
  appendContactUid(counted, namesText, earlier);
  if (contact.Uid == counted) return true;
  ReadCard read = readCard(cards.Store, contact.CardName);
  if (read.Found != CardFound::Card) return true;
  ContactReader reader;
  try {
    InputLines lines = linesOfBytes(std::move(read.Bytes), cardPath(cards.Store, contact.CardName), true);
    reader = newContactReader(Format::VCard, lines);
    ReadContact card;
    // A record at its contact's number is still that contact while its names are the card's, or
    // only its names changed, or its family or given name stays and at most one other field
    // changed with the names (a given name corrected with the phone beside it), as marmot-sync
    // takes it; a new contact put in a removed one's place differs in more.
    bool same = !readContact(reader, lines, card);
    if (!same) {
      std::size_t others = 0;
      for (std::size_t i = UidNameFields; i < fields.size() && i < card.Text.size(); ++i) {
        if (fields[i] != card.Text[i]) ++others;
      }
      // Records of no names are told apart by their other fields alone.
      const bool namesEqual = std::equal(fields.begin(), fields.begin() + UidNameFields, card.Text.begin());
      const bool nameless = std::all_of(fields.begin(), fields.begin() + UidNameFields,
                                        [](std::string_view name) { return name.empty(); });
      const bool nameStays = (!fields[0].empty() && fields[0] == card.Text[0]) ||
                             (!fields[1].empty() && fields[1] == card.Text[1]) || (nameless && namesEqual);
      same = (namesEqual && !nameless) || others == 0 || (nameStays && others == 1);
    }
    closeContactReader(reader);
    return same;
  } catch (const RefusedInput&) {
    closeContactReader(reader);
    return true;
  }
}

// Why the bytes are no card that can be read, or nothing.
std::optional<RefusedInput> cardRefusal(const std::string& bytes, const std::string& shownName) {
  ContactReader reader;
  try {
    InputLines lines = linesOfBytes(std::string(bytes), shownName, true);
    reader = newContactReader(Format::VCard, lines);
    ReadContact card;
    while (readContact(reader, lines, card)) {
    }
    closeContactReader(reader);
    return std::nullopt;
  } catch (const RefusedInput& refused) {
    closeContactReader(reader);
    return refused;
  }
}

}  // namespace

CardDirectory openCardDirectory(const std::string& name, const std::string& dataFile, Layout layout, bool detected) {
  CardDirectory cards;
  cards.Store = openCardStore(name, "marmot-show");
  StatusRead status = takeVdirStatus(cards.Store, dataFile);
  cards.Found = status.Found;
  cards.Earlier = std::move(status.Status);
  if (cards.Found != StatusFound::Read) cards.Earlier.Contacts.clear();
  cards.DataLayout = layout;
  const Layout before = cards.Found == StatusFound::Read ? cards.Earlier.DataLayout : Layout::Detect;
  if (detected && before != Layout::Detect && before != layout) {
    const std::string_view was = before == Layout::Old ? "old" : "new", now = layout == Layout::Old ? "old" : "new";
    failProgram(CannotRead, cardPath(cards.Store, StatusName),
                "the data file reads as the " + std::string(now) + " layout, and the last run read it in the " +
                    std::string(was) + " one; no card is written (give --layout=" + std::string(was) +
                    ", or after a conversion --layout=" + std::string(now) + ")");
  }
  cards.DataFile = dataFile.empty() ? cards.Earlier.DataFile : dataFile;
  cards.Paired.assign(cards.Earlier.Contacts.size(), false);
  for (std::size_t i = 0; i < cards.Earlier.Contacts.size(); ++i) {
    const StatusContact& contact = cards.Earlier.Contacts[i];
    // A record may be only a contact whose card this program can name and write: the first of
    // its name, a card's name, a UID that a line holds. The card of any other is as a status
    // without it would leave it.
    if (!cards.EarlierByName.emplace(contact.CardName, i).second || !isCardName(contact.CardName) ||
        !isWritableUid(contact.Uid)) {
      continue;
    }
    cards.Taken.insert(contact.CardName);
    cards.ByRecordHash[digestKey(contact.RecordHash)].Contacts.push_back(i);
    cards.ByNumber.emplace(contact.RecordNumber, i);
  }
  return cards;
}

bool cardOfRecord(CardDirectory& cards, std::int64_t number, std::string_view record, std::string_view namesText,
                  std::int64_t earlier, RecordCard& card) {
  if (cards.Found == StatusFound::Read) {
    auto at = number <= INT32_MAX ? cards.ByNumber.find(static_cast<std::int32_t>(number)) : cards.ByNumber.end();
    const Sha1Digest hash = sha1(record);
    auto found = cards.ByRecordHash.find(digestKey(hash));
    if (found != cards.ByRecordHash.end()) {
      SameRecords& same = found->second;
      std::size_t chosen = SIZE_MAX;
      if (at != cards.ByNumber.end() && !cards.Paired[at->second] &&
          cards.Earlier.Contacts[at->second].RecordHash == hash) {
        chosen = at->second;
      } else {
        while (same.Next < same.Contacts.size() && cards.Paired[same.Contacts[same.Next]]) ++same.Next;
        if (same.Next < same.Contacts.size()) chosen = same.Contacts[same.Next];
      }
      if (chosen != SIZE_MAX) {
        cards.Paired[chosen] = true;
        card = {cards.Earlier.Contacts[chosen].CardName, cards.Earlier.Contacts[chosen].Uid};
        return true;
      }
    }
    // A contact at its number may still be met by its bytes further on.
    if (at != cards.ByNumber.end() && !cards.Paired[at->second]) return false;
  }
  card = freeCard(cards, namesText, earlier);
  return true;
}

RecordCard laterCard(CardDirectory& cards, std::int64_t number, std::string_view namesText, std::int64_t earlier,
                     std::span<const std::string_view> fields) {
  auto at = number <= INT32_MAX ? cards.ByNumber.find(static_cast<std::int32_t>(number)) : cards.ByNumber.end();
  if (at != cards.ByNumber.end() && !cards.Paired[at->second]) {
    const StatusContact& contact = cards.Earlier.Contacts[at->second];
    if (hasNames(cards, contact, namesText, earlier, fields)) {
      cards.Paired[at->second] = true;
      return {contact.CardName, contact.Uid};
    }
  }
  return freeCard(cards, namesText, earlier);
}

void countCard(CardDirectory& cards, const RecordCard& card) { cards.Contacts.insert(card.Name); }

void writeCard(CardDirectory& cards, const RecordCard& named, std::string_view card, std::int64_t number,
               std::string_view record, std::span<const ShownField> fields) {
  const std::string& uid = named.Uid;
  const std::string& name = named.Name;
  ReadCard read = readCard(cards.Store, name);
  switch (read.Found) {
    case CardFound::Failed:
      return keepEarlier(cards, name);
    case CardFound::Link:
      refuseCard(cards.Store, name, "a symbolic link: the card is not written");
      return keepEarlier(cards, name);
    case CardFound::NotRegular:
      refuseCard(cards.Store, name, "not a regular file: the card is not written");
      return keepEarlier(cards, name);
    case CardFound::AnotherUsers:
      refuseCard(cards.Store, name, "another user's file: the card is not written");
      return keepEarlier(cards, name);
    case CardFound::ChangedInRead:
      refuseCard(cards.Store, name, "changed while it was read: the card is not written");
      return keepEarlier(cards, name);
    case CardFound::Missing:
    case CardFound::Card:
    case CardFound::TooLarge:
      break;
  }
  StatusContact contact{uid, name, sha1(card), static_cast<std::int32_t>(number), sha1(record)};
  if (read.Found == CardFound::Card && read.Bytes == card) {
    cards.Now.push_back(std::move(contact));
    cards.NowPending.push_back(SIZE_MAX);
    return;
  }
  // A card that an address book changed since it was written waits for marmot-sync.
  if (read.Found != CardFound::Missing && !writtenByEarlierRun(cards, read, uid)) {
    refuseCard(cards.Store, name, ChangedByAnAddressBook);
    return keepEarlier(cards, name);
  }
  // A card in step with the status whose record is as the status knew it is left as it is: what
  // it holds beyond the record is an address book's, which marmot-sync kept in it. Where the
  // record changed, a card that holds more than marmot-show writes is brought up to date as
  // marmot-sync brings it, every other property kept.
  std::string updated;
  if (read.Found == CardFound::Card && !isShownForm(read.Bytes, uid)) {
    auto earlier = cards.EarlierByName.find(name);
    if (earlier != cards.EarlierByName.end() &&
        cards.Earlier.Contacts[earlier->second].RecordHash == contact.RecordHash) {
      contact.CardHash = cards.Earlier.Contacts[earlier->second].CardHash;
      cards.Now.push_back(std::move(contact));
      cards.NowPending.push_back(SIZE_MAX);
      return;
    }
    // A card that is no card (an address book's broken save) is told where it breaks and left.
    if (std::optional<RefusedInput> refused = cardRefusal(read.Bytes, cardPath(cards.Store, name))) {
      tellProgram(refused->Subject, refused->Reason);
      refuseCard(cards.Store, name, "not a card that can be brought up to date: the card is not written");
      return keepEarlier(cards, name);
    }
    updated = updatedCard(read.Bytes, cardPath(cards.Store, name), CardRecord{number, fields, {}, nullptr});
    contact.CardHash = sha1(updated);
    card = updated;
    if (read.Bytes == updated) {
      cards.Now.push_back(std::move(contact));
      cards.NowPending.push_back(SIZE_MAX);
      return;
    }
  }
  std::size_t pending = cards.Store.Pending.size();
  writeNewCard(cards.Store, std::move(read), card);
  if (cards.Store.Pending.size() == pending) return keepEarlier(cards, name);
  cards.Now.push_back(std::move(contact));
  cards.NowPending.push_back(pending);
}

bool finishCards(CardDirectory& cards) {
  for (const std::string& entry : cards.Store.Entries) removeIfGone(cards, entry);
  placeCards(cards.Store);
  // The contacts whose cards this run did not read (outside --records) keep what the status had.
  std::unordered_set<std::string> listed;
  for (const StatusContact& contact : cards.Now) listed.insert(contact.CardName);
  for (const std::string& name : cards.Contacts) {
    if (!listed.contains(name)) keepEarlier(cards, name);
  }
  VdirStatus status{cards.DataFile, {}, cards.DataLayout};
  for (std::size_t i = 0; i < cards.Now.size(); ++i) {
    std::size_t pending = cards.NowPending[i];
    const bool removal = pending != SIZE_MAX && cards.Store.Pending[pending].Change == CardChange::Remove;
    if (removal) {
      if (!cards.Store.Pending[pending].Placed) status.Contacts.push_back(std::move(cards.Now[i]));
    } else if (pending == SIZE_MAX || cards.Store.Pending[pending].Placed) {
      status.Contacts.push_back(std::move(cards.Now[i]));
    } else {
      // Not placed: the card is as it was, and so is what the status knew of it.
      auto earlier = cards.EarlierByName.find(cards.Now[i].CardName);
      if (earlier != cards.EarlierByName.end()) status.Contacts.push_back(cards.Earlier.Contacts[earlier->second]);
    }
  }
  std::stable_sort(status.Contacts.begin(), status.Contacts.end(),
                   [](const StatusContact& a, const StatusContact& b) { return a.RecordNumber < b.RecordNumber; });
  const bool changed = cards.Found != StatusFound::Read || !(status == cards.Earlier);
  finishCardStore(cards.Store, changed ? &status : nullptr);
  return !cards.Store.Refused;
}
