// The run of marmot-sync: both sides read under their locks, the plan decided and told, then the
// data file, the cards and the status written in that order.
#pragma once

#include <string>
#include <vector>

#include "card_store.h"
#include "input_file.h"
#include "sync_options.h"
#include "sync_plan.h"
#include "text_encoder.h"

// The bytes of the data file, whole; a file larger than any data file is refused.
std::string readDataBytes(InputFile& file, const SyncLayout& layout);
// Every record of the data file's bytes, blank ones among them, in the layout given or told.
std::vector<SyncRecord> recordsOf(const std::string& bytes, const SyncLayout& layout, const std::string& shownName);

// A card of DIR by marmot-import's reading, made into a record of the layout; a card that is not
// one card (malformed, none, several, too large) is told with its name and line, and Malformed.
// Losses holds the words of each loss, to be told where the record is written from the card.
// Stored is the card as the store read it: the version that a change must still find.
struct CardRead {
  SyncCard Card;
  std::string Subject;  // "DIR/x.vcf:1 (Perreault, Simon)"
  std::vector<std::string> Losses;
  ReadCard Stored;
};
CardRead readCardOf(ReadCard stored, const std::string& shownName, const SyncLayout& layout, TextEncoder& encoder);

[[noreturn]] void runSync(const SyncOptions& options);
