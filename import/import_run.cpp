#include "import_run.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "contact_record.h"
#include "contact_uid.h"
#include "exchange_failure.h"
#include "input_file.h"
#include "os_directories.h"
#include "os_names.h"
#include "record_layout.h"
#include "record_output.h"
#include "record_readers.h"
#include "text_encoder.h"

namespace {

// The record counter of a data file counts to 32,767.
constexpr std::int64_t MostRecords = 32767;

// A CSV column that has no field, told once in the summary, with how many values it held.
struct ColumnWithoutField {
  std::string Name;
  std::int64_t Values = 0;
};
// Of such columns, so many are named; the others are counted together.
constexpr std::size_t ColumnsWithoutFieldNamed = 256;

struct Importer {
  const ImportOptions& Options;
  TextEncoder Encoder;
  RecordOutput Output;
  RecordShape Shape;
  std::string Record;
  NameCounts Counts;
  std::string NamesStorage;
  std::string Uid;
  RecordLosses Lost;
  std::vector<ColumnWithoutField> WithoutField;  // in the order the headers give them
  std::int64_t OtherColumnsWithoutField = 0;
  std::vector<std::string> Told;  // the losses of the contact, in words
  std::string Subject;            // where the contact is, made at its first loss
  // The layout test of marmot-show and newfmt over the bytes written, as whole records of the new
  // layout: those fed to it, and the start of the next one.
  NewLayoutTest WrittenTest;
  std::string WrittenTail;
  std::int64_t WrittenBytes = 0;
  bool ColumnsUnusedTold = false;  // that --columns maps nothing of a card or JSON line
};

// The record, as part of the file that marmot-show and newfmt will test for its layout.
void testWritten(Importer& importer, std::string_view record) {
  importer.WrittenBytes += static_cast<std::int64_t>(record.size());
  // Once a record has failed the test and a byte was not blank, no byte after them changes what
  // the test says, and only the length is counted.
  if (!importer.WrittenTest.EveryRecordFits && importer.WrittenTest.SomeByteNotBlank) return;
  importer.WrittenTail.append(record);
  const std::size_t whole = importer.WrittenTail.size() / NewRecordLength * NewRecordLength;
  testNewRecords(importer.WrittenTest, std::string_view(importer.WrittenTail).substr(0, whole));
  importer.WrittenTail.erase(0, whole);
}

// How the file written reads where its layout is not said: the warning where that is not the
// layout it was written in, so that neither a look at it nor a conversion takes it for the other.
std::string layoutWarning(const Importer& importer) {
  if (importer.WrittenBytes == 0) return "";
  NewLayoutTest test = importer.WrittenTest;
  if (!importer.WrittenTail.empty()) testNewRecordPart(test, importer.WrittenTail);
  const LayoutVerdict verdict = layoutVerdict(importer.WrittenBytes, test);
  // Old records are whole records of both layouts where they read as a conversion at all.
  if (importer.Options.Written == Layout::Old) {
    if (verdict != LayoutVerdict::BothLengths) return "";
    return "; the file is whole records of both layouts: read it with marmot-show --layout=old, and convert it with "
           "newfmt --layout=old";
  }
  if (verdict == LayoutVerdict::New) return "";
  if (verdict == LayoutVerdict::BothLengths) {
    return "; the file is whole records of both layouts: read it with marmot-show --layout=new";
  }
  return "; the file reads as the old layout: read it with marmot-show --layout=new, and never run newfmt on it, "
         "which would take it for old records";
}

std::string shownInput(const std::string& name) { return name == "-" ? "standard input" : name; }

// "contacts.vcf:12 (Perreault, Simon)".
const std::string& subjectOf(Importer& importer, const std::string& input, const ReadContact& contact) {
  if (importer.Subject.empty()) importer.Subject = contactSubject(input, contact, importer.Shape, importer.Encoder);
  return importer.Subject;
}

void tellLoss(Importer& importer, const std::string& input, const ReadContact& contact, const std::string& what) {
  if (!importer.Options.Quiet || importer.Options.Strict) tellProgram(subjectOf(importer, input, contact), what);
  if (importer.Options.Strict) {
    failProgram(CannotRead, importer.Options.Output.empty() ? "standard output" : importer.Options.Output,
                "nothing written: --strict makes every loss an error");
  }
}

void importContact(Importer& importer, const std::string& input, Format format, const ReadContact& contact) {
  importer.Subject.clear();
  if (!importer.Options.Quiet) {
    for (const InputNote& note : contact.Notes) tellProgram(input + ":" + std::to_string(note.Line), note.What);
  }
  importer.Told.clear();
  const bool written = makeRecord(importer.Shape, importer.Encoder, format, contact, importer.Record.data(),
                                  importer.Lost, importer.Told);
  if (written && importer.Output.Records == MostRecords && !importer.Options.NoRecordLimit) {
    failProgram(CannotRead, input + ":" + std::to_string(contact.Line),
                "more than 32,767 records, which the record counter of a data file cannot count; nothing written "
                "(--no-record-limit writes them)");
  }
  for (const std::string& what : importer.Told) tellLoss(importer, input, contact, what);
  // A card's UID is the record's own when it is the one that the record's card gets; another is
  // lost, and an address book would take the record's card for another contact, as is the UID of
  // a card that is no record. The names are counted for the cards that may come later; a run that
  // reads CSV or JSON alone has none. A blank record is no contact, and counts for none.
  const std::string_view record = importer.Record;
  const bool cardsMayCome = !importer.Options.Input || *importer.Options.Input == Format::VCard;
  bool uidKept = false;
  if (cardsMayCome && !isAllPadding(record)) {
    std::array<std::string_view, UidNameFields> names;
    std::size_t offset = 0;
    for (std::size_t c = 0; c < UidNameFields; ++c) {
      auto width = static_cast<std::size_t>(importer.Shape.Widths[c]);
      names[c] = withoutPadding(record.substr(offset, width));
      offset += width;
    }
    std::string_view text = namesText(names, importer.NamesStorage);
    std::int64_t earlier = countEarlierNames(importer.Counts, text);
    if (!contact.Uid.empty()) {
      importer.Uid.clear();
      appendContactUid(importer.Uid, text, earlier);
      uidKept = importer.Uid == contact.Uid;
    }
  }
  if (!contact.Uid.empty() && !uidKept) {
    countLoss(importer.Lost.Properties, "UID");
    tellLoss(importer, input, contact, notKeptText(NotKept{"UID", contact.Uid, true}));
  }
  if (!written) return;
  writeRecord(importer.Output, record);
  testWritten(importer, record);
}

// The columns of a CSV that have no field, for the summary.
void countWithoutField(Importer& importer, const CsvReader& csv) {
  for (std::size_t i = 0; i < csv.Columns.size(); ++i) {
    if (csv.Columns[i].Field != ReadFields) continue;
    auto found = std::find_if(importer.WithoutField.begin(), importer.WithoutField.end(),
                              [&](const ColumnWithoutField& column) { return column.Name == csv.Names[i]; });
    if (found != importer.WithoutField.end()) {
      found->Values += csv.ValuesWithoutField[i];
    } else if (importer.WithoutField.size() < ColumnsWithoutFieldNamed) {
      importer.WithoutField.push_back({csv.Names[i], csv.ValuesWithoutField[i]});
    } else {
      ++importer.OtherColumnsWithoutField;
    }
  }
}

// A card's values name their own character set, and a UTF-16 file of cards its byte-order mark.
constexpr std::string_view NoInputEncodingOfCards =
    "--input-encoding names the encoding of CSV and JSON Lines, not of cards: a card names its own with CHARSET";

void importInput(Importer& importer, InputFile file, std::optional<Format> format) {
  const std::string input = shownInput(file.Name);
  InputLines lines = linesOf(std::move(file), importer.Options.InputEncoding);
  Format read = format ? *format : toldFormat(lines);
  if (read == Format::VCard && lines.Transcoding.Named) failProgram(WrongUsage, input, NoInputEncodingOfCards);
  // The pairs of --columns name a CSV header's cells: a card or a JSON line is read by its own
  // names, which is told once a run, at the first input of them.
  if (read != Format::Csv && !importer.Options.Columns.empty() && !importer.ColumnsUnusedTold) {
    importer.ColumnsUnusedTold = true;
    if (!importer.Options.Quiet) {
      tellProgram(input, std::string("--columns maps the cells of a CSV header, not the ") +
                             (read == Format::VCard ? "properties of a card" : "keys of a JSON line") +
                             ": passed over for this input and any other that is not CSV");
    }
  }
  ContactReader reader = newContactReader(read, lines, importer.Options.Columns);
  const auto* csv = std::get_if<CsvReader>(&reader.State);
  ReadContact contact;
  while (readContact(reader, lines, contact)) {
    // A value in a column without field is told in the summary, but for --strict, which it ends.
    if (importer.Options.Strict && csv != nullptr) {
      if (std::size_t column = valueWithoutField(*csv); column < csv->Columns.size()) {
        importer.Subject.clear();
        tellLoss(importer, input, contact,
                 csv->Names[column] + " " + quoted(csv->CellText[column]) + " not kept: the column has no field");
      }
    }
    importContact(importer, input, read, contact);
  }
  if (csv != nullptr) {
    // What was told of the rows after the last contact.
    if (!importer.Options.Quiet) {
      for (const InputNote& note : csv->Notes) tellProgram(input + ":" + std::to_string(note.Line), note.What);
    }
    countWithoutField(importer, *csv);
  }
  closeContactReader(reader);
}

// The text of the names that the contact's record holds, of which its UID is made.
std::string recordNamesText(Importer& importer, const ReadContact& contact) {
  std::array<std::string, UidNameFields> bytes;
  std::array<std::string_view, UidNameFields> names;
  for (std::size_t c = 0; c < UidNameFields; ++c) {
    const auto width = static_cast<std::size_t>(importer.Shape.Widths[c]);
    bytes[c].assign(width, ' ');
    encodeField(importer.Encoder, contact.Text[importer.Shape.FieldOf[c]], bytes[c].data(), width);
    names[c] = withoutPadding(bytes[c]);
  }
  std::string storage;
  return std::string(namesText(names, storage));
}

// A card file of a vdir as the first look finds it.
struct CardFile {
  std::string Entry;
  bool OneCard = false;
  std::string Names;  // of its card's record
  std::string Uid;
};

// The order in which a vdir's cards are read. The files come in the order of their names,
// which are UIDs and so in no order of the contacts; but the UID of a contact counts the earlier
// contacts with the same names, so such contacts are read in the order that their UIDs count,
// and each keeps its UID. A contact whose UID is none of these comes after them.
std::vector<std::size_t> cardOrder(const Importer& importer, const std::vector<CardFile>& files) {
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) order[i] = i;
  if (!std::all_of(files.begin(), files.end(), [](const CardFile& file) { return file.OneCard; })) return order;
  std::map<std::string, std::vector<std::size_t>> groups;  // the files of each names, in name order
  for (std::size_t i = 0; i < files.size(); ++i) groups[files[i].Names].push_back(i);
  for (const auto& [names, members] : groups) {
    if (members.size() < 2) continue;
    const std::int64_t earlier = contactsNamed(importer.Counts, names);
    std::map<std::string, std::size_t> countOfUid;
    for (std::size_t k = 0; k < members.size(); ++k) {
      std::string uid;
      appendContactUid(uid, names, earlier + static_cast<std::int64_t>(k));
      countOfUid.emplace(std::move(uid), k);
    }
    std::vector<std::pair<std::size_t, std::size_t>> keyed;  // (place among them, file)
    for (std::size_t m = 0; m < members.size(); ++m) {
      auto found = countOfUid.find(files[members[m]].Uid);
      keyed.emplace_back(found != countOfUid.end() ? found->second : members.size() + m, members[m]);
    }
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t m = 0; m < members.size(); ++m) order[members[m]] = keyed[m].second;
  }
  return order;
}

