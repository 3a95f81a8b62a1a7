// The run of marmot-sync: both sides read, the plan decided and told.
#pragma once

#include <string>
#include <vector>

#include "input_file.h"
#include "os_directories.h"
#include "sync_options.h"
#include "sync_plan.h"
#include "text_encoder.h"

// Every record of the data file, blank ones among them, in the layout given or told.
std::vector<SyncRecord> readDataRecords(InputFile& file, const SyncLayout& layout);

// A card of DIR by marmot-import's reading, made into a record of the layout; a card that is not
// one card (malformed, none, several, too large) is told with its name and line, and Malformed.
// Losses holds the words of each loss, to be told where the record is written from the card.
struct ReadCard {
  SyncCard Card;
  std::string Subject;  // "DIR/x.vcf:1 (Perreault, Simon)"
  std::vector<std::string> Losses;
};
ReadCard readCardFile(const OsDirectory& directory, const std::string& entry, const std::string& shownName,
                      const SyncLayout& layout, TextEncoder& encoder);

[[noreturn]] void runSync(const SyncOptions& options);
