// What a sync tells: one line a change, naming the side and the contact, the conflicts, and the
// summary.
#pragma once

#include <cstdint>
#include <string>

#include "sync_plan.h"
#include "text_decoder.h"

struct SyncWords {
  const SyncLayout& Layout;
  TextDecoder& Decoder;
  std::string Directory;  // DIR as the user gave it, for the conflicts' card files
};

// "Perreault, Simon", or "no name".
std::string namesShown(SyncWords& words, const std::string& record);
// "1a2b3c4d….vcf" for a card named by its UUID; any other name whole.
std::string shortCardName(const std::string& name);

// "card 1a2b3c4d….vcf → record 12 (Perreault, Simon): phone", and a line for each other kind.
std::string changeLine(SyncWords& words, const SyncChange& change);
// The reason of a conflict's report, whose subject is "conflict": the record's number and names,
// the card's file, and each field that differs with both values.
std::string conflictText(SyncWords& words, const SyncConflict& conflict);

// Of the changes, those to the data file.
bool changesRecord(ChangeKind kind);

struct SyncTally {
  std::int64_t Records = 0;  // changes to the data file
  std::int64_t Cards = 0;
  std::int64_t Conflicts = 0;
  std::int64_t Unread = 0;          // cards that cannot be read
  std::int64_t NotMade = 0;         // changes of cards that the store did not make, left for the next sync
  std::int64_t RecordsNotMade = 0;  // records not blanked, their cards there again
  std::int64_t Contacts = 0;
};
SyncTally tallyOf(const SyncPlan& plan, std::int64_t unreadCards);
// "in step: 500 contacts", "2 records and 1 card changed, 1 conflict left", "0 records and 0
// cards changed, 1 card change not made", or with --dry-run
// "2 records and 1 card to change, 1 conflict left; nothing changed (--dry-run)".
std::string summaryLine(const SyncTally& tally, bool dryRun);
// The exit status: 0 when both sides are in step after the run, 1 when a conflict or a card that
// cannot be read is left.
int syncStatus(const SyncTally& tally);