// A vdir: its cards, one a file; hidden files are not cards.
void importCardDirectory(Importer& importer, const std::string& name, const OsDirectory& directory) {
  if (importer.Options.Input && *importer.Options.Input != Format::VCard) {
    failProgram(WrongUsage, name,
                "a directory is read as a vdir of vCards, not as " +
                    std::string(*importer.Options.Input == Format::Csv ? "CSV" : "JSON"));
  }
  if (!importer.Options.InputEncoding.empty() && !isUtf8Name(importer.Options.InputEncoding)) {
    failProgram(WrongUsage, name, NoInputEncodingOfCards);
  }
  OsError error;
  std::vector<std::string> entries = osNamesIn(directory, error);
  if (error) failProgram(CannotRead, name, osErrorText(error));
  std::sort(entries.begin(), entries.end());
  const std::string prefix = name + (name.ends_with('/') ? "" : "/");
  // A first look at each card, for the order.
  std::vector<CardFile> files;
  for (const std::string& entry : entries) {
    if (entry.starts_with('.') || !entry.ends_with(".vcf")) continue;
    CardFile& file = files.emplace_back();
    file.Entry = entry;
    InputLines lines = linesOf(openInputIn(directory, entry, prefix + entry));
    ContactReader reader = newContactReader(Format::VCard, lines);
    ReadContact contact;
    int cards = 0;
    while (cards < 2 && readContact(reader, lines, contact)) {
      if (cards++ == 0) {
        file.Names = recordNamesText(importer, contact);
        file.Uid = contact.Uid;
      }
    }
    file.OneCard = cards == 1;
    closeContactReader(reader);
  }
  for (std::size_t i : cardOrder(importer, files)) {
    importInput(importer, openInputIn(directory, files[i].Entry, prefix + files[i].Entry), Format::VCard);
  }
}

