/*
 * Reads the command line in one pass of getopt_long, storing checked values over the defaults of
 * ImportOptions, and takes the arguments left over as the input names. Refusals and the answers to
 * --help and --version end the program from within the helpers called here, so the code after such
 * a call relies on its not coming back. A repeated option replaces its earlier value, except
 * --columns, whose pairs add up.
 */
#include "import_options.h"

#include <getopt.h>

#include <string_view>

#include "exchange_failure.h"
#include "read_contact.h"
#include "version.h"

namespace {

// The defaults told here, the new layout and CP437, are set in ImportOptions, and the exit
// statuses come from other code: a change there needs one here.
constexpr std::string_view Usage =
    "Usage: marmot-import [OPTION]... [FILE]...\n"
    "Reads contacts from CSV, JSON Lines or vCard and writes them as the records of\n"
    "a MARMOT data file. FILE - (or none) is the standard input; a directory is\n"
    "read as a vdir, its .vcf files in the order of their names.\n"
    "\n"
    "      --format=FORMAT   the input's format: csv, json or vcard; without it,\n"
    "                        told from each input's first bytes\n"
    "      --layout=old|new  the records written: 176-byte old or 322-byte new\n"
    "                        (the default)\n"
    "      --encoding=NAME   the character set of the records (default CP437)\n"
    "      --input-encoding=NAME\n"
    "                        the character set of a CSV or JSON Lines input\n"
    "                        (default UTF-8; a byte-order mark decides)\n"
    "  -o, --output=DATA     write the records to DATA, a new file; an existing one\n"
    "                        is never replaced (- is the standard output)\n"
    "      --strict          make the first loss an error, and write nothing\n"
    "  -q, --quiet           tell only the summary, not each loss\n"
    "      --no-record-limit write more than 32,767 records, which the record\n"
    "                        counter of a data file cannot count\n"
    "      --columns=NAME=FIELD,...\n"
    "                        read the CSV column NAME as the field FIELD; the\n"
    "                        header's other columns have no field (a second\n"
    "                        --columns adds its pairs)\n"
    "  -h, --help            show this text and end\n"
    "      --version         show the version and end\n"
    "\n"
    "Without -o the records go to the standard output, which must not be a\n"
    "terminal. A value longer than its field is cut, a character that the encoding\n"
    "lacks becomes '?', and a property or column that has no field is not kept:\n"
    "each loss is told on the standard error, then a summary, which names the\n"
    "CSV columns that have no field once each.\n"
    "\n"
    "Exit status: 0 when the records were written, 1 when an input cannot be read,\n"
    "DATA exists or cannot be written, --strict met a loss or the records are too\n"
    "many, 2 for a wrong option or input that is not its format. Nothing is\n"
    "written unless the status is 0.\n";

// An option with a short form has its letter as code, so that "-o" and "--output" reach the same
// case. The others count up from 256, beyond the value of any single character, and so cannot meet
// a letter or the '?' and ':' that getopt_long returns for errors.
enum OptionCode : int {
  HelpCode = 'h',
  OutputCode = 'o',
  QuietCode = 'q',
  FormatCode = 256,
  LayoutCode,
  EncodingCode,
  InputEncodingCode,
  StrictCode,
  NoRecordLimitCode,
  ColumnsCode,
  VersionCode,
};

// clang-format off
constexpr option LongOptions[] = {
    {"format", required_argument, nullptr, FormatCode},
    {"layout", required_argument, nullptr, LayoutCode},
    {"encoding", required_argument, nullptr, EncodingCode},
    {"input-encoding", required_argument, nullptr, InputEncodingCode},
    {"output", required_argument, nullptr, OutputCode},
    {"strict", no_argument, nullptr, StrictCode},
    {"quiet", no_argument, nullptr, QuietCode},
    {"no-record-limit", no_argument, nullptr, NoRecordLimitCode},
    {"columns", required_argument, nullptr, ColumnsCode},
    {"help", no_argument, nullptr, HelpCode},
    {"version", no_argument, nullptr, VersionCode},
    {nullptr, 0, nullptr, 0},
};
// clang-format on

constexpr Format ReadFormats[] = {Format::Csv, Format::Json, Format::VCard};

// --columns=NAME=FIELD,...: each NAME a header's cell (no comma in it), each FIELD a field of the
// layouts, each of them once. The pairs of a second --columns join those of the first, as if they
// were one list.
void addNamedColumns(std::vector<NamedColumn>& columns, std::string_view list) {
  // The list of known fields, made for the refusal of an unknown one.
  std::string fields;
  for (std::string_view name : NewRecordFieldNames) fields += (fields.empty() ? "" : ", ") + std::string(name);
  while (true) {
    // Without a comma find gives npos, and substr then takes the whole list as the last pair.
    const std::string_view pair = list.substr(0, list.find(','));
    // The last "=" parts the pair, so a header's cell may hold one itself: "x=y=FIELD" names the
    // column "x=y".
    const std::size_t equals = pair.rfind('=');
    // This also refuses an empty list and a comma at the end, as both leave an empty pair.
    if (equals == std::string_view::npos || equals == 0) {
      wrongOption("option '--columns' needs NAME=FIELD pairs separated by commas, not '" + std::string(pair) + "'");
    }
    const std::string name(pair.substr(0, equals));
    const std::string_view field = pair.substr(equals + 1);
    const std::size_t index = fieldNamed(field);
    // fieldNamed gives ReadFields, which is no field's index, for a name it does not know.
    if (index == ReadFields) {
      wrongOption("option '--columns': unknown field '" + std::string(field) + "' for the column '" + name +
                  "'; the fields are " + fields);
    }
    // The pairs of an earlier --columns are in the same vector, so a name or field repeated across
    // two options is refused too.
    for (const NamedColumn& column : columns) {
      if (column.Name == name)
        wrongOption("option '--columns' names the column '" + name + "' twice; expected each once");
      if (column.Field == index) {
        wrongOption("option '--columns' gives the field '" + std::string(field) +
                    "' to two columns; expected each once");
      }
    }
    columns.push_back({name, index});
    // In "Name=A,Mail=B" the first pair is 6 of 13 characters, so 7 are removed with the comma;
    // the second is all 6 that remain, and ends the loop.
    if (pair.size() == list.size()) return;
    list.remove_prefix(pair.size() + 1);
  }
}

}  // namespace

