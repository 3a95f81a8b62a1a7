/*
 * Turns the command line of marmot-sync into a SyncOptions, or ends the run with an answer or a
 * refusal. The option table gives getopt_long a code for each option, and readSyncOptions switches
 * on that code to fill the struct, whose defaults stand for whatever is not given. The operands
 * are looked at only after the last option, so a help request is answered even where DATA and DIR
 * are missing.
 */
#include "sync_options.h"

#include <getopt.h>

#include <string_view>

#include "version.h"

namespace {

constexpr std::string_view Usage =
    "Usage: marmot-sync [OPTION]... DATA DIR\n"
    "Keeps the MARMOT data file DATA and the vdir DIR (one vCard a .vcf file, as\n"
    "address books keep them) in step both ways: a change on either side is\n"
    "brought to the other, and a contact changed on both sides differently is a\n"
    "conflict that is told and left as it is.\n"
    "\n"
    "      --layout=old|new  the records of DATA: 176-byte old or 322-byte new;\n"
    "                        without it, told from the file as marmot-show tells it\n"
    "      --encoding=NAME   the character set of the records (default CP437)\n"
    "      --prefer=data|cards  settle every conflict of the run: the record's\n"
    "                        values, or the card's\n"
    "      --dry-run         tell every change a sync would make, and make none\n"
    "      --no-backup       keep no copy of the data file replaced as DATA~\n"
    "  -q, --quiet           tell only the conflicts and the summary\n"
    "  -h, --help            show this text and end\n"
    "      --version         show the version and end\n"
    "\n"
    "Each change is told on the standard output, a line a change, then a summary;\n"
    "the conflicts, the values that a record cannot hold and the cards that cannot\n"
    "be read are told on the standard error.\n"
    "\n"
    "Exit status: 0 when both sides are in step, 1 when a conflict, a refusal or a\n"
    "failure is left, 2 for a wrong option.\n";

// Options with a short form use its letter as their code, so that -q and --quiet reach the same
// case. The others count up from 256, beyond what a char holds: layout is 256, encoding 257, and
// so on to version at 261, and none can be mistaken for a letter or for getopt's '?' and ':'.
enum OptionCode : int {
  HelpCode = 'h',
  QuietCode = 'q',
  LayoutCode = 256,
  EncodingCode,
  PreferCode,
  DryRunCode,
  NoBackupCode,
  VersionCode,
};

// clang-format off
constexpr option LongOptions[] = {
    {"layout", required_argument, nullptr, LayoutCode},
    {"encoding", required_argument, nullptr, EncodingCode},
    {"prefer", required_argument, nullptr, PreferCode},
    {"dry-run", no_argument, nullptr, DryRunCode},
    {"no-backup", no_argument, nullptr, NoBackupCode},
    {"quiet", no_argument, nullptr, QuietCode},
    {"help", no_argument, nullptr, HelpCode},
    {"version", no_argument, nullptr, VersionCode},
    {nullptr, 0, nullptr, 0},
};
// clang-format on

Prefer preferenceNamed(std::string_view name) {
  // The match is exact: "Data" or "card" is refused.
  if (name == "data") return Prefer::Data;
  if (name == "cards") return Prefer::Cards;
  wrongOption("invalid preference '" + std::string(name) + "': data or cards");
}

}  // namespace

SyncOptions readSyncOptions(int argc, char** argv) {
  SyncOptions options;
  opterr = 0;  // the refusals are told in the program's own words
  optind = 1;
  while (true) {
    // The leading ':' in the short options makes getopt_long return ':' for a missing value and
    // '?' for an unknown option; both reach the default case.
    int code = getopt_long(argc, argv, ":hq", LongOptions, nullptr);
    if (code == -1) break;
    // optarg is null for an option that takes no value, and a string_view must not be made from a
    // null pointer.
    std::string_view value = optarg != nullptr ? optarg : "";
    switch (code) {
      case HelpCode:
        answerOption(Usage);
      case VersionCode:
        answerOption(versionText("marmot-sync"));
      case LayoutCode:
        options.Wanted = layoutNamed(value);
        break;
      case EncodingCode:
        // "--encoding=" satisfies required_argument with an empty value, so getopt_long does not
        // refuse it.
        if (value.empty()) wrongOption("option '--encoding' needs a character set");
        options.Encoding = value;
        break;
      case PreferCode:
        options.Preferred = preferenceNamed(value);
        break;
      case DryRunCode:
        options.DryRun = true;
        break;
      case NoBackupCode:
        options.NoBackup = true;
        break;
      case QuietCode:
        options.Quiet = true;
        break;
      default:
        refusedOption(code, argv[optind - 1], LongOptions);
    }
  }
  // What is left from optind on are the operands: for "marmot-sync contacts.dat", argc is 2 and
  // optind 1, so one is there and DIR is missing.
  if (argc - optind < 2) wrongOption(argc == optind ? "DATA and DIR are missing" : "DIR is missing");
  // With more than two operands, optind + 2 is the index of the first one too many.
  if (argc - optind > 2) wrongOption("only DATA and DIR are taken: '" + std::string(argv[optind + 2]) + "'");
  options.DataFile = argv[optind];
  options.CardDirectory = argv[optind + 1];
  // An empty name would be the current directory to some calls and nothing to others.
  if (options.DataFile.empty() || options.CardDirectory.empty()) wrongOption("DATA and DIR need names");
  return options;
}
