#include "input_lines.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "exchange_failure.h"
#include "text_helpers.h"

namespace {

constexpr std::size_t PieceSize = 256 * 1024;

std::string inputName(const InputLines& input) { return input.File.Name == "-" ? "standard input" : input.File.Name; }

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
    std::int64_t line = input.Line + (input.GoesOn ? 0 : 1) + std::count(from, static_cast<const char*>(nul), '\n');
    failInput(input, line, "a NUL byte, which no card, CSV or JSON Lines text holds");
  }
  input.End += got;
  if (got < input.Buffer.size() - (input.End - got)) input.Ended = true;
  return got > 0;
}

// The line that begins at Start, or its first LineLimit bytes, which then go on.
bool givePiece(InputLines& input, std::string_view& line) {
  std::size_t searched = input.Start;
  while (true) {
    const char* found =
        static_cast<const char*>(std::memchr(input.Buffer.data() + searched, '\n', input.End - searched));
    const std::size_t held = input.End - input.Start;
    const std::size_t length =
        found != nullptr ? static_cast<std::size_t>(found - input.Buffer.data()) + 1 - input.Start : held;
    // A long line is given in part, whether its end is in the buffer or not, so that the part
    // is the same wherever the reading stands.
    if (input.LineLimit > 0 && length > input.LineLimit) {
      // A part never ends between the CR and the LF of a line end, which the next part would
      // then begin with: the CR goes with it.
      std::size_t part = input.LineLimit;
      if (input.Buffer[input.Start + part - 1] == '\r' && input.Buffer[input.Start + part] == '\n') --part;
      line = std::string_view(input.Buffer.data() + input.Start, part);
      input.Start += part;
      input.GoesOn = true;
      return true;
    }
    if (found != nullptr) {
      line = std::string_view(input.Buffer.data() + input.Start, length);
      input.Start += length;
      return true;
    }
    if (!fill(input)) {
      if (input.End == input.Start) return false;
      line = std::string_view(input.Buffer.data() + input.Start, input.End - input.Start);
      input.Start = input.End;
      return true;
    }
    searched = input.Start + held;
  }
}

}  // namespace

[[noreturn]] void failInput(const InputLines& input, std::int64_t line, std::string_view what) {
  failProgram(WrongUsage, inputName(input) + ":" + std::to_string(line), what);
}

std::string_view withoutLineEnd(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool isBlankLine(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

namespace {

// A UTF-8 byte-order mark before the first bytes is passed over.
void passByteOrderMark(InputLines& input) {
  if (std::string_view(input.Buffer.data() + input.Start, input.End - input.Start).starts_with("\xEF\xBB\xBF")) {
    input.Start += 3;
  }
}

}  // namespace

InputLines linesOf(InputFile file) {
  InputLines input;
  input.File = std::move(file);
  while (input.End - input.Start < 3 && fill(input)) {
  }
  passByteOrderMark(input);
  return input;
}

InputLines linesOfBytes(std::string_view bytes, const std::string& name) {
  InputLines input;
  input.File.Name = name;
  input.Buffer.assign(bytes);
  input.End = input.Buffer.size();
  input.Ended = true;
  passByteOrderMark(input);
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
  // The last two bytes of the line, for its end: those of its part given are still held.
  char last = input.Start >= 1 ? input.Buffer[input.Start - 1] : '\0';
  char beforeLast = input.Start >= 2 ? input.Buffer[input.Start - 2] : '\0';
  std::int64_t bytes = 0;
  while (true) {
    const char* from = input.Buffer.data() + input.Start;
    const auto* found = static_cast<const char*>(std::memchr(from, '\n', input.End - input.Start));
    const std::size_t count = found != nullptr ? static_cast<std::size_t>(found - from) : input.End - input.Start;
    if (count >= 2) beforeLast = from[count - 2];
    if (count == 1) beforeLast = last;
    if (count >= 1) last = from[count - 1];
    bytes += static_cast<std::int64_t>(count);
    input.Start += count;
    if (found != nullptr) {
      ++input.Start;
      break;
    }
    if (!fill(input)) break;
  }
  input.GoesOn = false;
  if (last == '\r') {
    bytes = bytes > 0 ? bytes - 1 : 0;
    last = beforeLast;
  }
  endsWithEquals = last == '=';
  return bytes;
}

Format toldFormat(InputLines& input) {
  while (true) {
    std::string_view held(input.Buffer.data() + input.Start, input.End - input.Start);
    std::size_t first = held.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && (held.size() - first >= 11 || input.Ended)) {
      std::string_view start = held.substr(first, 11);
      if (start.size() == 11 && equalIgnoringAsciiCase(start, "BEGIN:VCARD")) return Format::VCard;
      if (start.starts_with('{')) return Format::Json;
      return Format::Csv;
    }
    if (!fill(input)) return Format::Csv;
  }
}
