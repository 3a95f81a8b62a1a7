#include "sync_run.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "card_update.h"
#include "contact_uid.h"
#include "data_layout.h"
#include "exchange_failure.h"
#include "input_lines.h"
#include "os_guards.h"
#include "os_names.h"
#include "record_formats.h"
#include "record_layout.h"
#include "record_readers.h"
#include "replace_data_file.h"
#include "sync_report.h"
#include "text_decoder.h"
#include "walk_failure.h"

namespace {

constexpr std::size_t None = static_cast<std::size_t>(-1);
// Records read at a time.
constexpr std::size_t RecordsPerRead = 256;
constexpr std::string_view ChangedMeanwhile = "the data file changed during the sync; run it again";

bool isCardEntry(const std::string& entry) { return !entry.starts_with('.') && entry.ends_with(".vcf"); }

void notACard(CardRead& read, const std::string& subject, const std::string& reason) {
  tellProgram(subject, reason + "; the card is left as it is");
  read.Card.Malformed = true;
}

// The data file's handle as an input, read from its start.
InputFile inputOf(OsHandle handle, const std::string& name, std::int64_t length) {
  InputFile file;
  file.Name = name;
  file.Handle = std::move(handle);
  if (OsError error = osWaitingReads(file.Handle)) failProgram(CannotRead, name, osErrorText(error));
  file.Seekable = true;
  file.Length = length;
  return file;
}

// DIR as it is, for a dry run: not made, not locked, nothing cleared. Found is false where DIR is
// still to be made, and holds no cards.
CardStore lookAtCards(const std::string& name, bool& found) {
  CardStore store;
  store.Name = name;
  store.Program = "marmot-sync";
  WalkedName walked = osWalkDirectoryName(name);
  found = walked.End != WalkEnd::Missing;
  if (!found) return store;
  if (walked.End != WalkEnd::Found) failProgram(CannotRead, name, walkFailureText(walked, WalkedFor::Directory));
  store.Directory = std::move(walked.Directory);
  OsError error;
  store.Owner = osMadeOwnerIn(store.Directory, error);
  if (!error) store.Entries = osNamesIn(store.Directory, error);
  if (error) failProgram(CannotRead, name, osErrorText(error));
  return store;
}

// Each card of DIR, read into a record where the plan may need its reading: a card that the
// status knows as it is (knownContactOf) is given as known, its UID the status's.
std::vector<CardRead> readCards(CardStore& store, const SyncLayout& layout, TextEncoder& encoder,
                                const std::vector<SyncRecord>& records, const std::optional<VdirStatus>& status) {
  const KnownContacts known = knownContacts(records, status);
  std::vector<CardRead> cards;
  cards.reserve(store.Entries.size());
  std::vector<std::string_view> entries(store.Entries.begin(), store.Entries.end());
  std::sort(entries.begin(), entries.end());
  for (const std::string_view view : entries) {
    const std::string entry(view);
    if (!isCardEntry(entry)) continue;
    // A name that the status knows should hold a card: it is opened first.
    const std::optional<std::size_t> named = contactNamed(known, view);
    ReadCard stored = named ? readExpectedCard(store, entry) : readCard(store, entry);
    // Gone since the listing: no card.
    if (stored.Found == CardFound::Missing) continue;
    if (stored.Found == CardFound::Card) {
      const Sha1Digest hash = sha1(stored.Bytes);
      if (const std::optional<std::size_t> contact = knownContactOf(known, status, named, hash)) {
        CardRead card;
        card.Card.Name = entry;
        card.Card.Uid = status->Contacts[*contact].Uid;
        card.Card.Hash = hash;
        card.Card.Known = true;
        std::string().swap(stored.Bytes);
        card.Stored = std::move(stored);
        cards.push_back(std::move(card));
        continue;
      }
    }
    // What the run keeps of a card is its reading, not its bytes or the words of its losses:
    // those are read again for the few cards that a change needs them of, so that memory grows
    // with the number of cards, not with their bytes.
    CardRead card = readCardOf(std::move(stored), cardPath(store, entry), layout, encoder);
    std::vector<std::string>().swap(card.Losses);
    std::string().swap(card.Stored.Bytes);
    cards.push_back(std::move(card));
  }
  return cards;
}

// The fields of a record as the card writers take them: names, text and bytes.
struct FieldTexts {
  std::vector<ShownField> Fields;
  std::vector<std::string_view> Bytes;
  std::vector<std::string> Storage;
};

void fillTexts(FieldTexts& texts, const SyncLayout& layout, TextDecoder& decoder, std::string_view record) {
  const std::size_t count = layout.Widths.size();
  texts.Fields.resize(count);
  texts.Bytes.resize(count);
  texts.Storage.resize(count);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view bytes = record.substr(offset, static_cast<std::size_t>(layout.Widths[i]));
    offset += bytes.size();
    texts.Bytes[i] = bytes;
    texts.Fields[i] = {layout.Names[i],
                       decodedText(decoder, withoutPaddingIn(decoder, bytes), Controls::Keep, texts.Storage[i])};
  }
}

