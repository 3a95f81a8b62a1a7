#include "input_lines.h"

#include <algorithm>
#include <cerrno>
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

// The line that a byte about to be held in the buffer, at its offset among those given now (which
// follow the bytes held), is on: the line given last where it is given in part and goes on, else
// the one after it.
std::int64_t lineAt(const InputLines& input, const char* given, std::size_t offset) {
  const char* from = input.Buffer.data() + input.Start;
  return input.Line + (input.GoesOn ? 0 : 1) + lineEndsIn(std::string_view(from, given + offset));
}

// No text of the three formats holds a NUL byte: the input is refused as soon as one is read,
// before anything would be held of a file of them (/dev/zero).
void refuseNul(const InputLines& input, const char* given, std::size_t count) {
  if (const void* nul = std::memchr(given, '\0', count)) {
    failInput(input, lineAt(input, given, static_cast<std::size_t>(static_cast<const char*>(nul) - given)),
              "a NUL byte, which no card, CSV or JSON Lines text holds");
  }
}

// Bytes that are no text of the input's encoding, at the place where they begin.
[[noreturn]] void failTranscoding(const InputLines& input, const char* given, std::size_t made, bool atEnd) {
  const InputTranscoding& t = input.Transcoding;
  const std::string byte = "byte " + std::to_string(t.Consumed + 1);
  const std::size_t left = t.Raw.size() - t.RawStart;
  const bool utf16 = t.Name == "UTF-16LE" || t.Name == "UTF-16BE";
  std::string what;
  if (utf16 && atEnd && left % 2 == 1) {
    what = "an odd byte at the end, " + byte + ": UTF-16 text is pairs of bytes";
  } else if (utf16) {
    what = "a UTF-16 surrogate without its pair at " + byte;
  } else if (atEnd) {
    what = "the end cuts a character of " + t.Name + " at " + byte;
  } else {
    what = "bytes that are no " + t.Name + " text at " + byte;
  }
  failInput(input, lineAt(input, given, made), what);
}

// Converts what the file gives into UTF-8, at most room bytes of it and at least one where the
// file has more; ended once the last is converted.
std::size_t readTranscoded(InputLines& input, char* given, std::size_t room, bool& ended) {
  InputTranscoding& t = input.Transcoding;
  constexpr std::size_t RawPiece = PieceSize / 2;  // UTF-16 grows by half at most, as UTF-8
  std::size_t made = 0;
  while (true) {
    if (!t.RawEnded && t.Raw.size() - t.RawStart < RawPiece) {
      t.Raw.erase(0, t.RawStart);
      t.RawStart = 0;
      const std::size_t held = t.Raw.size();
      t.Raw.resize(held + RawPiece);
      const std::size_t got = readInput(input.File, t.Raw.data() + held, RawPiece);
      t.Raw.resize(held + got);
      t.RawEnded = got < RawPiece;
    }
    char* in = t.Raw.data() + t.RawStart;
    std::size_t inLeft = t.Raw.size() - t.RawStart;
    char* out = given + made;
    std::size_t outLeft = room - made;
    const bool failed = iconv(t.Converter, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1);
    const int error = failed ? errno : 0;
    const auto used = static_cast<std::size_t>(in - (t.Raw.data() + t.RawStart));
    t.RawStart += used;
    t.Consumed += static_cast<std::int64_t>(used);
    made = static_cast<std::size_t>(out - given);
    if (error == EILSEQ) failTranscoding(input, given, made, false);
    if (error == EINVAL && t.RawEnded) failTranscoding(input, given, made, true);
    if (t.RawEnded && t.RawStart == t.Raw.size()) {
      ended = true;
      return made;
    }
    if (made > 0) return made;
  }
}

