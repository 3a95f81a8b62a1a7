// What marmot-show and marmot-import both read from their command lines: the layout, the format
// and the encoding, and the way a wrong option is told.
#pragma once

#include <getopt.h>

#include <span>
#include <string>
#include <string_view>

#include "text_decoder.h"

enum class Layout { Detect, Old, New };
enum class Format { Text, Csv, Json, VCard };

// "old" or "new", and the formats by name; another name is a wrong option, told with the names
// there are. The formats a program takes are its own: marmot-import reads no text.
Layout layoutNamed(std::string_view name);
Format formatNamed(std::string_view name, std::span<const Format> taken);

// The decoder of the encoding that an option names; an empty name, or one that iconv does not
// know, is a wrong option.
TextDecoder decoderNamed(const std::string& encoding);

// The answer of --help or --version, and status 0.
[[noreturn]] void answerOption(std::string_view text);
[[noreturn]] void wrongOption(std::string_view what);
// What getopt_long refused, in the program's own words: an unknown short option, an unknown or
// ambiguous long one, a value missing or not taken. The options end with the one of no name.
[[noreturn]] void refusedOption(int code, std::string_view argument, const option* longOptions);
// The name of the long option of the code.
std::string_view optionName(int code, const option* longOptions);