// The card that marmot-show writes of the record, by the writer made at its first use.
std::string shownCard(std::optional<RecordWriter>& writer, FieldTexts& texts, const SyncLayout& layout,
                      TextDecoder& decoder, const std::string& record, std::int32_t number, const std::string& uid) {
  if (!writer) {
    writer = newRecordWriter(Format::VCard, false);
    startRecords(*writer, layout.Names);
  }
  fillTexts(texts, layout, decoder, record);
  showRecord(*writer, ShownRecord{number, texts.Fields, false, uid});
  std::string bytes = std::move(writer->Pending);
  writer->Pending.clear();
  return bytes;
}

// What a change to a card left in the store: the new content's place among the pending changes
// (None where none was written) and its hash.
struct CardWritten {
  const SyncChange* Change = nullptr;
  std::size_t Pending = None;
  Sha1Digest Hash{};
};

void writeCardOf(CardStore& store, ReadCard read, const std::string& bytes, CardWritten& written) {
  const std::size_t before = store.Pending.size();
  writeNewCard(store, std::move(read), bytes);
  if (store.Pending.size() > before) written.Pending = before;
  written.Hash = sha1(bytes);
}

// The status after the sync: the plan's, with the hash of each card that took its name, and, for
// each card that did not, what the status knew of it before, so that the next sync finds the
// change again.
VdirStatus statusAfter(VdirStatus status, const CardStore& store, const std::vector<CardWritten>& written,
                       const std::optional<VdirStatus>& earlier) {
  // The first contact of each name that a card was written at, before and after, keyed by views
  // of the plan's names.
  std::unordered_set<std::string_view> names;
  for (const CardWritten& card : written) names.insert(card.Change->Card);
  std::unordered_map<std::string_view, std::size_t> afterByName, earlierByName;
  auto index = [&](std::unordered_map<std::string_view, std::size_t>& byName, const std::vector<StatusContact>& from) {
    if (names.empty()) return;
    for (std::size_t i = 0; i < from.size(); ++i) {
      auto name = names.find(from[i].CardName);
      if (name != names.end()) byName.emplace(*name, i);
    }
  };
  index(afterByName, status.Contacts);
  if (earlier) index(earlierByName, earlier->Contacts);
  std::vector<bool> dropped(status.Contacts.size());
  for (const CardWritten& card : written) {
    const SyncChange& change = *card.Change;
    const bool placed = card.Pending != None && store.Pending[card.Pending].Placed;
    auto before = earlierByName.find(change.Card);
    if (change.Kind == ChangeKind::RemoveCard) {
      if (!placed && before != earlierByName.end()) status.Contacts.push_back(earlier->Contacts[before->second]);
      continue;
    }
    auto after = afterByName.find(change.Card);
    if (after == afterByName.end()) continue;
    StatusContact& contact = status.Contacts[after->second];
    if (placed) {
      contact.CardHash = card.Hash;
    } else if (change.Kind == ChangeKind::RecordToCard) {
      // Both sides are then changed since what the status knows: equal, or a conflict.
      const std::int32_t number = contact.RecordNumber;
      contact = before != earlierByName.end() ? earlier->Contacts[before->second]
                                              : StatusContact{contact.Uid, contact.CardName, {}, number, {}};
      contact.RecordNumber = number;
    } else {
      dropped[after->second] = true;
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < status.Contacts.size(); ++i) {
    if (i < dropped.size() && dropped[i]) continue;
    if (kept != i) status.Contacts[kept] = std::move(status.Contacts[i]);
    ++kept;
  }
  status.Contacts.resize(kept);
  std::stable_sort(status.Contacts.begin(), status.Contacts.end(),
                   [](const StatusContact& a, const StatusContact& b) { return a.RecordNumber < b.RecordNumber; });
  return status;
}

// The new version of the data file: its bytes as read, each record changed in its place and the
// new ones after the last.
std::string changedDataBytes(const std::string& bytes, const SyncPlan& plan, std::size_t length) {
  std::string written = bytes;
  for (const SyncChange& change : plan.Changes) {
    if (!changesRecord(change.Kind)) continue;
    const std::size_t at = static_cast<std::size_t>(change.Record - 1) * length;
    if (written.size() < at + length) written.resize(at + length, '\0');
    written.replace(at, length, change.Bytes, 0, length);
  }
  return written;
}

void writeDataFile(const SyncOptions& options, const HeldDataFile& held, const std::string& bytes) {
  ReplaceOptions replace;
  replace.KeepBackup = !options.NoBackup;
  ReplaceAnswer answer = replaceDataFile(held, bytes, replace);
  for (const std::string& kept : answer.KeptLeftovers) {
    tellProgram(options.DataFile, "a new version that a killed run left, " + kept +
                                      ", is kept: it may be the last copy of a version of the data file");
  }
  if (answer.Outcome == Replaced::ChangedMeanwhile) failProgram(CannotRead, options.DataFile, ChangedMeanwhile);
  if (answer.Outcome == Replaced::BackupRefused) {
    failProgram(CannotRead, options.DataFile,
                "its backup " + backupName(held.Name) + " " + std::string(backupRefusal(answer.Backup)) +
                    " and is never replaced; nothing changed (move it away, or sync with --no-backup)");
  }
}

// An address book that saves a card by removing it and making it anew leaves it missing for a
// moment: a card missing when DIR was read may be there again. Its record is then not blanked; the
// status keeps what it knew of the contact, and the next sync compares the card.
// Returns how many records are not blanked.
std::int64_t keepRecordsOfCardsBack(SyncPlan& plan, CardStore& store, const std::vector<SyncCard>& cards,
                                    const std::optional<VdirStatus>& earlier, const SyncLayout& layout,
                                    TextEncoder& encoder) {
  // A name that DIR held when it was read holds no card back: the plan took what it held for
  // another contact's card, or a new one.
  std::unordered_set<std::string_view> listed;
  for (const SyncCard& card : cards) listed.insert(card.Name);
  return static_cast<std::int64_t>(std::erase_if(plan.Changes, [&](const SyncChange& change) {
    if (change.Kind != ChangeKind::BlankRecord || listed.contains(change.Card)) return false;
    ReadCard at = readCard(store, change.Card);
    // A look that fails is told as itself and proves nothing: the record stays.
    if (at.Found != CardFound::Failed) {
      if (at.Found != CardFound::Card) return false;
      const std::string path = cardPath(store, change.Card);
      if (readCardOf(std::move(at), path, layout, encoder).Card.Uid != change.Uid) return false;
      refuseCard(store, change.Card, "there again since the sync read DIR: its record is not blanked");
    }
    if (earlier) {
      for (const StatusContact& contact : earlier->Contacts) {
        if (contact.CardName != change.Card || contact.Uid != change.Uid) continue;
        plan.After.Contacts.push_back(contact);
        plan.After.Contacts.back().RecordNumber = change.Record;
        break;
      }
    }
    return true;
  }));
}

std::string_view layoutName(Layout layout) { return layout == Layout::Old ? "old" : "new"; }

// The layout of the records: the one given, else the one the last sync read them in, else the
// one the test of the layout finds. The test knows a new file by the fields that a conversion
// leaves blank; once a sync has written text into them it takes the file for an old one, and
// reading it so would take every contact for removed. A status of another layout than the one
// given is not read: the sync is a first one, which is said.
Layout layoutOfSync(const SyncOptions& options, InputFile& file, std::optional<VdirStatus>& earlier,
                    const std::string& statusPath) {
  const Layout before = earlier ? earlier->DataLayout : Layout::Detect;
  if (options.Wanted != Layout::Detect) {
    if (before != Layout::Detect && before != options.Wanted) {
      tellProgram(statusPath, "written when the data file was read in the " + std::string(layoutName(before)) +
                                  " layout: the status is not read, and is written afresh");
      earlier.reset();
    }
    return options.Wanted;
  }
  const Layout detected = detectLayout(file);
  if (before == Layout::Detect || before == detected) return detected;
  if (before == Layout::New && isWholeNewRecords(file.Length)) return Layout::New;
  failProgram(CannotRead, options.DataFile,
              "the data file reads as the " + std::string(layoutName(detected)) +
                  " layout, and the last sync read it in the " + std::string(layoutName(before)) +
                  " one; nothing changed (after a conversion, sync with --layout=" + std::string(layoutName(detected)) +
                  ", which starts afresh; where no card changed since, --prefer=data settles what the conversion "
                  "changed)");
}

// The record as a card of it reads back. Bytes that a card cannot hold (controls, zero bytes
// before a field's text) read back otherwise: a card made of the record gave this.
std::optional<std::string> recordReadBack(const std::string& record, const SyncLayout& layout, TextDecoder& decoder,
                                          TextEncoder& encoder) {
  std::optional<RecordWriter> writer;
  FieldTexts texts;
  ReadCard card;
  card.Name = "record.vcf";
  card.Found = CardFound::Card;
  card.Bytes = shownCard(writer, texts, layout, decoder, record, 1, "urn:uuid:0");
  CardRead read = readCardOf(std::move(card), "record.vcf", layout, encoder);
  if (read.Card.Malformed) return std::nullopt;
  return std::move(read.Card.Record);
}

// A card changed where its record did not changes the record in the fields that the card
// changed, and nowhere else: a field that the card gives as a card of the record gives it keeps
// the record's own bytes, though they do not survive a card. A change left with no field is none;
// the status then takes the record as it is.
// The contacts of the status after the sync, by their cards' names.
std::unordered_map<std::string_view, std::size_t> contactsByCard(const VdirStatus& status) {
  std::unordered_map<std::string_view, std::size_t> byCard;
  for (std::size_t i = 0; i < status.Contacts.size(); ++i) byCard.emplace(status.Contacts[i].CardName, i);
  return byCard;
}

void keepFieldsTheCardKept(SyncPlan& plan, const SyncLayout& layout, TextDecoder& decoder, TextEncoder& encoder) {
  const auto byCard = contactsByCard(plan.After);
  std::erase_if(plan.Changes, [&](SyncChange& change) {
    if (change.Kind != ChangeKind::CardToRecord || change.Settled) return false;
    const std::optional<std::string> readBack = recordReadBack(change.Was, layout, decoder, encoder);
    if (!readBack) return false;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < layout.Widths.size(); ++i) {
      const auto width = static_cast<std::size_t>(layout.Widths[i]);
      const std::string_view given = std::string_view(change.Bytes).substr(offset, width);
      if (withoutPadding(given) == withoutPadding(std::string_view(*readBack).substr(offset, width))) {
        change.Bytes.replace(offset, width, change.Was, offset, width);
      }
      offset += width;
    }
    if (auto contact = byCard.find(change.Card); contact != byCard.end()) {
      plan.After.Contacts[contact->second].RecordHash = sha1(change.Bytes);
    }
    change.Fields = differingFields(layout, change.Was, change.Bytes);
    return change.Fields.empty();
  });
}