// Reads on until the buffer holds more than it did, or the file has ended.
bool fill(InputLines& input) {
  if (input.Ended) return false;
  input.PeekedStart = std::string::npos;
  if (input.Start > 0 && input.Start == input.End) input.Start = input.End = 0;
  if (input.Start > 0 && input.Buffer.size() - input.End < PieceSize) {
    std::memmove(input.Buffer.data(), input.Buffer.data() + input.Start, input.End - input.Start);
    input.End -= input.Start;
    input.Start = 0;
  }
  if (input.Buffer.size() - input.End < PieceSize) input.Buffer.resize(input.End + PieceSize);
  char* given = input.Buffer.data() + input.End;
  const std::size_t room = input.Buffer.size() - input.End;
  bool ended = false;
  std::size_t got = 0;
  if (input.Transcoding.Converter != reinterpret_cast<iconv_t>(-1)) {
    got = readTranscoded(input, given, room, ended);
  } else {
    got = readInput(input.File, given, room);
    ended = got < room;
  }
  refuseNul(input, given, got);
  input.End += got;
  if (ended) input.Ended = true;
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
    // A look ahead that found the end found the one that this search would find.
    const bool peeked = searched == 0 && input.PeekedStart == input.Start;
    const LineEnd end =
        peeked ? input.PeekedEnd
               : findLineEnd(std::string_view(start + searched, looked - searched), input.Ended && looked == held);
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
      input.GoesOn = false;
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

// Passes over the empty lines at Start that are whole in the buffer, counting them; false for
// none.
bool passEmptyLines(InputLines& input) {
  bool passed = false;
  while (true) {
    const std::string_view held(input.Buffer.data() + input.Start, input.End - input.Start);
    const LineEnd end = findLineEnd(held, input.Ended);
    if (end.At != 0 || end.Length == 0) return passed;
    input.Start += end.Length;
    ++input.Line;
    passed = true;
  }
}

// The format that the text tells from its first bytes that are not blank, where they tell it:
// `last` says that no byte follows them.
std::optional<Format> formatOfStart(std::string_view held, bool last) {
  const std::size_t first = held.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || (held.size() - first < 11 && !last)) return std::nullopt;
  const std::string_view start = held.substr(first);
  if (start.size() >= 11 && equalIgnoringAsciiCase(start.substr(0, 11), "BEGIN:VCARD")) return Format::VCard;
  if (start.starts_with('{')) return Format::Json;
  const std::optional<bool> card = beginsAsCard(start, last);
  if (!card) return std::nullopt;
  return *card ? Format::VCard : Format::Csv;
}

}  // namespace

[[noreturn]] void failInput(const InputLines& input, std::int64_t line, std::string_view what) {
  if (input.Refusable) throw RefusedInput{inputName(input) + ":" + std::to_string(line), std::string(what)};
  failProgram(WrongUsage, inputName(input) + ":" + std::to_string(line), what);
}

