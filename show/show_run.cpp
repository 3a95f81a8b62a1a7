#include "show_run.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "card_directory.h"
#include "check_report.h"
#include "contact_uid.h"
#include "data_layout.h"
#include "exchange_failure.h"
#include "input_file.h"
#include "os_files.h"
#include "record_formats.h"
#include "record_layout.h"
#include "text_decoder.h"

namespace {

// Records read at a time.
constexpr std::size_t RecordsPerRead = 256;

struct LayoutFacts {
  std::size_t RecordLength;
  std::span<const std::int16_t> Widths;
  std::span<const std::string_view> Names;
};

LayoutFacts factsOf(Layout layout) {
  if (layout == Layout::New) return {NewRecordLength, NewRecordWidths, NewRecordFieldNames};
  return {OldRecordLength, OldRecordWidths, OldRecordFieldNames};
}

// A record whose card only the records after it tell (cardOfRecord): shown once they are read.
struct LaterRecord {
  std::int64_t Number = 0;
  std::string Bytes;
  std::int64_t Earlier = 0;  // contacts of the same names before it
};

struct Shower {
  const ShowOptions& Options;
  LayoutFacts Facts;
  TextDecoder Decoder;
  RecordWriter Writer;
  std::vector<ShownField> Fields;
  std::vector<std::string> Texts;                     // where the text of a field that is not its bytes is made
  std::array<std::string_view, UidNameFields> Names;  // the contact's names' bytes
  std::string NamesStorage;                           // where the text of the names is made
  // A CSV is data for another program and keeps every byte, but on a terminal it is read by a
  // person, whose screen its controls must not drive: there they are shown as the text form
  // shows them.
  bool CsvToTerminal = false;
  NameCounts Counts;  // of every contact before, shown or not
  std::string Uid;
  std::optional<CardDirectory> Cards;  // --vdir: where the cards go, each in a file of its own
  RecordCard Card;                     // the record's card in Cards
  std::vector<LaterRecord> Later;
};

// The names' bytes without their padding, so that the layout, the encoding and --raw leave the
// UID alone.
void readNames(Shower& shower, std::string_view record) {
  std::size_t offset = 0;
  for (std::size_t c = 0; c < UidNameFields; ++c) {
    auto width = static_cast<std::size_t>(shower.Facts.Widths[c]);
    shower.Names[c] = withoutPadding(record.substr(offset, width));
    offset += width;
  }
}

// The record, shown or put in its card, where it is among the records shown.
void showRecordAndCard(Shower& shower, std::int64_t number, std::string_view record, bool blank) {
  if (number < shower.Options.First || number > shower.Options.Last) return;
  if (blank && shower.Options.SkipBlank) return;
  Controls controls = shower.Options.Output == Format::Text || shower.CsvToTerminal ? Controls::Escape : Controls::Keep;
  // Most records are bytes that stand for themselves throughout, which need no decoding field by
  // field: each field's text is its bytes.
  const bool ownText = isOwnText(shower.Decoder, record, controls);
  const char* at = record.data();
  for (std::size_t i = 0; i < shower.Fields.size(); ++i) {
    const std::string_view bytes(at, static_cast<std::size_t>(shower.Facts.Widths[i]));
    at += bytes.size();
    const std::string_view shown = shower.Options.Raw ? bytes : withoutPaddingIn(shower.Decoder, bytes);
    shower.Fields[i].Value = ownText ? shown : decodedText(shower.Decoder, shown, controls, shower.Texts[i]);
  }
  showRecord(shower.Writer, ShownRecord{number, shower.Fields, blank, shower.Uid});
  // The card, all of it and nothing else, goes to its file rather than to the standard output.
  if (shower.Cards && !blank) {
    writeCard(*shower.Cards, shower.Card, shower.Writer.Pending, number, record, shower.Fields);
    shower.Writer.Pending.clear();
  }
}

void show(Shower& shower, std::int64_t number, std::string_view record) {
  const bool card = shower.Options.Output == Format::VCard;
  bool blank = isAllPadding(record);
  // Every contact before counts towards a UID, also those outside the records shown; a blank
  // record is no contact and counts for none. A blank record has no card, and so no UID.
  shower.Uid.clear();
  if (card && !blank) {
    readNames(shower, record);
    std::string_view names = namesText(shower.Names, shower.NamesStorage);
    std::int64_t earlier = countEarlierNames(shower.Counts, names);
    if (!shower.Cards) {
      if (number >= shower.Options.First && number <= shower.Options.Last) appendContactUid(shower.Uid, names, earlier);
    } else if (cardOfRecord(*shower.Cards, number, record, names, earlier, shower.Card)) {
      // A card of the data file keeps its file in the vdir, whether it is written now or not.
      countCard(*shower.Cards, shower.Card);
      shower.Uid = shower.Card.Uid;
    } else {
      shower.Later.push_back({number, std::string(record), earlier});
      return;
    }
  }
  showRecordAndCard(shower, number, record, blank);
}

// The records whose cards the records after them told, in their order.
void showLater(Shower& shower) {
  std::vector<std::string> storage(shower.Facts.Widths.size());
  std::vector<std::string_view> fields(shower.Facts.Widths.size());
  for (const LaterRecord& later : shower.Later) {
    readNames(shower, later.Bytes);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::string_view bytes =
          std::string_view(later.Bytes).substr(offset, static_cast<std::size_t>(shower.Facts.Widths[i]));
      offset += bytes.size();
      fields[i] = decodedText(shower.Decoder, withoutPaddingIn(shower.Decoder, bytes), Controls::Keep, storage[i]);
    }
    shower.Card =
        laterCard(*shower.Cards, later.Number, namesText(shower.Names, shower.NamesStorage), later.Earlier, fields);
    countCard(*shower.Cards, shower.Card);
    shower.Uid = shower.Card.Uid;
    showRecordAndCard(shower, later.Number, later.Bytes, false);
  }
  std::vector<LaterRecord>().swap(shower.Later);
}