ImportOptions readImportOptions(int argc, char** argv) {
  ImportOptions options;
  opterr = 0;  // the refusals are told in the program's own words
  // getopt_long keeps its place in this global, and 1 is the first argument after the program's
  // name.
  optind = 1;
  while (true) {
    // The leading ':' makes a missing argument come back as ':' rather than '?', so that
    // refusedOption can tell it from an unknown option.
    int code = getopt_long(argc, argv, ":ho:q", LongOptions, nullptr);
    if (code == -1) break;
    // optarg is null for an option without an argument, and a string_view must not be made from
    // null.
    std::string_view value = optarg != nullptr ? optarg : "";
    switch (code) {
      case HelpCode:
        // Does not return, so the case needs no break.
        answerOption(Usage);
      case VersionCode:
        answerOption(versionText("marmot-import"));
      case FormatCode:
        options.Input = formatNamed(value, ReadFormats);
        break;
      case LayoutCode:
        options.Written = layoutNamed(value);
        break;
      case EncodingCode:
        if (value.empty()) wrongOption("option '--encoding' needs a character set");
        options.Encoding = value;
        break;
      case InputEncodingCode:
        // An empty InputEncoding means that none was named, so an empty value given by the user
        // would pass unnoticed.
        if (value.empty()) wrongOption("option '--input-encoding' needs a character set");
        options.InputEncoding = value;
        break;
      case OutputCode:
        // Output holds an empty string for the standard output, so an empty name, perhaps from an
        // unset shell variable, is refused rather than sending the records there.
        if (value.empty()) wrongOption("option '--output' needs a file name");
        // "-" is the standard output, as it is the standard input among the FILEs.
        options.Output = value == "-" ? "" : value;
        break;
      case StrictCode:
        options.Strict = true;
        break;
      case QuietCode:
        options.Quiet = true;
        break;
      case NoRecordLimitCode:
        options.NoRecordLimit = true;
        break;
      case ColumnsCode:
        addNamedColumns(options.Columns, value);
        break;
      default:
        // Reached for '?' and ':', the codes of an unknown option and of a missing argument.
        refusedOption(code, argv[optind - 1], LongOptions);
    }
  }
  // The GNU getopt_long moves operands behind the options as it reads, so by now the rest of argv
  // is input names, in the order typed.
  for (int i = optind; i < argc; ++i) options.Files.emplace_back(argv[i]);
  // The run loops over Files, so the standard input has to be an entry of its own.
  if (options.Files.empty()) options.Files.emplace_back("-");
  return options;
}