// A contact changed on both sides whose card gives the record as a card of the record gives it
// (the record holds bytes that no card holds: a killed sync wrote one side, or a first sync finds
// the card that marmot-show made of it) is in step: no conflict, and the status takes both sides.
void settleWhatNoCardHolds(SyncPlan& plan, const std::vector<SyncCard>& cards, const SyncLayout& layout,
                           TextDecoder& decoder, TextEncoder& encoder) {
  if (plan.Conflicts.empty()) return;
  const auto byCard = contactsByCard(plan.After);
  std::unordered_map<std::string_view, const SyncCard*> cardNamed;
  for (const SyncCard& card : cards) cardNamed.emplace(card.Name, &card);
  std::erase_if(plan.Conflicts, [&](const SyncConflict& conflict) {
    const std::optional<std::string> readBack = recordReadBack(conflict.RecordBytes, layout, decoder, encoder);
    if (!readBack || !differingFields(layout, *readBack, conflict.CardRecord).empty()) return false;
    auto card = cardNamed.find(conflict.Card);
    auto contact = byCard.find(conflict.Card);
    if (card == cardNamed.end() || contact == byCard.end()) return false;
    // The card's name stays as it is: the map's keys are views of it.
    const SyncCard& read = *card->second;
    StatusContact& kept = plan.After.Contacts[contact->second];
    kept.Uid = read.Uid;
    kept.CardHash = read.Hash;
    kept.RecordNumber = conflict.Record;
    kept.RecordHash = sha1(conflict.RecordBytes);
    return true;
  });
}

