#include "input_lines.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "byte_words.h"
#include "exchange_failure.h"
#include "text_helpers.h"

namespace {

constexpr std::size_t PieceSize = 256 * 1024;

std::string inputName(const InputLines& input) { return input.File.Name == "-" ? "standard input" : input.File.Name; }

// How many line ends the bytes hold; a CR at their end is one, as the byte after them is no line
// end's.
std::int64_t lineEndsIn(std::string_view bytes) {
  std::int64_t count = 0;
  while (true) {
    const LineEnd end = findLineEnd(bytes, true);
    if (end.Length == 0) return count;
    ++count;
    bytes.remove_prefix(end.At + end.Length);
  }
}

// Reads on until the buffer holds more than it did, or the file has ended.
bool fill(InputLines& input) {
  if (input.Ended) return false;
  if (input.Start > 0 && input.Start == input.End) input.Start = input.End = 0;
  if (input.Start > 0 && input.Buffer.size() - input.End < PieceSize) {
    std::memmove(input.Buffer.data(), input.Buffer.data() + input.Start, input.End - input.Start);
    input.End -= input.Start;
    input.Start = 0;
  }
  if (input.Buffer.size() - input.End < PieceSize) input.Buffer.resize(input.End + PieceSize);
  std::size_t got = readInput(input.File, input.Buffer.data() + input.End, input.Buffer.size() - input.End);
  // No text of the three formats holds a NUL byte: the input is refused as soon as one is read,
  // before anything would be held of a file of them (/dev/zero).
  if (const void* nul = std::memchr(input.Buffer.data() + input.End, '\0', got)) {
    const char* from = input.Buffer.data() + input.Start;
    // The line given last, where it is given in part and goes on, else the one after it.
    std::int64_t line =
        input.Line + (input.GoesOn ? 0 : 1) + lineEndsIn(std::string_view(from, static_cast<const char*>(nul)));
    failInput(input, line, "a NUL byte, which no card, CSV or JSON Lines text holds");
  }
  input.End += got;
  if (got < input.Buffer.size() - (input.End - got)) input.Ended = true;
  return got > 0;
}

// The line that begins at Start, or its first LineLimit bytes, which then go on.
bool givePiece(InputLines& input, std::string_view& line) {
  std::size_t searched = 0;  // of the bytes from Start, those known to hold no line end
  while (true) {
    const char* start = input.Buffer.data() + input.Start;
    const std::size_t held = input.End - input.Start;
    // Of a long line only its first part is looked through, with the bytes that tell a CR at its
    // end: a line of any length costs a look at each byte once.
    const std::size_t looked = input.LineLimit > 0 ? std::min(held, input.LineLimit + 3) : held;
    const LineEnd end =
        findLineEnd(std::string_view(start + searched, looked - searched), input.Ended && looked == held);
    // The line's bytes before its end, or as many as are known to come before it.
    const std::size_t before = searched + end.At;
    const bool told = end.Length > 0 || input.Ended;
    // A long line is given in part, whether its end is in the buffer or not, so that the part
    // is the same wherever the reading stands; its length is that of its bytes before its end,
    // whichever end it has, so that no part holds a line end.
    if (input.LineLimit > 0 && before > input.LineLimit) {
      line = std::string_view(start, input.LineLimit);
      input.Start += input.LineLimit;
      input.GoesOn = true;
      return true;
    }
    if (told) {
      const std::size_t length = before + end.Length;
      if (length == 0) return false;
      line = std::string_view(start, length);
      input.Start += length;
      return true;
    }
    searched = before;
    fill(input);
  }
}

// The names of the properties of a card (vCard 4.0, 3.0 and 2.1), in capitals; those of its
// writers' own begin with "X-".
constexpr std::string_view CardPropertyNames[] = {
    "ADR",          "AGENT",  "ANNIVERSARY", "BDAY",   "BEGIN",   "CALADRURI", "CALURI", "CATEGORIES", "CLASS",
    "CLIENTPIDMAP", "EMAIL",  "END",         "FBURL",  "FN",      "GENDER",    "GEO",    "IMPP",       "KEY",
    "KIND",         "LABEL",  "LANG",        "LOGO",   "MAILER",  "MEMBER",    "N",      "NAME",       "NICKNAME",
    "NOTE",         "ORG",    "PHOTO",       "PRODID", "PROFILE", "RELATED",   "REV",    "ROLE",       "SORT-STRING",
    "SOUND",        "SOURCE", "TEL",         "TITLE",  "TZ",      "UID",       "URL",    "VERSION",    "XML"};

// Whether the text begins as a line of a card's property does: the name of a property of cards
// (after a group, as in "item1.TEL"), its parameters, and the colon before its value. Nothing
// where the bytes end before that tells and more may come.
std::optional<bool> beginsAsCard(std::string_view text, bool last) {
  // A head longer than this is none that a card's writer begins with.
  constexpr std::size_t LongestHead = 1024;
  std::string name;
  bool grouped = false;
  std::size_t i = 0;
  for (; i < text.size() && i < LongestHead; ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    } else if (c == '.' && !name.empty() && !grouped) {
      grouped = true;
      name.clear();
    } else {
      break;
    }
  }
  const bool known = name.starts_with("X-") || std::find(std::begin(CardPropertyNames), std::end(CardPropertyNames),
                                                         name) != std::end(CardPropertyNames);
  // The parameters, where a quoted value may hold a colon, up to the colon.
  if (i < text.size() && text[i] == ';') {
    bool quoted = false;
    while (i < text.size() && i < LongestHead && text[i] != '\r' && text[i] != '\n' && (quoted || text[i] != ':')) {
      if (text[i] == '"') quoted = !quoted;
      ++i;
    }
  }
  if (i >= LongestHead) return false;
  if (i == text.size()) return last ? std::optional<bool>(false) : std::nullopt;
  return known && !name.empty() && text[i] == ':';
}

}  // namespace

