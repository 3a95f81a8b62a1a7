/*
 * Turns the words of a command line into layouts, formats and decoders, and a refused word into a
 * report with status 2. Names are compared exactly, case included, and what is not found goes to
 * wrongOption, which never returns, so the lookups need no error result. refusedOption reads the
 * optopt that getopt_long left behind, so it must be called before getopt_long runs again.
 */
#include "exchange_options.h"

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "exchange_failure.h"

namespace {

// Indexed by the value of a Format, so the order must stay that of the enum: Format::Json is 2 and
// finds "json".
constexpr std::string_view FormatNames[] = {"text", "csv", "json", "vcard"};

// "a, b or c".
std::string listed(std::span<const std::string_view> names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Three names give "csv, json or vcard"; two are joined by " or " alone.
    list += i == 0 ? "" : (i + 1 == names.size() ? " or " : ", ");
    list += names[i];
  }
  return list;
}

}  // namespace

Layout layoutNamed(std::string_view name) {
  if (name == "old") return Layout::Old;
  if (name == "new") return Layout::New;
  wrongOption("invalid layout '" + std::string(name) + "': old or new");
}

Format formatNamed(std::string_view name, std::span<const Format> taken) {
  std::vector<std::string_view> names;
  for (Format format : taken) {
    std::string_view formatName = FormatNames[static_cast<std::size_t>(format)];
    if (formatName == name) return format;
    names.push_back(formatName);
  }
  wrongOption("invalid format '" + std::string(name) + "': " + listed(names));
}

TextDecoder decoderNamed(const std::string& encoding) {
  // An empty name would read the file in whatever the system takes it for.
  if (encoding.empty()) wrongOption("option '--encoding' needs a character set");
  std::optional<TextDecoder> decoder = newTextDecoder(encoding);
  if (!decoder) wrongOption("unknown encoding '" + encoding + "'");
  return std::move(*decoder);
}

void answerOption(std::string_view text) {
  writeOutput(text);
  std::exit(0);
}

void wrongOption(std::string_view what) { failProgram(WrongUsage, "", what); }

std::string_view optionName(int code, const option* longOptions) {
  for (const option* o = longOptions; o->name != nullptr; ++o) {
    if (o->val == code) return o->name;
  }
  return "";
}

void refusedOption(int code, std::string_view argument, const option* longOptions) {
  if (code == ':') wrongOption("option '--" + std::string(optionName(optopt, longOptions)) + "' requires an argument");
  // A long option given a value that it does not take: getopt_long names it by its code.
  if (argument.starts_with("--") && !optionName(optopt, longOptions).empty()) {
    wrongOption("option '--" + std::string(optionName(optopt, longOptions)) + "' doesn't allow an argument");
  }
  // For an unknown short option optopt is its character; an unknown or ambiguous long one leaves 0
  // and goes on to the prefix count.
  if (optopt != 0) wrongOption("invalid option '-" + std::string(1, static_cast<char>(optopt)) + "'");
  std::string_view name = argument.substr(0, argument.find('='));
  // The value is cut off first, so "--f=csv" is compared as "f"; if two long options begin with
  // that, the count is 2 and the option is ambiguous.
  int matches = 0;
  for (const option* o = longOptions; o->name != nullptr; ++o) {
    if (std::string_view(o->name).starts_with(name.substr(2))) ++matches;
  }
  if (matches > 1) wrongOption("option '" + std::string(name) + "' is ambiguous");
  wrongOption("unrecognized option '" + std::string(argument) + "'");
}