void tellSummary(const Importer& importer) {
  const RecordLosses& lost = importer.Lost;
  std::string line =
      plural(importer.Output.Records, "record", "records") + " written to " + outputName(importer.Output);
  std::vector<std::string> kinds;
  if (lost.Unwritten > 0) {
    kinds.push_back(plural(lost.Unwritten, "card without a field not written", "cards without a field not written"));
  }
  if (lost.Cut > 0) kinds.push_back(plural(lost.Cut, "value cut", "values cut"));
  if (lost.Replaced > 0) kinds.push_back(plural(lost.Replaced, "character replaced", "characters replaced"));
  for (const auto& [counts, one, many] : {std::tuple{&lost.Properties, "property not kept", "properties not kept"},
                                          std::tuple{&lost.Columns, "column not kept", "columns not kept"}}) {
    std::int64_t total = totalOf(*counts);
    if (total == 0) continue;
    kinds.push_back(plural(total, one, many) + " (" + byName(*counts) + ")");
  }
  for (std::size_t i = 0; i < kinds.size(); ++i) line += (i == 0 ? "; " : ", ") + kinds[i];
  if (!importer.WithoutField.empty()) {
    const auto columns = static_cast<std::int64_t>(importer.WithoutField.size()) + importer.OtherColumnsWithoutField;
    line += "; " + plural(columns, "column has", "columns have") + " no field, not kept: ";
    for (std::size_t i = 0; i < importer.WithoutField.size(); ++i) {
      const ColumnWithoutField& column = importer.WithoutField[i];
      line += (i == 0 ? "" : ", ") + column.Name;
      if (column.Values > 0) line += " (" + plural(column.Values, "value", "values") + ")";
    }
    if (importer.OtherColumnsWithoutField > 0)
      line += ", and " + plural(importer.OtherColumnsWithoutField, "other", "others");
  }
  tellProgram("", line + layoutWarning(importer));
}

}  // namespace

