#include "record_readers.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "byte_words.h"
#include "contact_fields.h"
#include "exchange_failure.h"
#include "text_encoder.h"
#include "text_helpers.h"

namespace {

constexpr std::size_t PieceSize = 256 * 1024;
// A value longer than this is not held to be shown in a loss, only its name is told: a photo
// costs nothing.
constexpr std::size_t ShownValueLimit = 80;
// Of a longer value, only so many bytes are held, more than any field takes and enough for a
// loss to show what the value begins with: a long NOTE costs no more than a short one.
constexpr std::size_t HeldValueLimit = 4096;
// A line longer than this is read in pieces: what its value holds of it is kept, and the rest is
// counted, not held.
constexpr std::size_t LongLineLimit = 64 * 1024;

std::string inputName(const InputLines& input) { return input.File.Name == "-" ? "standard input" : input.File.Name; }

[[noreturn]] void failInput(const InputLines& input, std::int64_t line, std::string_view what) {
  failProgram(WrongUsage, inputName(input) + ":" + std::to_string(line), what);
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

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

std::string upperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return upper;
}

std::string_view withoutLineEnd(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool isBlankLine(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

std::string knownNames() {
  std::string names;
  for (std::string_view name : NewRecordFieldNames) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

// The field of a column or key, which must be known and come once.
std::size_t knownField(const InputLines& input, std::int64_t line, std::string_view name,
                       std::array<bool, ReadFields>& seen, std::string_view what) {
  std::size_t field = fieldNamed(name);
  if (field == ReadFields) {
    failInput(input, line,
              "unknown " + std::string(what) + " '" + std::string(name) + "': the fields are " + knownNames());
  }
  if (seen[field]) failInput(input, line, std::string(what) + " '" + std::string(name) + "' twice");
  seen[field] = true;
  return field;
}

void clearContact(ReadContact& contact, std::int64_t line) {
  contact.Line = line;
  contact.Text.fill({});
  contact.Given.fill(false);
  contact.Length.fill(0);
  contact.Dropped.clear();
  contact.Uid.clear();
}

// CSV ------------------------------------------------------------------------------------------

// The cells of the row that begins with the line, RFC 4180: a quoted cell may hold commas,
// doubled quotes and line breaks, which it keeps as they stand. A cell whose text is its bytes in
// the line is not copied, but for a row of several lines, whose first lines the next one may
// move.
std::size_t readCsvRow(ContactReader& reader, InputLines& input, std::string_view line) {
  const std::int64_t first = input.Line;
  std::vector<std::string>& cells = reader.Cells;
  std::vector<std::string_view>& texts = reader.CellText;
  std::vector<std::int64_t>& lengths = reader.CellLength;
  std::size_t count = 0;
  // A row of more cells than can be taken is refused: the cells past them are counted, and read
  // into one place of no use. The header takes a cell more than there are fields, which cannot
  // all be known and once: the first it refuses is among them.
  const std::size_t slots = (reader.Columns.empty() ? ReadFields + 1 : reader.Columns.size()) + 1;
  // The cells before this one that are still views of the line.
  std::size_t inLine = 0;
  std::string_view rest = line;
  // A cell held in its storage is marked by an empty view of it until the row is read.
  auto held = [&](std::size_t i) { return texts[i].data() == cells[i].data(); };
  auto keepCellsBefore = [&](std::size_t at) {
    for (; inLine < at; ++inLine) {
      if (held(inLine)) continue;
      cells[inLine].assign(texts[inLine]);
      texts[inLine] = std::string_view(cells[inLine].data(), 0);
    }
    inLine = at + 1;
  };
  // Of a cell held in its storage, its first HeldValueLimit bytes; the rest is counted.
  auto hold = [&](std::size_t at, std::string_view more) {
    lengths[at] += static_cast<std::int64_t>(more.size());
    cells[at].append(more.substr(0, HeldValueLimit - std::min(HeldValueLimit, cells[at].size())));
  };
  // The next part of a long line, after the cells before this one are kept.
  auto more = [&](std::size_t at, std::string_view unread) {
    keepCellsBefore(at);
    rest = unread;
    return moreOfLine(input, rest);
  };
  while (true) {
    const std::size_t at = std::min(count++, slots - 1);
    if (at == cells.size()) {
      cells.emplace_back();
      texts.emplace_back();
      lengths.emplace_back();
    }
    lengths[at] = 0;
    if (rest.empty() && input.GoesOn) {
      // The cell begins the next part of a long line: it is read there, as a view of that part.
      keepCellsBefore(at);
      inLine = at;
      moreOfLine(input, rest);
    }
    if (rest.empty() || rest.front() != '"') {
      std::size_t end = rest.find(',');
      if (end == std::string_view::npos && input.GoesOn) {
        // A cell that goes on into the next part of a long line: held as far as a value is.
        cells[at].clear();
        while (end == std::string_view::npos) {
          if (!input.GoesOn) {
            hold(at, withoutLineEnd(rest));
            break;
          }
          hold(at, rest);
          more(at, {});
          end = rest.find(',');
        }
        if (end != std::string_view::npos) hold(at, rest.substr(0, end));
        texts[at] = std::string_view(cells[at].data(), 0);
      } else {
        texts[at] = end == std::string_view::npos ? withoutLineEnd(rest) : rest.substr(0, end);
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
      continue;
    }
    rest.remove_prefix(1);
    std::size_t quote = rest.find('"');
    if (quote != std::string_view::npos && !rest.substr(quote + 1).starts_with('"') &&
        (quote + 1 < rest.size() || !input.GoesOn)) {
      // A quoted cell of one line with no quote in it.
      texts[at] = rest.substr(0, quote);
      rest.remove_prefix(quote + 1);
    } else {
      cells[at].clear();
      while (true) {
        quote = rest.find('"');
        if (quote == std::string_view::npos) {
          hold(at, rest);
          if (input.GoesOn) {
            more(at, {});
            continue;
          }
          keepCellsBefore(at);
          if (!nextLine(input, rest)) failInput(input, first, "a quoted field without its closing quote");
          continue;
        }
        hold(at, rest.substr(0, quote));
        rest.remove_prefix(quote);
        // A quote at the end of a part: the next part tells whether it is doubled.
        if (rest.size() == 1 && input.GoesOn) {
          more(at, rest);
          continue;
        }
        rest.remove_prefix(1);
        if (rest.starts_with('"')) {
          hold(at, "\"");
          rest.remove_prefix(1);
          continue;
        }
        break;
      }
      // Marked as held in the cell's storage, which the view is made of at the end.
      texts[at] = std::string_view(cells[at].data(), 0);
    }
    if (rest.empty() && input.GoesOn) more(at + 1, {});
    if (rest.starts_with(',')) {
      rest.remove_prefix(1);
      continue;
    }
    if (withoutLineEnd(rest).empty()) break;
    failInput(input, input.Line, "a comma or the end of the line after a quoted field's closing quote");
  }
  for (std::size_t i = 0; i < std::min(count, slots); ++i) {
    if (held(i)) texts[i] = cells[i];
  }
  return count;
}

void startCsv(ContactReader& reader, InputLines& input) {
  std::string_view line;
  do {
    if (!nextLine(input, line)) return;  // no header, and so no contacts
  } while (isBlankLine(line));
  const std::int64_t at = input.Line;
  const std::size_t count = readCsvRow(reader, input, line);
  std::array<bool, ReadFields> seen{};
  for (std::size_t i = 0; i < std::min(count, ReadFields + 1); ++i) {
    reader.Columns.push_back(knownField(input, at, reader.CellText[i], seen, "column"));
  }
}

bool readCsv(ContactReader& reader, InputLines& input, ReadContact& contact) {
  std::string_view line;
  do {
    if (!nextLine(input, line)) return false;
  } while (withoutLineEnd(line).empty());
  clearContact(contact, input.Line);
  const std::size_t count = readCsvRow(reader, input, line);
  if (count != reader.Columns.size()) {
    failInput(input, contact.Line,
              std::to_string(count) + (count == 1 ? " field" : " fields") + " where the header has " +
                  std::to_string(reader.Columns.size()));
  }
  for (std::size_t i = 0; i < reader.Columns.size(); ++i) {
    contact.Text[reader.Columns[i]] = reader.CellText[i];
    contact.Given[reader.Columns[i]] = true;
    if (reader.CellLength[i] > static_cast<std::int64_t>(reader.CellText[i].size())) {
      contact.Length[reader.Columns[i]] = reader.CellLength[i];
    }
  }
  return true;
}

// JSON Lines -----------------------------------------------------------------------------------

// A JSON line, read a part at a time where it is long.
struct JsonCursor {
  InputLines& Input;
  std::string_view Rest;
};

// At least so many bytes in Rest, where the line has them.
bool haveJson(JsonCursor& cursor, std::size_t count) {
  while (cursor.Rest.size() < count) {
    if (!moreOfLine(cursor.Input, cursor.Rest)) return false;
  }
  return true;
}

[[noreturn]] void failJson(const JsonCursor& cursor, std::string_view expected) {
  failInput(cursor.Input, cursor.Input.Line, "bad JSON: expected " + std::string(expected));
}

void skipJsonSpace(JsonCursor& cursor) {
  while (haveJson(cursor, 1) &&
         (cursor.Rest[0] == ' ' || cursor.Rest[0] == '\t' || cursor.Rest[0] == '\r' || cursor.Rest[0] == '\n')) {
    cursor.Rest.remove_prefix(1);
  }
}

void expectJson(JsonCursor& cursor, char c, std::string_view expected) {
  skipJsonSpace(cursor);
  if (cursor.Rest.empty() || cursor.Rest[0] != c) failJson(cursor, expected);
  cursor.Rest.remove_prefix(1);
}

unsigned readJsonHex(JsonCursor& cursor) {
  if (!haveJson(cursor, 4)) failJson(cursor, "four hexadecimal digits after a backslash and u");
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    char c = cursor.Rest[static_cast<std::size_t>(i)];
    unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                     : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                     : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                            : 16;
    if (digit == 16) failJson(cursor, "four hexadecimal digits after a backslash and u");
    value = value * 16 + digit;
  }
  cursor.Rest.remove_prefix(4);
  return value;
}

void appendUtf8(std::uint32_t codePoint, std::string& text) {
  if (codePoint < 0x80) {
    text += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    text += static_cast<char>(0xC0 | (codePoint >> 6));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    text += static_cast<char>(0xE0 | (codePoint >> 12));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (codePoint >> 18));
    text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// RFC 8259 strings: the escapes, a pair of \u escapes for a character beyond the first plane.
// Of a long string the first HeldValueLimit bytes are kept and the rest counted: the length of
// the whole string.
std::int64_t readJsonString(JsonCursor& cursor, std::string& text, std::string_view what) {
  skipJsonSpace(cursor);
  if (cursor.Rest.empty() || cursor.Rest[0] != '"') failJson(cursor, what);
  cursor.Rest.remove_prefix(1);
  text.clear();
  std::int64_t length = 0;
  auto keep = [&](std::string_view more) {
    length += static_cast<std::int64_t>(more.size());
    text.append(more.substr(0, HeldValueLimit - std::min(HeldValueLimit, text.size())));
  };
  while (true) {
    std::size_t i = 0;
    const std::size_t size = cursor.Rest.size();
    while (i < size && cursor.Rest[i] != '"' && cursor.Rest[i] != '\\' &&
           static_cast<unsigned char>(cursor.Rest[i]) >= 0x20) {
      ++i;
    }
    keep(cursor.Rest.substr(0, i));
    cursor.Rest.remove_prefix(i);
    if (cursor.Rest.empty() && moreOfLine(cursor.Input, cursor.Rest)) continue;
    if (cursor.Rest.empty()) failJson(cursor, "the closing quote of a string");
    char c = cursor.Rest[0];
    cursor.Rest.remove_prefix(1);
    if (c == '"') return length;
    if (c == '\n' || c == '\r') failJson(cursor, "the closing quote of a string");
    if (c != '\\') failJson(cursor, "a control character to be escaped in a string");
    if (!haveJson(cursor, 1)) failJson(cursor, "an escape after the backslash");
    char e = cursor.Rest[0];
    cursor.Rest.remove_prefix(1);
    switch (e) {
      case '"':
      case '\\':
      case '/':
        keep(std::string_view(&e, 1));
        break;
      case 'b':
        keep("\b");
        break;
      case 'f':
        keep("\f");
        break;
      case 'n':
        keep("\n");
        break;
      case 'r':
        keep("\r");
        break;
      case 't':
        keep("\t");
        break;
      case 'u': {
        std::uint32_t codePoint = readJsonHex(cursor);
        if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) failJson(cursor, "a high surrogate before a low one");
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
          if (!haveJson(cursor, 2) || !cursor.Rest.starts_with("\\u"))
            failJson(cursor, "a low surrogate after a high one");
          cursor.Rest.remove_prefix(2);
          std::uint32_t low = readJsonHex(cursor);
          if (low < 0xDC00 || low > 0xDFFF) failJson(cursor, "a low surrogate after a high one");
          codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
        }
        std::string character;
        appendUtf8(codePoint, character);
        keep(character);
        break;
      }
      default:
        failJson(cursor, "a quote, a backslash, a slash or one of b f n r t u after a backslash");
    }
  }
}

bool readJson(ContactReader& reader, InputLines& input, ReadContact& contact) {
  std::string_view line;
  do {
    if (!nextLine(input, line)) return false;
  } while (isBlankLine(line));
  clearContact(contact, input.Line);
  JsonCursor cursor{input, line};
  expectJson(cursor, '{', "an object");
  skipJsonSpace(cursor);
  std::array<bool, ReadFields> seen{};
  std::string& key = reader.Key;
  if (cursor.Rest.starts_with('}')) {
    cursor.Rest.remove_prefix(1);
  } else {
    while (true) {
      readJsonString(cursor, key, "a key in quotes");
      std::size_t field = knownField(input, input.Line, key, seen, "key");
      expectJson(cursor, ':', "a colon after a key");
      const std::int64_t length =
          readJsonString(cursor, contact.Values[field], "a string as the value of '" + key + "'");
      contact.Text[field] = contact.Values[field];
      if (length > static_cast<std::int64_t>(contact.Values[field].size())) contact.Length[field] = length;
      contact.Given[field] = true;
      skipJsonSpace(cursor);
      if (cursor.Rest.starts_with(',')) {
        cursor.Rest.remove_prefix(1);
        continue;
      }
      expectJson(cursor, '}', "a comma or the end of the object");
      break;
    }
  }
  skipJsonSpace(cursor);
  if (!cursor.Rest.empty()) failJson(cursor, "the end of the line after the object");
  return true;
}

// The field of each contact field among the fields that a contact carries, found once.
constexpr std::array<std::size_t, ContactFieldNames.size()> ContactFieldAt = [] {
  std::array<std::size_t, ContactFieldNames.size()> at{};
  for (std::size_t c = 0; c < ContactFieldNames.size(); ++c) {
    at[c] = static_cast<std::size_t>(
        std::find(NewRecordFieldNames.begin(), NewRecordFieldNames.end(), ContactFieldNames[c]) -
        NewRecordFieldNames.begin());
  }
  return at;
}();

constexpr std::size_t fieldOf(ContactFieldIndex contactField) { return ContactFieldAt[contactField]; }

// vCard ----------------------------------------------------------------------------------------

// What a property's name makes of it.
Property propertyNamed(std::string_view name) {
  switch (name.size()) {
    case 1:
      if (name == "N") return Property::N;
      break;
    case 2:
      if (name == "FN") return Property::FormattedName;
      break;
    case 3:
      if (name == "ADR") return Property::Address;
      if (name == "TEL") return Property::Phone;
      if (name == "END") return Property::End;
      if (name == "UID") return Property::Uid;
      if (name == "REV") return Property::Silent;
      break;
    case 4:
      if (name == "NOTE") return Property::Note;
      break;
    case 5:
      if (name == "BEGIN") return Property::Begin;
      break;
    case 6:
      if (name == "PRODID") return Property::Silent;
      break;
    case 7:
      if (name == "VERSION") return Property::Version;
      break;
  }
  if (name.size() > 9 && name.starts_with("X-MARMOT-")) return Property::OwnField;
  return Property::Other;
}

// Whether a property's value goes into the record, or says something of the card.
bool isKept(Property kind) { return kind != Property::Other && kind != Property::Silent; }

constexpr std::array<bool, 256> NameCharacters = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[static_cast<std::size_t>(c)] =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  }
  return table;
}();

bool isNameCharacter(char c) { return NameCharacters[static_cast<unsigned char>(c)]; }

// The name and parameters of a line that begins a property, or false for a line that does not.
bool startContentLine(std::string_view line, ContentLine& content) {
  std::size_t i = 0;
  while (i < line.size() && isNameCharacter(line[i])) ++i;
  if (i == 0) return false;
  // A group: "item1.TEL".
  if (i < line.size() && line[i] == '.') {
    std::size_t start = ++i;
    while (i < line.size() && isNameCharacter(line[i])) ++i;
    if (i == start) return false;
    content.Name.assign(line.substr(start, i - start));
  } else {
    content.Name.assign(line.substr(0, i));
  }
  for (char& c : content.Name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  content.Kind = propertyNamed(content.Name);
  content.Parameters.clear();
  content.QuotedPrintable = false;
  while (i < line.size() && line[i] == ';') {
    std::size_t start = ++i;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ';' && line[i] != ':'))) {
      if (line[i] == '"') quoted = !quoted;
      ++i;
    }
    std::string_view parameter = line.substr(start, i - start);
    std::size_t equals = parameter.find('=');
    std::string name = upperCase(parameter.substr(0, equals));
    std::string value = equals == std::string_view::npos ? std::string() : std::string(parameter.substr(equals + 1));
    // vCard 2.1 names a type or an encoding alone: "TEL;WORK;PREF:", "NOTE;QUOTED-PRINTABLE:".
    if (equals == std::string_view::npos) {
      value = name;
      name = name == "QUOTED-PRINTABLE" || name == "BASE64" ? "ENCODING" : "TYPE";
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (name == "ENCODING" && equalIgnoringAsciiCase(value, "QUOTED-PRINTABLE")) content.QuotedPrintable = true;
    content.Parameters.emplace_back(std::move(name), std::move(value));
  }
  if (i >= line.size() || line[i] != ':') return false;
  content.Whole = line.substr(i + 1);
  content.ValueBytes = content.Whole.size();
  content.Held = true;
  content.Cut = false;
  content.LongLine = false;
  return true;
}