LineEnd findLineEnd(std::string_view bytes, bool last) {
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  // Most bytes are no CR or LF: they are passed over a word at a time, by one test for the bytes
  // below 0x0E, which holds both; another one of them (a tab) is passed over byte by byte.
  std::size_t i = 0;
  while (true) {
    for (; i + WordBytes <= size; i += WordBytes) {
      if (const std::uint64_t low = bytesBelow(loadWord(data + i), 0x0E); low != 0) {
        i += bytesBeforeMark(low);
        break;
      }
    }
    const std::size_t word = i + WordBytes;
    while (i < size && i < word && data[i] != '\n' && data[i] != '\r') ++i;
    if (i == size || data[i] == '\n' || data[i] == '\r') break;
  }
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

InputTranscoding::InputTranscoding(InputTranscoding&& other) noexcept
    : Converter(std::exchange(other.Converter, reinterpret_cast<iconv_t>(-1))),
      Name(std::move(other.Name)),
      Named(other.Named),
      RawCard(other.RawCard),
      Raw(std::move(other.Raw)),
      RawStart(other.RawStart),
      RawEnded(other.RawEnded),
      Consumed(other.Consumed) {}

InputTranscoding& InputTranscoding::operator=(InputTranscoding&& other) noexcept {
  if (this != &other) {
    if (Converter != reinterpret_cast<iconv_t>(-1)) iconv_close(Converter);
    Converter = std::exchange(other.Converter, reinterpret_cast<iconv_t>(-1));
    Name = std::move(other.Name);
    Named = other.Named;
    RawCard = other.RawCard;
    Raw = std::move(other.Raw);
    RawStart = other.RawStart;
    RawEnded = other.RawEnded;
    Consumed = other.Consumed;
  }
  return *this;
}

InputTranscoding::~InputTranscoding() {
  if (Converter != reinterpret_cast<iconv_t>(-1)) iconv_close(Converter);
}

bool isUtf8Name(std::string_view encoding) {
  return equalIgnoringAsciiCase(encoding, "UTF-8") || equalIgnoringAsciiCase(encoding, "UTF8");
}

namespace {

// The byte-order marks, each with an 'A' after it, and the encoding that it tells. UTF-32's come
// first: that of UTF-32LE begins as UTF-16LE's does.
struct ByteOrderMark {
  std::string_view Bytes, WithLetter, Encoding;
};
using namespace std::string_view_literals;
constexpr ByteOrderMark ByteOrderMarks[] = {
    {"\xFF\xFE\0\0"sv,
     "\xFF\xFE\0\0"
     "A\0\0\0"sv,
     "UTF-32LE"sv},
    {"\0\0\xFE\xFF"sv,
     "\0\0\xFE\xFF\0\0\0"
     "A"sv,
     "UTF-32BE"sv},
    {"\xEF\xBB\xBF"sv,
     "\xEF\xBB\xBF"
     "A"sv,
     "UTF-8"sv},
    {"\xFF\xFE"sv,
     "\xFF\xFE"
     "A\0"sv,
     "UTF-16LE"sv},
    {"\xFE\xFF"sv,
     "\xFE\xFF\0"
     "A"sv,
     "UTF-16BE"sv},
};

// Whether the encoding named reads a mark and an 'A' after it as the mark's own encoding does,
// as 'A' with or without U+FEFF before it: so UTF-16 and UTF-16LE read FF FE 41 00, and
// WINDOWS-1252 does not.
bool readsAsMark(const std::string& encoding, const ByteOrderMark& mark) {
  if (isUtf8Name(encoding)) return mark.Encoding == "UTF-8";
  iconv_t converter = iconv_open("UTF-8", encoding.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  std::string bytes(mark.WithLetter);
  char* in = bytes.data();
  std::size_t inLeft = bytes.size();
  char out[32];
  char* outPointer = out;
  std::size_t outLeft = sizeof out;
  const bool converted = iconv(converter, &in, &inLeft, &outPointer, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(converter);
  const std::string_view text(out, static_cast<std::size_t>(outPointer - out));
  return converted && (text == "A" || text ==
                                          "\xEF\xBB\xBF"
                                          "A");
}

// From here on the bytes of the file, the first of them given, are converted as they are read.
void startTranscoding(InputLines& input, const std::string& encoding, std::string_view first, bool ended) {
  InputTranscoding& t = input.Transcoding;
  t.Converter = iconv_open("UTF-8", encoding.c_str());
  if (t.Converter == reinterpret_cast<iconv_t>(-1))
    failProgram(CannotRead, input.File.Name, "no converter from " + encoding);
  t.Name = encoding;
  t.Raw.assign(first);
  t.RawEnded = ended;
}

// A U+FEFF that begins the text after the file's own mark (UTF-16 text that holds one of its own,
// two UTF-8 marks), as where a text that began with one was converted or marked again, is passed
// over as that mark is, whatever the format.
void passInnerMark(InputLines& input) {
  constexpr std::string_view Mark = "\xEF\xBB\xBF";
  while (input.End - input.Start < Mark.size() && fill(input)) {
  }
  if (std::string_view(input.Buffer.data() + input.Start, input.End - input.Start).starts_with(Mark))
    input.Start += Mark.size();
}

}  // namespace

InputLines linesOf(InputFile file, const std::string& encoding) {
  InputLines input;
  input.File = std::move(file);
  // The first bytes are looked at before anything is taken of them: they may be a mark.
  std::string first(4, '\0');
  first.resize(readInput(input.File, first.data(), first.size()));
  const bool ended = first.size() < 4;
  bool marked = false;
  for (const ByteOrderMark& mark : ByteOrderMarks) {
    if (!std::string_view(first).starts_with(mark.Bytes)) continue;
    if (!encoding.empty() && !readsAsMark(encoding, mark)) {
      tellProgram(inputName(input), "a " + std::string(mark.Encoding) + " byte-order mark: read as " +
                                        std::string(mark.Encoding) + ", not as " + encoding);
    }
    if (mark.Encoding != "UTF-8") {
      startTranscoding(input, std::string(mark.Encoding), std::string_view(first).substr(mark.Bytes.size()), ended);
      input.Transcoding.Consumed = static_cast<std::int64_t>(mark.Bytes.size());
      passInnerMark(input);
      return input;
    }
    first.erase(0, mark.Bytes.size());
    marked = true;
    break;
  }
  if (!marked && !encoding.empty() && !isUtf8Name(encoding)) {
    // Enough of the bytes as they stand to tell a card's first line, which no encoding named
    // is for.
    constexpr std::size_t Looked = 1024;
    bool rawEnded = ended;
    if (!ended) {
      const std::size_t held = first.size();
      first.resize(held + Looked);
      first.resize(held + readInput(input.File, first.data() + held, Looked));
      rawEnded = first.size() < held + Looked;
    }
    const std::optional<Format> raw = formatOfStart(first, rawEnded);
    startTranscoding(input, encoding, first, rawEnded);
    input.Transcoding.Named = true;
    input.Transcoding.RawCard = raw == Format::VCard;
    return input;
  }
  input.Buffer.assign(first);
  refuseNul(input, input.Buffer.data(), first.size());
  input.End = first.size();
  input.Ended = ended;
  if (marked) passInnerMark(input);
  return input;
}

// A card read whole (to be hashed) is UTF-8, or refused; its mark is passed over.
InputLines linesOfBytes(std::string bytes, const std::string& name, bool refusable) {
  InputLines input;
  input.File.Name = name;
  input.Refusable = refusable;
  input.Buffer = std::move(bytes);
  input.End = input.Buffer.size();
  input.Ended = true;
  refuseNul(input, input.Buffer.data(), input.End);
  if (std::string_view(input.Buffer).starts_with("\xEF\xBB\xBF")) input.Start = 3;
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

LineEnd peekLineEnd(InputLines& input, std::size_t clear) {
  if (input.PeekedStart == input.Start) return input.PeekedEnd;
  const std::size_t from = input.Start + clear;
  LineEnd end = findLineEnd(std::string_view(input.Buffer.data() + from, input.End - from), input.Ended);
  end.At += clear;
  if (end.Length > 0) {
    input.PeekedStart = input.Start;
    input.PeekedEnd = end;
  }
  return end;
}

bool takePeekedLine(InputLines& input, std::string_view& line) {
  if (input.GoesOn || input.PeekedStart != input.Start) return false;
  if (input.LineLimit > 0 && input.PeekedEnd.At > input.LineLimit) return false;
  const std::size_t length = input.PeekedEnd.At + input.PeekedEnd.Length;
  line = std::string_view(input.Buffer.data() + input.Start, length);
  input.Start += length;
  ++input.Line;
  return true;
}

bool nextLineHeld(InputLines& input) {
  if (input.GoesOn) return false;
  if (input.Ended) return true;
  if (input.PeekedStart != input.Start) {
    // Looked through as givePiece looks, so that what is found here is what it would find.
    const std::size_t held = input.End - input.Start;
    const std::size_t looked = input.LineLimit > 0 ? std::min(held, input.LineLimit + 3) : held;
    const LineEnd end = findLineEnd(std::string_view(input.Buffer.data() + input.Start, looked), false);
    if (end.Length == 0) return false;
    input.PeekedStart = input.Start;
    input.PeekedEnd = end;
  }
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
  // GoesOn stays set while the rest is read, so that what is met in it is told at this line;
  // the part that ends the line clears it.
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
  if (input.Transcoding.Named && input.Transcoding.RawCard) return Format::VCard;
  while (true) {
    const std::string_view held(input.Buffer.data() + input.Start, input.End - input.Start);
    if (const std::optional<Format> format = formatOfStart(held, input.Ended)) return *format;
    // The start is told once the file has ended, whatever its bytes: blank ones are CSV's.
    if (input.Ended) return Format::Csv;
    // Empty lines before the first text are passed over here, as every reader passes them, so
    // that no number of them is held; a piece of blanks of one line is read as CSV reads it.
    if (held.size() >= PieceSize && !passEmptyLines(input)) return Format::Csv;
    fill(input);
  }
}
