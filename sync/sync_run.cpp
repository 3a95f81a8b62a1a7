#include "sync_run.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "contact_uid.h"
#include "data_layout.h"
#include "exchange_failure.h"
#include "input_lines.h"
#include "os_names.h"
#include "record_layout.h"
#include "record_readers.h"
#include "sync_report.h"
#include "text_decoder.h"
#include "walk_failure.h"

namespace {

// Records read at a time.
constexpr std::size_t RecordsPerRead = 256;
// No card of a contact comes near this; a larger file is not read, so that a file in DIR costs
// bounded memory.
constexpr std::int64_t LargestCard = 1024 * 1024;

bool isCardEntry(const std::string& entry) { return !entry.starts_with('.') && entry.ends_with(".vcf"); }

void notACard(ReadCard& read, const std::string& subject, const std::string& reason) {
  tellProgram(subject, reason + "; the card is left as it is");
  read.Card.Malformed = true;
}

std::vector<ReadCard> readCards(const SyncOptions& options, const SyncLayout& layout, TextEncoder& encoder) {
  std::vector<ReadCard> cards;
  WalkedName walked = osWalkDirectoryName(options.CardDirectory);
  // A DIR still to be made holds no cards.
  if (walked.End == WalkEnd::Missing) return cards;
  if (walked.End != WalkEnd::Found) {
    failProgram(CannotRead, options.CardDirectory, walkFailureText(walked, WalkedFor::Directory));
  }
  OsError error;
  std::vector<std::string> entries = osNamesIn(walked.Directory, error);
  if (error) failProgram(CannotRead, options.CardDirectory, osErrorText(error));
  std::sort(entries.begin(), entries.end());
  const std::string prefix = options.CardDirectory + (options.CardDirectory.ends_with('/') ? "" : "/");
  for (const std::string& entry : entries) {
    if (!isCardEntry(entry)) continue;
    cards.push_back(readCardFile(walked.Directory, entry, prefix + entry, layout, encoder));
  }
  return cards;
}

}  // namespace

std::vector<SyncRecord> readDataRecords(InputFile& file, const SyncLayout& layout) {
  std::vector<SyncRecord> records;
  std::vector<char> buffer(layout.Length * RecordsPerRead);
  std::int64_t total = 0;
  std::string_view part;
  while (true) {
    std::size_t got = readInput(file, buffer.data(), buffer.size());
    total += static_cast<std::int64_t>(got);
    std::size_t at = 0;
    for (; at + layout.Length <= got; at += layout.Length) {
      records.push_back(
          {static_cast<std::int32_t>(records.size() + 1), std::string(buffer.data() + at, layout.Length)});
    }
    if (got < buffer.size()) {
      part = std::string_view(buffer.data() + at, got - at);
      break;
    }
  }
  // A part record at the end of an old file counts where a conversion would count it, its
  // missing bytes zero; new files have whole records only.
  if (layout.Written == Layout::Old && !part.empty() &&
      oldRecordCount(total) > static_cast<std::int64_t>(records.size())) {
    std::string record(part);
    record.resize(layout.Length, '\0');
    records.push_back({static_cast<std::int32_t>(records.size() + 1), std::move(record)});
  }
  if (layout.Written == Layout::New && !part.empty()) {
    failProgram(CannotRead, file.Name,
                std::to_string(part.size()) +
                    " bytes after the last whole record of 322 bytes: not a data file to sync; nothing changed");
  }
  return records;
}

ReadCard readCardFile(const OsDirectory& directory, const std::string& entry, const std::string& shownName,
                      const SyncLayout& layout, TextEncoder& encoder) {
  ReadCard read;
  read.Card.Name = entry;
  InputFile file = openInputIn(directory, entry, shownName);
  if (file.Length > LargestCard) {
    notACard(read, shownName, "larger than any card (" + std::to_string(file.Length) + " bytes)");
    return read;
  }
  // The card is read once, whole: its hash is of the bytes that are then read as a card.
  std::string bytes(static_cast<std::size_t>(file.Length), '\0');
  bytes.resize(readInput(file, bytes.data(), bytes.size()));
  char past = 0;
  if (readInput(file, &past, 1) != 0) {
    notACard(read, shownName, "changed while it was read");
    return read;
  }
  read.Card.Hash = sha1(bytes);
  ContactReader reader;
  try {
    InputLines lines = linesOfBytes(std::move(bytes), shownName, true);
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
    if (count == 0) notACard(read, shownName, "holds no card");
    if (count > 1) notACard(read, shownName, "holds more than one card, which a vdir keeps one a file");
  } catch (const RefusedInput& refused) {
    closeContactReader(reader);
    notACard(read, refused.Subject, refused.Reason);
  }
  return read;
}

void runSync(const SyncOptions& options) {
  // A closed pipe ends the run quietly, as it ends the platform's other programs.
  signal(SIGPIPE, SIG_DFL);
  TextDecoder decoder = decoderNamed(options.Encoding);
  std::optional<TextEncoder> encoder = newTextEncoder(options.Encoding);
  if (!encoder) wrongOption("unknown encoding '" + options.Encoding + "'");
  if (!options.DryRun) {
    failProgram(CannotRead, "",
                "writing the data file and the cards is not built yet; --dry-run tells the changes a sync would make");
  }
  InputFile file = openInput(options.DataFile);
  const Layout layout = options.Wanted == Layout::Detect ? detectLayout(file) : options.Wanted;
  const SyncLayout shape = recordShapeOf(layout);
  const std::vector<SyncRecord> records = readDataRecords(file, shape);
  std::vector<ReadCard> read = readCards(options, shape, *encoder);
  std::vector<SyncCard> cards;
  std::int64_t unread = 0;
  for (const ReadCard& card : read) {
    cards.push_back(card.Card);
    if (card.Card.Malformed) ++unread;
  }
  // The status of the last sync is not read yet: every run pairs as a first sync does.
  const SyncPlan plan = planSync(shape, records, cards, std::nullopt, options.Preferred, options.DataFile);
  if (plan.TooManyRecords) {
    failProgram(CannotRead, options.DataFile,
                "the cards need " + std::to_string(plan.RecordsNeeded) +
                    " records, more than the 32,767 that the record counter of a data file counts; nothing changed");
  }
  SyncWords words{shape, decoder, options.CardDirectory};
  for (const SyncChange& change : plan.Changes) {
    if (options.Quiet) break;
    writeOutput(changeLine(words, change) + "\n");
    if (changesRecord(change.Kind) && change.FromCard < read.size()) {
      for (const std::string& loss : read[change.FromCard].Losses) tellProgram(read[change.FromCard].Subject, loss);
    }
  }
  for (const SyncConflict& conflict : plan.Conflicts) tellProgram("conflict", conflictText(words, conflict));
  const SyncTally tally = tallyOf(plan, unread);
  writeOutput(summaryLine(tally, options.DryRun) + "\n");
  std::exit(syncStatus(tally));
}