// Where the colon after a property's name and parameters is in a line, as startContentLine finds
// it; npos for a line that begins no property.
std::size_t propertyHeadEnd(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && isNameCharacter(line[i])) ++i;
  if (i == 0) return std::string_view::npos;
  if (i < line.size() && line[i] == '.') {
    std::size_t start = ++i;
    while (i < line.size() && isNameCharacter(line[i])) ++i;
    if (i == start) return std::string_view::npos;
  }
  while (i < line.size() && line[i] == ';') {
    ++i;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ';' && line[i] != ':'))) {
      if (line[i] == '"') quoted = !quoted;
      ++i;
    }
  }
  return i < line.size() && line[i] == ':' ? i : std::string_view::npos;
}

// Whether the line after the one just read is at hand and begins a property of its own, so that
// nothing goes on with this one's value: then the value is taken as it stands in its line.
bool valueEndsHere(const InputLines& input, const ContentLine& content) {
  if (content.QuotedPrintable && (content.LongLine ? content.SoftBreak : content.Whole.ends_with('='))) return false;
  std::string_view rest(input.Buffer.data() + input.Start, input.End - input.Start);
  const void* end = std::memchr(rest.data(), '\n', rest.size());
  if (end == nullptr) return false;
  std::string_view next = rest.substr(0, static_cast<std::size_t>(static_cast<const char*>(end) - rest.data()));
  if (next.ends_with('\r')) next.remove_suffix(1);
  return propertyHeadEnd(next) != std::string_view::npos;
}