// The card read again, where it still holds the bytes first read; else nothing, and a failed
// call told as itself; a change, where a refusal is given, is told with it.
std::optional<ReadCard> readAgain(CardStore& store, const CardRead& first, std::string_view refusal) {
  ReadCard again = readCard(store, first.Card.Name);
  if (again.Found == CardFound::Card && sha1(again.Bytes) == first.Card.Hash) return again;
  if (again.Found != CardFound::Failed && !refusal.empty()) refuseCard(store, first.Card.Name, refusal);
  return std::nullopt;
}

// Each card's change given to the store and placed; what each left, for the status.
std::vector<CardWritten> writeCards(CardStore& store, const SyncPlan& plan, std::vector<CardRead>& read,
                                    const SyncLayout& layout, TextDecoder& decoder, TextEncoder& encoder) {
  std::vector<CardWritten> written;
  FieldTexts texts;
  std::optional<RecordWriter> writer;
  for (const SyncChange& change : plan.Changes) {
    if (changesRecord(change.Kind)) continue;
    CardWritten card;
    card.Change = &change;
    switch (change.Kind) {
      case ChangeKind::RecordToCard: {
        std::optional<ReadCard> again =
            readAgain(store, read[change.FromCard], "changed while the sync ran: the card is not written");
        if (!again) break;
        fillTexts(texts, layout, decoder, change.Bytes);
        const std::string updated = updatedCard(again->Bytes, cardPath(store, change.Card),
                                                CardRecord{change.Record, texts.Fields, texts.Bytes, &encoder});
        writeCardOf(store, std::move(*again), updated, card);
        break;
      }
      case ChangeKind::NewCard:
      case ChangeKind::CardBack: {
        ReadCard at = readCard(store, change.Card);
        if (at.Found != CardFound::Missing) {
          if (at.Found != CardFound::Failed) {
            refuseCard(store, change.Card, "made while the sync ran: the card is not written");
          }
          break;
        }
        writeCardOf(store, std::move(at),
                    shownCard(writer, texts, layout, decoder, change.Bytes, change.Record, change.Uid), card);
        break;
      }
      case ChangeKind::RemoveCard:
        card.Pending = store.Pending.size();
        removeCardLater(store, read[change.FromCard].Stored);
        break;
      default:
        break;
    }
    written.push_back(card);
  }
  placeCards(store);
  return written;
}

