/*
 * Turns the command line into a ShowOptions in two stages: one getopt_long loop stores each option
 * as it comes, then checks on the whole set refuse combinations that make no sense together.
 * Because those checks wait until the loop is over, the order of the options on the command line
 * does not matter to them. The files are taken last, from what the loop leaves in argv. The code
 * counts on wrongOption not returning, since nothing after a refusal deals with the bad value. The
 * character set is kept as a name until decoderOf is called.
 */
#include "show_options.h"

#include <getopt.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "exchange_failure.h"
#include "version.h"

namespace {

// A new option needs its lines here as well as a code, a row in LongOptions and a case in the
// switch, and a place in the showing test if a check has no use for it.
constexpr std::string_view Usage =
    "Usage: marmot-show [OPTION]... FILE\n"
    "  or:  marmot-show --check [--layout=old|new] [--encoding=NAME] FILE\n"
    "  or:  marmot-show --check [--encoding=NAME] OLD NEW\n"
    "Shows the records of a MARMOT data file, in the 176-byte or the 322-byte\n"
    "layout, as text, CSV, JSON Lines or vCard. FILE - is the standard input.\n"
    "Nothing is written to a file but the cards that --vdir asks for.\n"
    "\n"
    "      --layout=old|new  the file's layout; without it, told from the file\n"
    "      --detect          show only the layout and the number of records\n"
    "      --check           tell in words whether FILE is a data file, its layout\n"
    "                        and why, its records, and what a conversion drops;\n"
    "                        with OLD and NEW, whether NEW is exactly the\n"
    "                        conversion of OLD, and where it differs\n"
    "      --format=FORMAT   text (the default), csv, json or vcard\n"
    "      --vdir=DIR        write the vCards to DIR, one file each, named by UID\n"
    "      --lf              end CSV lines with LF instead of CRLF\n"
    "      --bom             begin CSV or text with a UTF-8 byte-order mark, for the\n"
    "                        spreadsheets that read UTF-8 only after one\n"
    "      --raw             keep the trailing blanks and zero bytes of every field\n"
    "      --skip-blank      leave out the records that hold nothing but padding\n"
    "      --encoding=NAME   the character set of the file's bytes (default CP437)\n"
    "      --records=A-B     show records A to B only (A-, -B and A also do)\n"
    "  -h, --help            show this text and end\n"
    "      --version         show the version and end\n"
    "\n"
    "CSV keeps every cell as it is, one that begins with = + - or @ too: import the\n"
    "columns as text to keep a spreadsheet from taking such a cell for a formula.\n"
    "\n"
    "--vdir writes a card again only when its bytes change, and removes the cards\n"
    "it wrote there before whose contacts are no longer in FILE. It says nothing\n"
    "when every card is written.\n"
    "\n"
    "Exit status: 0 when every record was shown, 1 when the file cannot be read or\n"
    "the output or a card cannot be written, 2 for a wrong option or a layout that\n"
    "cannot be told. With --check: 0 for a data file, or for NEW that is exactly\n"
    "the conversion of OLD; 1 for a file that is none, or a NEW that is not, or a\n"
    "file that cannot be read; 2 for a wrong option, or a stream without --layout.\n";

constexpr Format ShownFormats[] = {Format::Text, Format::Csv, Format::Json, Format::VCard};

// Takes the whole text as one decimal number: from_chars stops at the first other character, so
// "12x" fails on the end pointer, while an empty text or a number too large for 64 bits fails on
// the error. Records count from 1, so 0 and negatives are refused. The option parameter is the
// full range as typed, used only for the message.
std::int64_t recordNumber(std::string_view text, std::string_view option) {
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < 1) {
    wrongOption("invalid record range '" + std::string(option) + "'");
  }
  return number;
}

// "A-B", "A-", "-B" or "A".
void readRange(std::string_view range, ShowOptions& options) {
  // The first dash splits the range, so "-5" means up to record 5, not minus five, and "3--5"
  // hands "-5" to recordNumber, which refuses it.
  std::size_t dash = range.find('-');
  if (range.empty() || range == "-") wrongOption("invalid record range '" + std::string(range) + "'");
  if (dash == std::string_view::npos) {
    options.First = options.Last = recordNumber(range, range);
    return;
  }
  // An open side leaves its bound as it stands: "10-20" sets 10 and 20, "10-" only First. A second
  // --records therefore adds to the first, "5-" and then "-9" giving 5 to 9.
  if (dash > 0) options.First = recordNumber(range.substr(0, dash), range);
  if (dash + 1 < range.size()) options.Last = recordNumber(range.substr(dash + 1), range);
  if (options.First > options.Last) wrongOption("invalid record range '" + std::string(range) + "'");
}

// The long options, each with a code of its own; getopt_long takes any unambiguous abbreviation,
// "--name value" as well as "--name=value", and "--" as the end of the options.
enum OptionCode : int {
  // The letter makes -h and --help arrive as the same code. The others start at 256, above every
  // character, so that none can equal 'h' or the '?' and ':' that getopt_long returns for errors.
  HelpCode = 'h',
  LayoutCode = 256,
  DetectCode,
  CheckCode,
  FormatCode,
  LineFeedsCode,
  ByteOrderMarkCode,
  RawCode,
  SkipBlankCode,
  EncodingCode,
  RecordsCode,
  VdirCode,
  VersionCode,
};