std::string_view parameter(const ContentLine& content, std::string_view name) {
  for (const auto& [key, value] : content.Parameters) {
    if (key == name) return value;
  }
  return {};
}

// How much a TEL or ADR is preferred: PREF=1 the most (4.0), TYPE=pref as much (3.0 and 2.1),
// none the least.
int preference(const ContentLine& content) {
  int best = 101;
  for (const auto& [key, value] : content.Parameters) {
    if (key == "PREF") {
      int level = 0;
      for (char c : value) level = c >= '0' && c <= '9' ? std::min(level * 10 + (c - '0'), 100) : level;
      if (level >= 1) best = std::min(best, level);
    } else if (key == "TYPE") {
      std::string lower = lowerCase(value);
      std::string_view types = lower;
      while (!types.empty()) {
        std::size_t comma = types.find(',');
        if (types.substr(0, comma) == "pref") best = std::min(best, 1);
        types.remove_prefix(comma == std::string_view::npos ? types.size() : comma + 1);
      }
    }
  }
  return best;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string quotedPrintable(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int high = i + 2 < text.size() + 0 && text[i] == '=' ? hexDigit(text[i + 1]) : -1;
    int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
    if (low >= 0) {
      bytes += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

// The value's bytes as UTF-8 text: quoted-printable undone, and a character set of 2.1 read.
std::string_view valueText(ContactReader& reader, const ContentLine& content) {
  std::string_view charset = parameter(content, "CHARSET");
  const bool otherCharset = !charset.empty() && !equalIgnoringAsciiCase(charset, "UTF-8");
  if (!content.QuotedPrintable && !otherCharset) return content.Whole;
  std::string bytes = content.QuotedPrintable ? quotedPrintable(content.Whole) : std::string(content.Whole);
  if (!otherCharset) return reader.Decoded = std::move(bytes);
  std::string name(charset);
  auto found = reader.Charsets.find(name);
  if (found == reader.Charsets.end()) {
    std::optional<TextDecoder> decoder = newTextDecoder(name);
    // A character set that iconv does not know: the bytes are taken for UTF-8, and what is no
    // UTF-8 in them is told as a replaced character.
    if (!decoder) return reader.Decoded = std::move(bytes);
    found = reader.Charsets.emplace(name, std::move(*decoder)).first;
  }
  reader.Decoded.clear();
  decodeText(found->second, bytes, Controls::Keep, reader.Decoded);
  return reader.Decoded;
}

// RFC 6350 text: "\n" and "\N" a line break, "\," "\;" and "\\" the character; a backslash
// before any other character is dropped. Every line break, escaped or as it stands, is CR LF,
// as the records hold line ends. A card of 2.1 escapes only the semicolon.
void unescapeInto(std::string_view text, bool version21, std::string& out) {
  out.clear();
  // Most values hold nothing to undo: they are found so a word at a time.
  std::size_t plain = 0;
  for (; plain + WordBytes <= text.size(); plain += WordBytes) {
    const std::uint64_t word = loadWord(text.data() + plain);
    if (hasByte(word, '\\') || hasByte(word, '\r') || hasByte(word, '\n')) break;
  }
  while (plain < text.size() && text[plain] != '\\' && text[plain] != '\r' && text[plain] != '\n') ++plain;
  out.append(text.substr(0, plain));
  for (std::size_t i = plain; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size() && (!version21 || text[i + 1] == ';')) {
      char e = text[++i];
      if (e == 'n' || e == 'N') {
        out += "\r\n";
      } else {
        out += e;
      }
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else {
      out += c;
    }
  }
}

std::string unescaped(std::string_view text, bool version21) {
  std::string out;
  unescapeInto(text, version21, out);
  return out;
}

// The components of a structured value, split at the semicolons that are not escaped, into the
// first parts; at least the number asked for, the missing ones empty. How many there are.
std::size_t splitComponents(std::string_view text, bool version21, std::vector<std::string>& parts, std::size_t least) {
  std::size_t count = 0, start = 0;
  auto take = [&](std::string_view component) {
    if (count == parts.size()) parts.emplace_back();
    unescapeInto(component, version21, parts[count++]);
  };
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i + 1 < text.size() && text[i] == '\\') {
      ++i;
      continue;
    }
    if (i == text.size() || text[i] == ';') {
      take(text.substr(start, i - start));
      start = i + 1;
    }
  }
  while (count < least) take({});
  return count;
}

// A tel: URI as the number a person dials: "tel:+1-555-0100;ext=12" is "+1-555-0100 ext. 12".
std::string dialledNumber(std::string_view value) {
  if (value.size() < 4 || !equalIgnoringAsciiCase(value.substr(0, 4), "tel:")) return std::string(value);
  value.remove_prefix(4);
  std::string number;
  std::string extension;
  std::size_t semicolon = value.find(';');
  std::string_view digits = value.substr(0, semicolon);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    int high = digits[i] == '%' && i + 2 < digits.size() ? hexDigit(digits[i + 1]) : -1;
    int low = high >= 0 ? hexDigit(digits[i + 2]) : -1;
    if (low >= 0) {
      number += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      number += digits[i];
    }
  }
  while (semicolon != std::string_view::npos) {
    value.remove_prefix(semicolon + 1);
    semicolon = value.find(';');
    std::string_view parameterText = value.substr(0, semicolon);
    if (parameterText.size() > 4 && equalIgnoringAsciiCase(parameterText.substr(0, 4), "ext=")) {
      extension = parameterText.substr(4);
    }
  }
  if (!extension.empty()) number += " ext. " + extension;
  return number;
}