// Of the plan's changes, those made: a change of a card that the store did not place (a card
// that an address book changed meanwhile, a name taken meanwhile) is not.
std::vector<bool> changesMade(const SyncPlan& plan, const CardStore& store, const std::vector<CardWritten>& written) {
  std::vector<bool> made(plan.Changes.size(), true);
  for (const CardWritten& card : written) {
    made[static_cast<std::size_t>(card.Change - plan.Changes.data())] =
        card.Pending != None && store.Pending[card.Pending].Placed;
  }
  return made;
}

// A line for each change made, with the losses of the cards read into records; then the
// conflicts.
void tellChanges(const SyncOptions& options, SyncWords& words, const SyncPlan& plan, const std::vector<CardRead>& read,
                 const std::vector<bool>& made, CardStore& store, TextEncoder& encoder) {
  for (std::size_t i = 0; i < plan.Changes.size(); ++i) {
    const SyncChange& change = plan.Changes[i];
    if (options.Quiet) break;
    if (!made[i]) continue;
    writeOutput(changeLine(words, change) + "\n");
    if (changesRecord(change.Kind) && change.FromCard < read.size()) {
      // The words of the losses, from the card's bytes read again; a card changed since it was
      // read into the record tells none.
      const CardRead& from = read[change.FromCard];
      if (std::optional<ReadCard> again = readAgain(store, from, "")) {
        const CardRead reread = readCardOf(std::move(*again), cardPath(store, from.Card.Name), words.Layout, encoder);
        for (const std::string& loss : reread.Losses) tellProgram(from.Subject, loss);
      }
    }
  }
  for (const SyncConflict& conflict : plan.Conflicts) tellProgram("conflict", conflictText(words, conflict));
}

}  // namespace