// The layout and the number of records, and nothing else: a regular file is not read.
[[noreturn]] void showDetection(InputFile& file, Layout layout) {
  std::int64_t length = file.Length;
  if (!file.Seekable) {
    std::vector<char> buffer(NewRecordLength * RecordsPerRead);
    length = 0;
    while (std::size_t got = readInput(file, buffer.data(), buffer.size())) length += static_cast<std::int64_t>(got);
  }
  std::int64_t records = layout == Layout::New ? length / NewRecordLength : oldRecordCount(length);
  writeOutput((layout == Layout::New ? "new " : "old ") + std::to_string(records) + "\n");
  if (layout == Layout::New && length % NewRecordLength != 0) {
    failProgram(
        CannotRead, file.Name,
        std::to_string(length % NewRecordLength) + " bytes after the last whole record of 322 bytes are not shown");
  }
  std::exit(0);
}

}  // namespace

void runShow(const ShowOptions& options) {
  // A closed pipe ends the run quietly, as it ends the platform's other programs.
  signal(SIGPIPE, SIG_DFL);
  if (options.Check) runCheck(options);
  // A card past the file-size limit is a failure that is told, and its hidden file removed.
  if (!options.CardDirectory.empty()) signal(SIGXFSZ, SIG_IGN);
  InputFile file = openInput(options.File);
  Layout layout = options.Wanted == Layout::Detect ? detectLayout(file) : options.Wanted;
  if (options.DetectOnly) showDetection(file, layout);
  Shower shower{options,
                factsOf(layout),
                decoderOf(options),
                newRecordWriter(options.Output, options.LineFeeds),
                {},
                {},
                {},
                {},
                false,
                {},
                {},
                {},
                {},
                {}};
  // Made and locked once every option is known to be right.
  if (!options.CardDirectory.empty()) {
    // The status of the vdir names the data file as the system names it; the standard input has
    // no name.
    std::string dataFile;
    if (options.File != "-") {
      OsError error;
      dataFile = osNameOfOpenFile(file.Handle, error);
      if (error) failProgram(CannotRead, file.Name, osErrorText(error));
    }
    shower.Cards = openCardDirectory(options.CardDirectory, dataFile, layout, options.Wanted == Layout::Detect);
  }
  shower.CsvToTerminal = options.Output == Format::Csv && osIsTerminal(StandardOutput);
  // Padding is blanks and zero bytes: a blank of a value's text is padding only where those
  // bytes read as blanks.
  std::string blanks;
  decodeText(shower.Decoder, "  ", Controls::Keep, blanks);
  shower.Writer.BlankIsText = blanks != "  ";
  for (std::string_view name : shower.Facts.Names) shower.Fields.push_back({name, {}});
  shower.Texts.resize(shower.Fields.size());
  const std::size_t length = shower.Facts.RecordLength;

  if (options.ByteOrderMark) writeOutput("\xEF\xBB\xBF");
  startRecords(shower.Writer, shower.Facts.Names);
  std::vector<char> buffer(length * RecordsPerRead);
  std::int64_t number = 0, total = 0;
  // The records before the first one shown are not read, but for a card: its UID counts the
  // names of every contact before it.
  if (file.Seekable && options.Output != Format::VCard && options.First > 1) {
    number = std::min(options.First - 1, file.Length / static_cast<std::int64_t>(length));
    total = number * static_cast<std::int64_t>(length);
    skipInput(file, total);
  }
  std::string_view part;
  while (true) {
    std::size_t got = readInput(file, buffer.data(), buffer.size());
    total += static_cast<std::int64_t>(got);
    std::size_t at = 0;
    for (; at + length <= got; at += length) show(shower, ++number, std::string_view(buffer.data() + at, length));
    if (got < buffer.size()) {
      part = std::string_view(buffer.data() + at, got - at);
      break;
    }
    // A vdir needs the UID of every contact of the file, to know which of its cards are gone.
    if (number >= options.Last && !shower.Cards) break;
  }

  // A part record at the end of an old file counts when a conversion would count it, its
  // missing bytes read as zero bytes. New files have whole records only.
  if (layout == Layout::Old && !part.empty() && oldRecordCount(total) > number) {
    std::string record(part);
    record.resize(length, '\0');
    show(shower, ++number, record);
  }
  if (shower.Cards) showLater(shower);
  bool written = shower.Cards ? finishCards(*shower.Cards) : true;
  if (!shower.Cards) flushRecords(shower.Writer);
  if (layout == Layout::New && !part.empty()) {
    failProgram(CannotRead, file.Name,
                std::to_string(part.size()) + " bytes after the last whole record of 322 bytes are not shown");
  }
  std::exit(written ? 0 : CannotRead);
}