// What a card has read so far of the properties that are chosen among several.
struct Chosen {
  int Preference = 1000;  // none yet
  std::string Value;
  std::int64_t Line = 0;
};

struct CardState {
  bool Version21 = false;
  bool HasName = false;
  std::string FormattedName;
  Chosen Phone;
  Chosen Address;
};

void dropValue(ReadContact& contact, std::string name, std::string_view value) {
  NotKept dropped{std::move(name), {}, true};
  if (value.size() > ShownValueLimit) {
    dropped.Shown = false;
  } else {
    dropped.Value = value;
  }
  contact.Dropped.push_back(std::move(dropped));
}

void dropProperty(ReadContact& contact, const ContentLine& content) {
  std::string_view encoding = parameter(content, "ENCODING");
  bool binary = equalIgnoringAsciiCase(encoding, "b") || equalIgnoringAsciiCase(encoding, "BASE64");
  if (!content.Held || binary || content.ValueBytes > ShownValueLimit) {
    contact.Dropped.push_back({content.Name, {}, false});
  } else {
    contact.Dropped.push_back({content.Name, std::string(content.Whole), true});
  }
}

// Of several TEL or ADR, the most preferred, the first of equal ones; the others are not kept.
void choose(ReadContact& contact, Chosen& chosen, const ContentLine& content, std::string value) {
  int level = preference(content);
  if (level < chosen.Preference) {
    if (chosen.Preference != 1000) dropValue(contact, content.Name, chosen.Value);
    chosen = {level, std::move(value), content.Line};
  } else {
    dropValue(contact, content.Name, value);
  }
}