std::string readDataBytes(InputFile& file, const SyncLayout& layout) {
  // A data file counts its records to 32,767: a file of more is none to sync, and is not read
  // past that, so that the run's memory stays bounded.
  const auto length = static_cast<std::int64_t>(layout.Length);
  auto tooMany = [&](std::int64_t bytes) {
    return (layout.Written == Layout::Old ? oldRecordCount(bytes) : bytes / length) > MostSyncRecords;
  };
  auto refuse = [&](std::int64_t bytes) {
    failProgram(CannotRead, file.Name,
                std::to_string(bytes) + " bytes, more records than the 32,767 that the record counter of a " +
                    "data file counts: not a data file to sync; nothing changed");
  };
  if (tooMany(file.Length)) refuse(file.Length);
  std::string bytes;
  // As much as the file held when it was looked at, which is no more than a data file holds.
  if (file.Length > 0) bytes.reserve(static_cast<std::size_t>(file.Length) + layout.Length * RecordsPerRead);
  const std::size_t piece = layout.Length * RecordsPerRead;
  while (true) {
    const std::size_t at = bytes.size();
    bytes.resize(at + piece);
    const std::size_t got = readInput(file, bytes.data() + at, piece);
    bytes.resize(at + got);
    if (tooMany(static_cast<std::int64_t>(bytes.size()))) refuse(static_cast<std::int64_t>(bytes.size()));
    if (got < piece) break;
  }
  return bytes;
}

std::vector<SyncRecord> recordsOf(const std::string& bytes, const SyncLayout& layout, const std::string& shownName) {
  std::vector<SyncRecord> records;
  std::size_t at = 0;
  for (; at + layout.Length <= bytes.size(); at += layout.Length) {
    records.push_back({static_cast<std::int32_t>(records.size() + 1), bytes.substr(at, layout.Length)});
  }
  const std::string_view part = std::string_view(bytes).substr(at);
  // A part record at the end of an old file counts where a conversion would count it, its
  // missing bytes zero; new files have whole records only.
  if (layout.Written == Layout::Old && !part.empty() &&
      oldRecordCount(static_cast<std::int64_t>(bytes.size())) > static_cast<std::int64_t>(records.size())) {
    std::string record(part);
    record.resize(layout.Length, '\0');
    records.push_back({static_cast<std::int32_t>(records.size() + 1), std::move(record)});
  }
  if (layout.Written == Layout::New && !part.empty()) {
    failProgram(CannotRead, shownName,
                std::to_string(part.size()) +
                    " bytes after the last whole record of 322 bytes: not a data file to sync; nothing changed");
  }
  return records;
}

