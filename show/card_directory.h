// A vdir of the contacts: one vCard a file, named by its UID, in a directory that address books
// and sync tools read, changed through the card store (card_store.h). A card whose file holds its
// bytes already is left as it is; a card that an earlier run wrote is replaced when its record
// changed, and removed once its contact is gone from the data file, but only while it holds what
// that run wrote: a card that an address book changed since is left for marmot-sync. What the run
// leaves in step is recorded in the vdir's status (vdir_status.h).
//
// A record's card is the one that the status pairs it with: the contact whose record held the
// record's bytes, wherever it stands now, and else the contact at the record's number while its
// card has the record's names. Only a record of no contact is named by its counted UID
// (contact_uid.h), counted on past every name that the status or another record gives, so that a
// record put before another of the same names, or a card that marmot-sync named further, never
// takes the card of another contact. Without a status every card is named by its counted UID.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "card_store.h"
#include "contact_fields.h"
#include "record_formats.h"
#include "vdir_status.h"

// The card of a record: its file's name and its UID.
struct RecordCard {
  std::string Name;
  std::string Uid;
};

// The contacts whose records held the same bytes, in the status's order, and the first of them
// that may still be unpaired: so that many records of equal bytes cost no search each.
struct SameRecords {
  std::vector<std::size_t> Contacts;
  std::size_t Next = 0;
};

struct CardDirectory {
  CardStore Store;
  StatusFound Found = StatusFound::Missing;                    // what the status was when the run read it
  VdirStatus Earlier;                                          // as it was read
  std::string DataFile;                                        // the data file that the status is written for
  Layout DataLayout = Layout::Detect;                          // the layout its records were read in
  std::unordered_map<std::string, std::size_t> EarlierByName;  // the contacts of Earlier, by their cards' names
  std::unordered_set<std::string> Contacts;                    // the names of every card of the data file
  // The contacts of Earlier that a record may be: by the hash of their records' bytes and by their
  // numbers; whether a record is each one; and the names that a record of no contact may not take.
  std::unordered_map<std::string, SameRecords> ByRecordHash;
  std::unordered_map<std::int32_t, std::size_t> ByNumber;
  std::vector<bool> Paired;
  std::unordered_set<std::string> Taken;
  // The contacts that this run leaves in step, each with the change that must be placed first,
  // or none.
  std::vector<StatusContact> Now;
  std::vector<std::size_t> NowPending;
};

// Finds the directory, making it when it is missing, locks it for this run (a second run on it
// ends at once with status 1) and reads its status, which must be the data file's: the absolute
// name of the data file read, or empty for the standard input. The layout is the one the records
// are read in; where the test of the layout found it (Detected) and the status says the last run
// read them in the other one, the test was fooled or the file converted since, and the run ends
// before a card is written.
CardDirectory openCardDirectory(const std::string& name, const std::string& dataFile, Layout layout, bool detected);
// The card of the record, as soon as the records before it tell it: the status's contact whose
// record held these bytes (where several, the one at the record's number first), or the counted
// UID of a record that no contact of the status can be. False where the status's contact at the
// record's number may be it, which only the later records tell: laterCard then.
bool cardOfRecord(CardDirectory& cards, std::int64_t number, std::string_view record, std::string_view namesText,
                  std::int64_t earlier, RecordCard& card);
// The card of a record that cardOfRecord left, once every record has been paired by its bytes: the
// contact at its number, unless its card gives another contact than these fields (the record's,
// as text) do, else the counted UID.
RecordCard laterCard(CardDirectory& cards, std::int64_t number, std::string_view namesText, std::int64_t earlier,
                     std::span<const std::string_view> fields);
// A card of the data file, whether it is written in this run or not (outside --records): its
// file is not removed.
void countCard(CardDirectory& cards, const RecordCard& card);
// Writes the card of the record under a new name, unless its file holds these bytes already; a
// name held by what the run may not replace is reported and left alone. A card that holds more
// than marmot-show writes (what an address book added, which marmot-sync kept) is left as it is
// while its record is as the status knew it, and else updated to the record's fields, as given,
// with every other property kept.
void writeCard(CardDirectory& cards, const RecordCard& named, std::string_view card, std::int64_t number,
               std::string_view record, std::span<const ShownField> fields);
// Gives the written cards their names, removes the cards of contacts that are gone, writes the
// status and flushes the directory. Whether every card was written.
bool finishCards(CardDirectory& cards);