// The field of "X-MARMOT-<NAME>", its name in capitals; ReadFields for none.
std::size_t ownFieldNamed(std::string_view name) {
  for (std::size_t field = 0; field < ReadFields; ++field) {
    if (equalIgnoringAsciiCase(NewRecordFieldNames[field], name)) return field;
  }
  return ReadFields;
}

void setField(ReadContact& contact, std::size_t field, std::string_view value) {
  contact.Values[field].assign(value);
  contact.Text[field] = contact.Values[field];
  contact.Given[field] = true;
}

// Unescaped text straight into the field's storage, and the whole length of a value cut.
void setUnescaped(ReadContact& contact, std::size_t field, const ContentLine& content, std::string_view text,
                  bool version21) {
  unescapeInto(text, version21, contact.Values[field]);
  contact.Text[field] = contact.Values[field];
  contact.Given[field] = true;
  if (content.Cut) contact.Length[field] = static_cast<std::int64_t>(content.ValueBytes);
}

void takeProperty(ContactReader& reader, CardState& card, const ContentLine& content, ReadContact& contact) {
  if (!isKept(content.Kind)) {
    if (content.Kind == Property::Other) dropProperty(contact, content);
    return;
  }
  std::string_view text = valueText(reader, content);
  switch (content.Kind) {
    case Property::Version:
      card.Version21 = text == "2.1";
      break;
    case Property::N: {
      // Another N after the first is another name of the contact's, which has no field.
      if (card.HasName) {
        dropValue(contact, "N", unescaped(text, card.Version21));
        break;
      }
      card.HasName = true;
      std::vector<std::string>& parts = reader.Parts;
      splitComponents(text, card.Version21, parts, 5);
      for (ContactFieldIndex name : {ContactLastName, ContactFirstName, ContactMiddleInitial}) {
        const std::size_t field = fieldOf(name);
        contact.Values[field].swap(parts[static_cast<std::size_t>(name)]);
        contact.Text[field] = contact.Values[field];
        contact.Given[field] = true;
      }
      if (!parts[3].empty()) dropValue(contact, "N honorific prefix", parts[3]);
      if (!parts[4].empty()) dropValue(contact, "N honorific suffix", parts[4]);
      break;
    }
    case Property::FormattedName:
      // Taken only by a card without N, so its escapes are undone only there.
      card.FormattedName.assign(text);
      break;
    case Property::Phone:
      choose(contact, card.Phone, content, dialledNumber(unescaped(text, card.Version21)));
      break;
    case Property::Address:
      choose(contact, card.Address, content, std::string(text));
      break;
    case Property::Note:
      if (contact.Given[fieldOf(ContactNotes)]) {
        dropValue(contact, "NOTE", unescaped(text, card.Version21));
      } else {
        setUnescaped(contact, fieldOf(ContactNotes), content, text, card.Version21);
      }
      break;
    case Property::Uid:
      contact.Uid = text;
      break;
    case Property::OwnField: {
      std::size_t field = ownFieldNamed(std::string_view(content.Name).substr(9));
      if (field == ReadFields || contact.Given[field]) {
        dropProperty(contact, content);
      } else {
        setUnescaped(contact, field, content, text, card.Version21);
      }
      break;
    }
    default:
      break;
  }
}