// clang-format off
constexpr option LongOptions[] = {
    {"layout", required_argument, nullptr, LayoutCode},
    {"detect", no_argument, nullptr, DetectCode},
    {"check", no_argument, nullptr, CheckCode},
    {"format", required_argument, nullptr, FormatCode},
    {"lf", no_argument, nullptr, LineFeedsCode},
    {"bom", no_argument, nullptr, ByteOrderMarkCode},
    {"raw", no_argument, nullptr, RawCode},
    {"skip-blank", no_argument, nullptr, SkipBlankCode},
    {"encoding", required_argument, nullptr, EncodingCode},
    {"records", required_argument, nullptr, RecordsCode},
    {"vdir", required_argument, nullptr, VdirCode},
    {"help", no_argument, nullptr, HelpCode},
    {"version", no_argument, nullptr, VersionCode},
    {nullptr, 0, nullptr, 0},
};
// clang-format on

}  // namespace

ShowOptions readShowOptions(int argc, char** argv) {
  ShowOptions options;
  // Tells --format=text from no --format at all, which options.Output alone cannot.
  bool formatGiven = false;
  opterr = 0;  // the refusals are told in the program's own words
  optind = 1;
  // The first option given that shows records, which a check does not.
  std::string_view showingOption;
  while (true) {
    // The leading colon makes a missing argument come back as ':' rather than '?', so that
    // refusedOption can tell the two apart by the code.
    int code = getopt_long(argc, argv, ":h", LongOptions, nullptr);
    if (code == -1) break;
    // Options without an argument leave optarg null, which a string_view must not be built from.
    std::string_view value = optarg != nullptr ? optarg : "";
    bool showing = code == DetectCode || code == RawCode || code == SkipBlankCode || code == LineFeedsCode ||
                   code == FormatCode || code == RecordsCode || code == ByteOrderMarkCode || code == VdirCode;
    if (showing && showingOption.empty()) showingOption = optionName(code, LongOptions);
    switch (code) {
      // Neither this case nor the next has a break: both rely on answerOption ending the program,
      // as a return would run on into the following case.
      case HelpCode:
        answerOption(Usage);
      case VersionCode:
        answerOption(versionText("marmot-show"));
      case DetectCode:
        options.DetectOnly = true;
        break;
      case CheckCode:
        options.Check = true;
        break;
      case RawCode:
        options.Raw = true;
        break;
      case SkipBlankCode:
        options.SkipBlank = true;
        break;
      case LineFeedsCode:
        options.LineFeeds = true;
        break;
      case ByteOrderMarkCode:
        options.ByteOrderMark = true;
        break;
      case LayoutCode:
        options.Wanted = layoutNamed(value);
        break;
      case FormatCode:
        options.Output = formatNamed(value, ShownFormats);
        formatGiven = true;
        break;
      case EncodingCode:
        // An empty name would read the file in whatever the system takes it for.
        if (value.empty()) wrongOption("option '--encoding' needs a character set");
        options.Encoding = value;
        break;
      case RecordsCode:
        readRange(value, options);
        break;
      case VdirCode:
        // An empty CardDirectory means that --vdir was not given, so an empty value would
        // otherwise be ignored without a word.
        if (value.empty()) wrongOption("option '--vdir' needs a directory");
        options.CardDirectory = value;
        break;
      default:
        refusedOption(code, argv[optind - 1], LongOptions);
    }
  }
  if (options.Check && !showingOption.empty()) {
    wrongOption("option '--" + std::string(showingOption) + "' cannot be used with '--check'");
  }
  if (!options.CardDirectory.empty()) {
    // A vdir holds vCards, and the records are written there rather than shown.
    if (formatGiven && options.Output != Format::VCard) wrongOption("option '--vdir' writes vCards only");
    if (options.DetectOnly) wrongOption("options '--vdir' and '--detect' cannot go together");
    // Must come before the byte-order mark check, which then refuses --vdir with --bom because the
    // output is no longer text.
    options.Output = Format::VCard;
  }
  // JSON and vCard are UTF-8 by their own rules and must not begin with the mark.
  if (options.ByteOrderMark &&
      (options.DetectOnly || (options.Output != Format::Csv && options.Output != Format::Text))) {
    wrongOption("option '--bom' goes with --format=csv or --format=text only");
  }
  if (optind == argc) wrongOption("missing FILE");
  // From optind on, argv holds the operands alone, a single "-" among them. Three or more are too
  // many for a check, two or more for anything else.
  if (options.Check && optind + 2 < argc) wrongOption("'--check' takes one FILE, or OLD and NEW");
  if (!options.Check && optind + 1 < argc) wrongOption("only one FILE may be given");
  options.File = argv[optind];
  // A second file is left only with --check, as the test above has refused it otherwise.
  if (optind + 1 < argc) {
    options.NewFile = argv[optind + 1];
    // Both layouts are fixed: OLD is read as old records and NEW as new ones.
    if (options.Wanted != Layout::Detect) wrongOption("option '--layout' cannot be used with '--check OLD NEW'");
    if (options.File == "-" && options.NewFile == "-") wrongOption("OLD and NEW cannot both be the standard input");
  }
  return options;
}

// Nothing looks the name up while the options are read; it becomes a decoder only here.
TextDecoder decoderOf(const ShowOptions& options) { return decoderNamed(options.Encoding); }