CardRead readCardOf(ReadCard stored, const std::string& shownName, const SyncLayout& layout, TextEncoder& encoder) {
  CardRead read;
  read.Card.Name = stored.Name;
  switch (stored.Found) {
    case CardFound::Card:
      break;
    case CardFound::Missing:
    case CardFound::Failed:
      // Told as the call's failure.
      read.Card.Malformed = true;
      break;
    case CardFound::TooLarge:
      notACard(read, shownName, "larger than any card (" + std::to_string(stored.File.Size) + " bytes)");
      break;
    case CardFound::Link:
      notACard(read, shownName, "a symbolic link, which is not followed");
      break;
    case CardFound::NotRegular:
      notACard(read, shownName, "not a regular file");
      break;
    case CardFound::AnotherUsers:
      notACard(read, shownName, "another user's file");
      break;
    case CardFound::ChangedInRead:
      notACard(read, shownName, "changed while it was read");
      break;
  }
  if (read.Card.Malformed) {
    read.Stored = std::move(stored);
    return read;
  }
  read.Card.Hash = sha1(stored.Bytes);
  ContactReader reader;
  try {
    InputLines lines = linesOfBytes(std::string(stored.Bytes), shownName, true);
    reader = newContactReader(Format::VCard, lines);
    ReadContact contact;
    int count = 0;
    while (count < 2 && readContact(reader, lines, contact)) {
      if (++count > 1) break;
      read.Card.Record.assign(layout.Length, ' ');
      RecordLosses losses;
      makeRecord(layout, encoder, Format::VCard, contact, read.Card.Record.data(), losses, read.Losses);
      read.Card.Uid = contact.Uid;
      read.Subject = contactSubject(shownName, contact, layout, encoder);
    }
    closeContactReader(reader);
    if (count == 1 && read.Card.Uid.size() > LongestStatusUid) {
      notACard(read, shownName,
               "its UID is longer than the " + std::to_string(LongestStatusUid) + " bytes that the status keeps");
    }
    if (count == 0) notACard(read, shownName, "holds no card");
    if (count > 1) notACard(read, shownName, "holds more than one card, which a vdir keeps one a file");
  } catch (const RefusedInput& refused) {
    closeContactReader(reader);
    notACard(read, refused.Subject, refused.Reason);
  }
  read.Stored = std::move(stored);
  return read;
}