void finishCard(ContactReader& reader, CardState& card, ReadContact& contact) {
  if (!card.HasName && !card.FormattedName.empty()) {
    // Without N the formatted name is split at its last blank: the given names, then the last.
    const std::string formattedName = unescaped(card.FormattedName, card.Version21);
    std::string_view formatted = formattedName;
    std::size_t blank = formatted.find_last_of(' ');
    if (blank == std::string_view::npos) {
      setField(contact, fieldOf(ContactLastName), formatted);
    } else {
      setField(contact, fieldOf(ContactFirstName), formatted.substr(0, blank));
      setField(contact, fieldOf(ContactLastName), formatted.substr(blank + 1));
    }
  }
  if (card.Phone.Preference != 1000) setField(contact, fieldOf(ContactPhone), card.Phone.Value);
  if (card.Address.Preference != 1000) {
    std::vector<std::string>& parts = reader.Parts;
    splitComponents(card.Address.Value, card.Version21, parts, 7);
    // The extended address (an apartment, a suite) before the street.
    if (parts[1].empty()) {
      setField(contact, fieldOf(ContactStreet), parts[2]);
    } else {
      setField(contact, fieldOf(ContactStreet), parts[2].empty() ? parts[1] : parts[1] + ", " + parts[2]);
    }
    setField(contact, fieldOf(ContactTown), parts[3]);
    setField(contact, fieldOf(ContactState), parts[4]);
    setField(contact, fieldOf(ContactZip), parts[5]);
    if (!parts[0].empty()) dropValue(contact, "ADR post office box", parts[0]);
    if (!parts[6].empty()) dropValue(contact, "ADR country", parts[6]);
  }
}

