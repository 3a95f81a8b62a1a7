// The decisions of a sync: a pure function of the records, the cards and the status of the last
// sync, which the run then carries out (or, with --dry-run, only tells).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "contact_record.h"
#include "contact_uid.h"
#include "vdir_status.h"

// A record of the data file as read: its number from 1, and its bytes.
struct SyncRecord {
  std::int32_t Number = 0;
  std::string Bytes;
};

// A card of DIR as read: its file's name, the UID it holds, the hash of its bytes, and the record
// that marmot-import's reading makes of it, in the data file's layout. A card that is not a card
// (Malformed) is left as it is: neither paired nor made into a record. A card that the status
// knows (Known, see knownContactOf) is not read: its Uid is the status contact's and its Record
// stays empty, as the plan never needs it.
struct SyncCard {
  std::string Name;
  std::string Uid;
  Sha1Digest Hash{};
  std::string Record;
  bool Malformed = false;
  bool Known = false;
};

enum class Prefer { Neither, Data, Cards };

enum class ChangeKind {
  RecordToCard,  // the card is updated from the record
  CardToRecord,  // the record is updated from the card
  NewCard,       // a record without a card gets one
  NewRecord,     // a card without a record gets one
  BlankRecord,   // the card was removed: its record is blanked in place
  RemoveCard,    // the record was blanked or removed: its card goes
  CardBack,      // the record changed and its card was removed: the card is made again
  RecordBack,    // the card changed and its record was removed: the record is made again
};

// One change, on one side. Record is the record's number (for a new record, the number it gets);
// Card the card's file name (for a new card, the name it gets); Fields the fields that differ
// between the record and the card's reading, by their names.
struct SyncChange {
  ChangeKind Kind = ChangeKind::RecordToCard;
  std::int32_t Record = 0;
  std::string Card;
  std::string Uid;    // of a new card, as marmot-show gives it
  std::string Bytes;  // what the record holds afterwards (for a card: what it is made from)
  std::string Was;    // the record as it stands, or the card's reading where there is none
  std::vector<std::string> Fields;
  bool Settled = false;                                 // a conflict that --prefer settled
  std::size_t FromCard = static_cast<std::size_t>(-1);  // the card read, among the cards
};

// A contact that changed on both sides, left as it is.
struct SyncConflict {
  std::int32_t Record = 0;
  std::string Card;
  std::string RecordBytes;
  std::string CardRecord;
};

struct SyncPlan {
  std::vector<SyncChange> Changes;
  std::vector<SyncConflict> Conflicts;
  // More records than the record counter can count would be needed: nothing is changed.
  bool TooManyRecords = false;
  std::int64_t RecordsNeeded = 0;
  // What the status says after the sync. A card written in the sync has no hash yet: its writer
  // gives it one (CardHashPending).
  VdirStatus After;
  std::vector<std::size_t> CardHashPending;  // indexes into After.Contacts
  // Cards of a UID that another card of DIR holds, left as they are: each card, and the other.
  std::vector<std::pair<std::size_t, std::size_t>> SameUid;
};

// The shape of the records: the widths of their fields and their names, in the layout's order.
using SyncLayout = RecordShape;

// The most records a data file may hold: its record counter counts to 32,767.
inline constexpr std::int64_t MostSyncRecords = 32767;

// The records are every record of the data file in order, blank ones among them; a status of
// none makes a first sync, which pairs records and cards by UID.
SyncPlan planSync(const SyncLayout& layout, const std::vector<SyncRecord>& records, const std::vector<SyncCard>& cards,
                  const std::optional<VdirStatus>& status, Prefer prefer, const std::string& dataFile);

// What the status of the last sync tells of the cards before they are read: the first contact of
// each card's name, and which contacts a record of the data file still holds the bytes of (the
// record that the plan pairs the contact with by its bytes).
struct KnownContacts {
  std::unordered_map<std::string_view, std::size_t> ByName;  // views of the status's names
  std::vector<bool> RecordKept;
};
// The contacts of the status, which must outlive the answer; a status of none knows no card.
KnownContacts knownContacts(const std::vector<SyncRecord>& records, const std::optional<VdirStatus>& status);
// The first contact of the status whose card has the name, or none.
std::optional<std::size_t> contactNamed(const KnownContacts& known, std::string_view name);
// The contact that a card of the name (its contact, contactNamed) and the hash is known by, or
// none, and then the card must be read. A card whose bytes are those that the status records for
// its name is the one that the last sync read or wrote, whose UID the status holds; while a record
// still holds the bytes that the status records for the contact, the two are paired by them and
// in step (the record perhaps moved), and the card's reading decides nothing. Any other card is
// read: one the status does not know or that changed, and one whose contact's record changed or
// went, where the reading pairs it, names the fields of a change or settles a conflict; and every
// card at a first sync.
std::optional<std::size_t> knownContactOf(const KnownContacts& known, const std::optional<VdirStatus>& status,
                                          std::optional<std::size_t> named, const Sha1Digest& hash);

// The fields, by name, whose bytes differ between two records of the layout.
std::vector<std::string> differingFields(const SyncLayout& layout, const std::string& a, const std::string& b);
// The name of a card of the UID: the UUID and ".vcf", as marmot-show names it.
std::string cardNameOf(const std::string& uid);