void runSync(const SyncOptions& options) {
  // A closed pipe ends the run quietly, as it ends the platform's other programs; a write past
  // the file-size limit is a failure that is told.
  signal(SIGPIPE, SIG_DFL);
  if (!options.DryRun) signal(SIGXFSZ, SIG_IGN);
  TextDecoder decoder = decoderNamed(options.Encoding);
  std::optional<TextEncoder> encoder = newTextEncoder(options.Encoding);
  if (!encoder) wrongOption("unknown encoding '" + options.Encoding + "'");

  // The data file by the one walk of its name; the status names it as the system names it.
  WalkedName walked = osWalkName(options.DataFile);
  if (walked.End != WalkEnd::Found) failWalkedName(options.DataFile, walked);
  OsError error;
  const std::string dataName = osNameOfOpenFile(walked.Opened, error);
  if (error) failProgram(CannotRead, options.DataFile, osErrorText(error));
  // Both locks before anything is read: DIR's, then the data file's; a second sync is refused
  // at once.
  bool directoryFound = true;
  CardStore store = options.DryRun ? lookAtCards(options.CardDirectory, directoryFound)
                                   : openCardStore(options.CardDirectory, "marmot-sync");
  std::optional<HeldDataFile> held;
  InputFile file;
  if (options.DryRun) {
    const std::int64_t length = walked.Status.Size;
    file = inputOf(std::move(walked.Opened), options.DataFile, length);
  } else {
    held = holdDataFile(std::move(walked), Location::HoldDataFile);
    OsOpened copy = osDuplicate(held->File);
    if (copy.Error) failProgram(CannotRead, options.DataFile, osErrorText(copy.Error));
    file = inputOf(std::move(copy.Handle), options.DataFile, held->Version.Size);
  }
  std::optional<VdirStatus> earlier;
  if (directoryFound) {
    StatusRead status = takeVdirStatus(store, dataName);
    if (status.Found == StatusFound::Read) earlier = std::move(status.Status);
  }
  const Layout layout = layoutOfSync(options, file, earlier, cardPath(store, StatusName));
  const SyncLayout shape = recordShapeOf(layout);
  const std::string bytes = readDataBytes(file, shape);
  const std::vector<SyncRecord> records = recordsOf(bytes, shape, options.DataFile);
  std::vector<CardRead> read =
      directoryFound ? readCards(store, shape, *encoder, records, earlier) : std::vector<CardRead>{};
  std::vector<SyncCard> cards;
  cards.reserve(read.size());
  std::int64_t unread = 0;
  // The run goes on by each card's name and hash; its UID and reading are the plan's.
  for (CardRead& card : read) {
    cards.push_back({card.Card.Name, std::move(card.Card.Uid), card.Card.Hash, std::move(card.Card.Record),
                     card.Card.Malformed, card.Card.Known});
    if (card.Card.Malformed) ++unread;
  }
  SyncPlan plan = planSync(shape, records, cards, earlier, options.Preferred, dataName);
  plan.After.DataLayout = layout;
  keepFieldsTheCardKept(plan, shape, decoder, *encoder);
  settleWhatNoCardHolds(plan, cards, shape, decoder, *encoder);
  if (plan.TooManyRecords) {
    failProgram(CannotRead, options.DataFile,
                "the cards need " + std::to_string(plan.RecordsNeeded) +
                    " records, more than the 32,767 that the record counter of a data file counts; nothing changed");
  }
  const std::int64_t kept = options.DryRun ? 0 : keepRecordsOfCardsBack(plan, store, cards, earlier, shape, *encoder);
  for (const auto& [card, other] : plan.SameUid) {
    tellProgram(cardPath(store, cards[card].Name), "holds the UID of " + cardPath(store, cards[other].Name) +
                                                       ", one contact's card twice; the card is left as it is");
    ++unread;
  }
  SyncWords words{shape, decoder, options.CardDirectory};
  SyncTally tally = tallyOf(plan, unread);
  tally.RecordsNotMade = kept;
  if (options.DryRun) {
    tellChanges(options, words, plan, read, std::vector<bool>(plan.Changes.size(), true), store, *encoder);
    writeOutput(summaryLine(tally, true) + "\n");
    std::exit(syncStatus(tally) != 0 || store.Refused ? 1 : 0);
  }

  // The data file first: where a save came meanwhile, or DATA~ is not this program's own,
  // nothing is changed, and nothing told as changed. A card changed in what no field holds
  // changes no byte of the record: the data file stays.
  bool dataWritten = false;
  if (tally.Records > 0) {
    const std::string changed = changedDataBytes(bytes, plan, shape.Length);
    dataWritten = changed != bytes;
    if (dataWritten) writeDataFile(options, *held, changed);
  }
  // A run that writes no record proves the version read still stands before it changes a card
  // from it: a data file saved meanwhile (a backup copied back over it) is not answered with its
  // cards removed.
  if (!dataWritten && !stillTheVersionRead(*held)) failProgram(CannotRead, options.DataFile, ChangedMeanwhile);
  // Then the cards, then the status, written last and whole once the cards are on the disk; the
  // changes are told once it is known which were made.
  const std::vector<CardWritten> written = writeCards(store, plan, read, shape, decoder, *encoder);
  // The plan's status is the run's from here: nothing after reads it.
  const VdirStatus status = statusAfter(std::move(plan.After), store, written, earlier);
  const std::vector<bool> made = changesMade(plan, store, written);
  tally.NotMade = static_cast<std::int64_t>(std::count(made.begin(), made.end(), false));
  tally.Cards -= tally.NotMade;
  tellChanges(options, words, plan, read, made, store, *encoder);
  finishCardStore(store, earlier && status == *earlier ? nullptr : &status);
  writeOutput(summaryLine(tally, false) + "\n");
  std::exit(syncStatus(tally) != 0 || store.Refused ? 1 : 0);
}