// A value split into several fields, N and ADR at their semicolons and FN at its last blank, is
// held as far as a line is given at once, so that a long part does not take the others with it.
std::size_t heldLimit(Property kind) {
  return kind == Property::N || kind == Property::Address || kind == Property::FormattedName ? LongLineLimit
                                                                                             : HeldValueLimit;
}

// More of a value that is held: at most its first heldLimit bytes are kept.
void holdMore(ContentLine& content, std::string_view more) {
  const std::size_t limit = heldLimit(content.Kind);
  const std::size_t room = limit - std::min(limit, content.Value.size());
  if (more.size() > room) {
    content.Value.append(more.substr(0, room));
    content.Cut = true;
  } else {
    content.Value.append(more);
  }
}

bool readVCard(ContactReader& reader, InputLines& input, ReadContact& contact) {
  std::string_view line;
  do {
    if (!nextLine(input, line)) return false;
  } while (isBlankLine(line));
  // The two lines trade places by their pointers, so that their storage lasts.
  ContentLine* current = &reader.Content;
  ContentLine* following = &reader.Next;
  if (!startContentLine(withoutLineEnd(line), *current) || current->Kind != Property::Begin ||
      !equalIgnoringAsciiCase(current->Whole, "VCARD")) {
    failInput(input, input.Line, "a line outside a card; expected BEGIN:VCARD");
  }
  clearContact(contact, input.Line);
  const std::int64_t begin = input.Line;
  CardState card;
  bool pending = false;  // a property is being read
  // The start of a line that a fold cut before its colon, in its name or its parameters: it is
  // a property's when the folded lines after it bring the colon.
  std::string& head = reader.Head;
  bool inHead = false;
  std::int64_t headLine = 0;
  // The rest of a line given in part, passed over and counted for the value that it goes on with.
  auto passRest = [&](ContentLine& content) {
    if (!input.GoesOn) return;
    const std::int64_t rest = skipRestOfLine(input, content.SoftBreak);
    content.ValueBytes += static_cast<std::size_t>(rest);
    if (content.Held && rest > 0) content.Cut = true;
  };
  // A line break in a value that its writer did not fold: the value goes on after it.
  auto continueValue = [&](std::string_view more) {
    current->ValueBytes += more.size() + 2;
    current->SoftBreak = more.ends_with('=');
    if (current->Held) {
      holdMore(*current, card.Version21 && !current->QuotedPrintable ? "\r\n" : "\\n");
      holdMore(*current, more);
    }
  };
  while (true) {
    if (!nextLine(input, line)) failInput(input, begin, "a card without END:VCARD");
    std::string_view text = withoutLineEnd(line);
    const bool folded = text.starts_with(' ') || text.starts_with('\t');
    bool started = false;
    if (inHead) {
      if (folded) {
        // A name and parameters folded on without end are no property: the head is held only
        // as far as a line is.
        if (head.size() + text.size() > LongLineLimit) failInput(input, headLine, "a property of the card, NAME:VALUE");
        head.append(text.substr(1));
        if (!startContentLine(head, *following)) continue;
        following->Line = headLine;
        inHead = false;
        started = true;
      } else {
        // No colon came: the line was one of the value before it.
        if (!pending) failInput(input, headLine, "a property of the card, NAME:VALUE");
        continueValue(head);
        inHead = false;
      }
    }
    if (!started) {
      // A folded line goes on with the value before it; so does the next line of a
      // quoted-printable value whose line ends in a soft break.
      bool softBreak =
          pending && current->QuotedPrintable && (current->Cut ? current->SoftBreak : current->Value.ends_with('='));
      if (pending && (softBreak || folded)) {
        if (!softBreak) {
          text.remove_prefix(1);
        } else if (!current->Cut) {
          current->Value.pop_back();
        }
        current->ValueBytes += text.size();
        current->SoftBreak = text.ends_with('=');
        if (current->Held && !isKept(current->Kind) && current->ValueBytes > ShownValueLimit) {
          // A value that has no field and is too long to show is not held: a photo costs nothing.
          current->Held = false;
          current->Value.clear();
        }
        if (current->Held) holdMore(*current, text);
        passRest(*current);
        continue;
      }
      if (!startContentLine(text, *following)) {
        if (isBlankLine(text)) continue;
        if (text.find(':') == std::string_view::npos && isNameCharacter(text[0])) {
          head.assign(text);
          inHead = true;
          headLine = input.Line;
          continue;
        }
        if (pending) {
          continueValue(text);
          passRest(*current);
          continue;
        }
        failInput(input, input.Line, "a property of the card, NAME:VALUE");
      }
      following->Line = input.Line;
    }
    if (input.GoesOn) {
      // A long line: its value is held as far as a value is, before the rest is passed over.
      following->LongLine = true;
      following->Held = isKept(following->Kind);
      following->Value.clear();
      following->SoftBreak = following->Whole.ends_with('=');
      if (following->Held) holdMore(*following, following->Whole);
      passRest(*following);
      following->Whole = following->Value;
    }
    if (pending) {
      current->Whole = current->Value;
      takeProperty(reader, card, *current, contact);
    }
    std::swap(current, following);
    if (current->Kind == Property::End) {
      if (!equalIgnoringAsciiCase(current->Whole, "VCARD")) failInput(input, current->Line, "END:VCARD");
      break;
    }
    if (current->Kind == Property::Begin) failInput(input, begin, "a card without END:VCARD");
    // Most values are one line: they are taken where they stand, before the next line is read.
    pending = !valueEndsHere(input, *current);
    if (pending && !current->LongLine) {
      // A value that has no field and is too long to show is not held: a photo costs nothing.
      current->Held = isKept(current->Kind) || current->Whole.size() <= ShownValueLimit;
      current->Value.clear();
      current->SoftBreak = current->Whole.ends_with('=');
      if (current->Held) holdMore(*current, current->Whole);
    } else if (!pending) {
      if (!current->LongLine && isKept(current->Kind) && current->Whole.size() > heldLimit(current->Kind)) {
        // Held as a value over several lines is, so that a loss shows the same of it.
        current->Value.clear();
        holdMore(*current, current->Whole);
        current->Whole = current->Value;
      }
      takeProperty(reader, card, *current, contact);
    }
  }
  finishCard(reader, card, contact);
  return true;
}

}  // namespace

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

std::size_t fieldNamed(std::string_view name) {
  return static_cast<std::size_t>(std::find(NewRecordFieldNames.begin(), NewRecordFieldNames.end(), name) -
                                  NewRecordFieldNames.begin());
}

ContactReader newContactReader(Format input, InputLines& lines) {
  ContactReader reader;
  reader.Input = input;
  // Long lines are read in pieces.
  lines.LineLimit = LongLineLimit;
  if (input == Format::Csv) startCsv(reader, lines);

  return reader;
}

bool readContact(ContactReader& reader, InputLines& lines, ReadContact& contact) {
  switch (reader.Input) {
    case Format::Csv:
      return !reader.Columns.empty() && readCsv(reader, lines, contact);
    case Format::Json:
      return readJson(reader, lines, contact);
    case Format::VCard:
      return readVCard(reader, lines, contact);
    case Format::Text:
      break;
  }
  return false;
}

void closeContactReader(ContactReader& reader) {
  for (auto& [name, decoder] : reader.Charsets) closeTextDecoder(decoder);
  reader.Charsets.clear();
}