[[noreturn]] void failInput(const InputLines& input, std::int64_t line, std::string_view what) {
  failProgram(WrongUsage, inputName(input) + ":" + std::to_string(line), what);
}

LineEnd findLineEnd(std::string_view bytes, bool last) {
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  // Most bytes are no CR or LF: they are passed over a word at a time.
  std::size_t i = 0;
  for (; i + WordBytes <= size; i += WordBytes) {
    const std::uint64_t word = loadWord(data + i);
    if (hasByte(word, '\n') || hasByte(word, '\r')) break;
  }
  while (i < size && data[i] != '\n' && data[i] != '\r') ++i;
  if (i == size) return {size, 0};
  if (data[i] == '\n') return {i, 1};
  if (i + 1 < size && data[i + 1] == '\n') return {i, 2};
  if (i + 2 < size && data[i + 1] == '\r' && data[i + 2] == '\n') return {i, 3};
  // A CR, or two, that the bytes end with: an LF after them would make them one line end with it.
  if (!last && (i + 1 == size || (i + 2 == size && data[i + 1] == '\r'))) return {i, 0};
  return {i, 1};
}

std::string_view withoutLineEnd(std::string_view line) {
  if (line.ends_with('\n')) {
    line.remove_suffix(line.ends_with("\r\r\n") ? 3 : line.ends_with("\r\n") ? 2 : 1);
  } else if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return line;
}

bool isBlankLine(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

InputLines linesOf(InputFile file) {
  InputLines input;
  input.File = std::move(file);
  while (input.End - input.Start < 3 && fill(input)) {
  }
  if (std::string_view(input.Buffer.data() + input.Start, input.End - input.Start).starts_with("\xEF\xBB\xBF")) {
    input.Start += 3;
  }
  return input;
}

bool nextLine(InputLines& input, std::string_view& line) {
  if (input.GoesOn) {
    bool endsWithEquals = false;
    skipRestOfLine(input, endsWithEquals);
  }
  if (!givePiece(input, line)) return false;
  ++input.Line;
  return true;
}

bool nextFilledLine(InputLines& input, std::string_view& line) {
  do {
    if (!nextLine(input, line)) return false;
  } while (isBlankLine(line));
  return true;
}

bool moreOfLine(InputLines& input, std::string_view& rest) {
  if (!input.GoesOn) return false;
  // The part given ends at Start, and so does the rest not taken.
  if (!rest.empty()) input.Start = static_cast<std::size_t>(rest.data() - input.Buffer.data());
  input.GoesOn = false;
  if (givePiece(input, rest)) return true;
  rest = {};
  return false;
}

std::int64_t skipRestOfLine(InputLines& input, bool& endsWithEquals) {
  // The last byte of the line before its end: that of its part given, still held, until the rest
  // brings another.
  char last = input.Start >= 1 ? input.Buffer[input.Start - 1] : '\0';
  std::int64_t bytes = 0;
  while (true) {
    const std::string_view held(input.Buffer.data() + input.Start, input.End - input.Start);
    const LineEnd end = findLineEnd(held, input.Ended);
    if (end.At > 0) last = held[end.At - 1];
    bytes += static_cast<std::int64_t>(end.At);
    input.Start += end.At;
    if (end.Length > 0) {
      input.Start += end.Length;
      break;
    }
    // A CR still held is told by the bytes after it, or by the file's end.
    if (!fill(input) && input.Start == input.End) break;
  }
  input.GoesOn = false;
  endsWithEquals = last == '=';
  return bytes;
}

Format toldFormat(InputLines& input) {
  while (true) {
    std::string_view held(input.Buffer.data() + input.Start, input.End - input.Start);
    std::size_t first = held.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && (held.size() - first >= 11 || input.Ended)) {
      std::string_view start = held.substr(first);
      if (start.size() >= 11 && equalIgnoringAsciiCase(start.substr(0, 11), "BEGIN:VCARD")) return Format::VCard;
      if (start.starts_with('{')) return Format::Json;
      std::optional<bool> card = beginsAsCard(start, input.Ended);
      if (card) return *card ? Format::VCard : Format::Csv;
    }
    if (!fill(input)) return Format::Csv;
  }
}
