#include "show_run.h"

#include <signal.h>

#include <cstdlib>
#include <span>
#include <vector>

#include "input_file.h"
#include "record_formats.h"
#include "record_layout.h"
#include "show_failure.h"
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

// The new layout when the file is whole new records, each blank where a conversion writes
// blanks; the old one otherwise, as a conversion takes a file of any length.
Layout detectLayout(InputFile& file) {
  if (!file.Seekable) {
    failShow(WrongUsage, file.Name, "the layout of a stream cannot be told; give --layout=old or --layout=new");
  }
  if (file.Length % NewRecordLength != 0) return Layout::Old;
  if (file.Length % OldRecordLength == 0) {
    failShow(WrongUsage, file.Name,
             "whole records of both layouts; give --layout=old or --layout=new to say which it is");
  }
  std::vector<char> buffer(NewRecordLength * RecordsPerRead);
  NewLayoutTest test;
  while (std::size_t got = readInput(file, buffer.data(), buffer.size())) {
    testNewRecords(test, std::string_view(buffer.data(), got));
    if (!test.EveryRecordFits) break;
  }
  rewindInput(file);
  return test.EveryRecordFits ? Layout::New : Layout::Old;
}

struct Shower {
  const ShowOptions& Options;
  LayoutFacts Facts;
  TextDecoder Decoder;
  RecordWriter Writer;
  std::vector<ShownField> Fields;
};

void show(Shower& shower, std::int64_t number, std::string_view record) {
  if (number < shower.Options.First || number > shower.Options.Last) return;
  Controls controls = shower.Options.Output == Format::Text ? Controls::Escape : Controls::Keep;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < shower.Facts.Widths.size(); ++i) {
    auto width = static_cast<std::size_t>(shower.Facts.Widths[i]);
    std::string_view bytes = record.substr(offset, width);
    offset += width;
    // Trailing blanks and zero bytes are the padding of a fixed-width field.
    if (!shower.Options.Raw) bytes = bytes.substr(0, bytes.find_last_not_of(std::string_view(" \0", 2)) + 1);
    shower.Fields[i].Value.clear();
    decodeText(shower.Decoder, bytes, controls, shower.Fields[i].Value);
  }
  showRecord(shower.Writer, number, shower.Fields);
}

}  // namespace

void runShow(const ShowOptions& options) {
  // A closed pipe ends the run quietly, as it ends the platform's other programs.
  signal(SIGPIPE, SIG_DFL);
  InputFile file = openInput(options.File);
  Layout layout = options.Wanted == Layout::Detect ? detectLayout(file) : options.Wanted;
  Shower shower{options, factsOf(layout), newTextDecoder(options.Encoding), newRecordWriter(options), {}};
  for (std::string_view name : shower.Facts.Names) shower.Fields.push_back({name, {}});
  const std::size_t length = shower.Facts.RecordLength;

  if (!options.DetectOnly) startRecords(shower.Writer, shower.Facts.Names);
  std::vector<char> buffer(length * RecordsPerRead);
  std::int64_t number = 0, total = 0;
  std::string_view part;
  while (true) {
    std::size_t got = readInput(file, buffer.data(), buffer.size());
    total += static_cast<std::int64_t>(got);
    std::size_t at = 0;
    for (; at + length <= got; at += length) {
      ++number;
      if (!options.DetectOnly) show(shower, number, std::string_view(buffer.data() + at, length));
    }
    if (got < buffer.size()) {
      part = std::string_view(buffer.data() + at, got - at);
      break;
    }
    if (!options.DetectOnly && number >= options.Last) break;
  }

  // A part record at the end of an old file counts when a conversion would count it, its
  // missing bytes read as zero bytes. New files have whole records only.
  bool partShown = layout == Layout::Old && !part.empty() && oldRecordCount(total) > number;
  if (partShown) {
    ++number;
    std::string record(part);
    record.resize(length, '\0');
    if (!options.DetectOnly) show(shower, number, record);
  }
  if (options.DetectOnly) {
    shower.Writer.Pending = (layout == Layout::New ? "new " : "old ") + std::to_string(number) + "\n";
  }
  flushRecords(shower.Writer);
  if (layout == Layout::New && !part.empty()) {
    failShow(CannotRead, file.Name,
             std::to_string(part.size()) + " bytes after the last whole record of 322 bytes are not shown");
  }
  std::exit(0);
}
