#include "show_options.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "show_failure.h"

namespace {

constexpr std::string_view Usage =
    "Usage: marmot-show [OPTION]... FILE\n"
    "Shows the records of a MARMOT data file, in the 176-byte or the 322-byte layout, as text,\n"
    "CSV, JSON Lines or vCard. FILE - is the standard input. Nothing is ever written to a file.\n"
    "\n"
    "      --layout=old|new  the file's layout; without it the layout is told from the file\n"
    "      --detect          show only the layout and the number of records\n"
    "      --format=FORMAT   text (the default), csv, json or vcard\n"
    "      --lf              end CSV lines with LF instead of CRLF\n"
    "      --raw             keep the trailing blanks and zero bytes of every field\n"
    "      --encoding=NAME   the character set of the file's bytes (CP437 by default)\n"
    "      --records=A-B     show records A to B only (A-, -B and A also do)\n"
    "      --help            show this text and end\n"
    "      --version         show the version and end\n"
    "\n"
    "Exit status: 0 when every record was shown, 1 when the file cannot be read, 2 for a\n"
    "wrong option or a layout that cannot be told.\n";

[[noreturn]] void answer(std::string_view text) {
  writeAll(STDOUT_FILENO, text);
  std::exit(0);
}

[[noreturn]] void wrongOption(std::string_view what) { failShow(WrongUsage, "", what); }

std::int64_t recordNumber(std::string_view text, std::string_view option) {
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < 1) {
    wrongOption("invalid record range '" + std::string(option) + "'");
  }
  return number;
}

template <typename Value>
struct Choice {
  std::string_view Name;
  Value Chosen;
};

constexpr Choice<Layout> Layouts[] = {{"old", Layout::Old}, {"new", Layout::New}};
constexpr Choice<Format> Formats[] = {
    {"text", Format::Text}, {"csv", Format::Csv}, {"json", Format::Json}, {"vcard", Format::VCard}};

// The value that the name stands for; another name is a wrong option, told with the names there are.
template <typename Value, std::size_t Count>
Value chosen(std::string_view name, const Choice<Value> (&choices)[Count], std::string_view what) {
  std::string names;
  for (const Choice<Value>& choice : choices) {
    if (choice.Name == name) return choice.Chosen;
    names += names.empty() ? "" : (&choice == &choices[Count - 1] ? " or " : ", ");
    names += choice.Name;
  }
  wrongOption("invalid " + std::string(what) + " '" + std::string(name) + "': " + names);
}

// "A-B", "A-", "-B" or "A".
void readRange(std::string_view range, ShowOptions& options) {
  std::size_t dash = range.find('-');
  if (range.empty() || range == "-") wrongOption("invalid record range '" + std::string(range) + "'");
  if (dash == std::string_view::npos) {
    options.First = options.Last = recordNumber(range, range);
    return;
  }
  if (dash > 0) options.First = recordNumber(range.substr(0, dash), range);
  if (dash + 1 < range.size()) options.Last = recordNumber(range.substr(dash + 1), range);
  if (options.First > options.Last) wrongOption("invalid record range '" + std::string(range) + "'");
}

// The value of "--name=value", or of "--name value" from the next argument.
std::string_view valueOf(std::string_view argument, std::string_view name, int& index, int argc, char** argv) {
  if (argument.size() > name.size() && argument[name.size()] == '=') return argument.substr(name.size() + 1);
  if (index + 1 >= argc) wrongOption("option '" + std::string(name) + "' requires an argument");
  return argv[++index];
}

}  // namespace

ShowOptions readShowOptions(int argc, char** argv) {
  ShowOptions options;
  bool fileGiven = false, optionsEnded = false;
  for (int index = 1; index < argc; ++index) {
    std::string_view argument = argv[index];
    auto is = [&](std::string_view name) {
      return argument == name || (argument.starts_with(name) && argument[name.size()] == '=');
    };
    if (optionsEnded || argument == "-" || !argument.starts_with("--")) {
      if (!optionsEnded && argument.starts_with('-') && argument != "-") {
        wrongOption("invalid option '" + std::string(argument) + "'");
      }
      if (fileGiven) wrongOption("only one FILE may be given");
      options.File = argument;
      fileGiven = true;
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help") {
      answer(Usage);
    } else if (argument == "--version") {
      answer("marmot-show (marmot-tools) " MARMOT_VERSION "\n");
    } else if (argument == "--detect") {
      options.DetectOnly = true;
    } else if (argument == "--raw") {
      options.Raw = true;
    } else if (argument == "--lf") {
      options.LineFeeds = true;
    } else if (is("--layout")) {
      options.Wanted = chosen(valueOf(argument, "--layout", index, argc, argv), Layouts, "layout");
    } else if (is("--format")) {
      options.Output = chosen(valueOf(argument, "--format", index, argc, argv), Formats, "format");
    } else if (is("--encoding")) {
      options.Encoding = valueOf(argument, "--encoding", index, argc, argv);
    } else if (is("--records")) {
      readRange(valueOf(argument, "--records", index, argc, argv), options);
    } else {
      wrongOption("unrecognized option '" + std::string(argument) + "'");
    }
  }
  if (!fileGiven) wrongOption("missing FILE");
  return options;
}