void runImport(const ImportOptions& options) {
  // A closed pipe ends the run quietly; a file-size limit is a failure that is told.
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_IGN);
  std::optional<TextEncoder> encoder = newTextEncoder(options.Encoding);
  if (!encoder) wrongOption("unknown encoding '" + options.Encoding + "'");
  if (!options.InputEncoding.empty()) {
    std::optional<TextDecoder> input = newTextDecoder(options.InputEncoding);
    if (!input) wrongOption("unknown input encoding '" + options.InputEncoding + "'");
    closeTextDecoder(*input);
  }
  Importer importer{options,
                    std::move(*encoder),
                    openRecordOutput(options.Output),
                    recordShapeOf(options.Written),
                    {},
                    {},
                    {},
                    {},
                    {},
                    {},
                    {},
                    {},
                    {},
                    {},
                    {},
                    0,
                    false};
  importer.Record.assign(importer.Shape.Length, ' ');
  for (const std::string& name : options.Files) {
    if (name != "-") {
      WalkedName walked = osWalkDirectoryName(name);
      if (walked.End == WalkEnd::Found) {
        importCardDirectory(importer, name, walked.Directory);
        continue;
      }
      // Only a name that holds no directory is read as a file: any other end is told.
      bool noDirectory =
          walked.End == WalkEnd::Missing || walked.End == WalkEnd::MissingOnTheWay || walked.End == WalkEnd::NotAFile;
      if (!noDirectory) failWalkedName(name, walked);
    }
    importInput(importer, openInput(name), options.Input);
  }
  finishRecordOutput(importer.Output);
  tellSummary(importer);
  std::exit(0);
}
