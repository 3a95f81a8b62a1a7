#include "record_readers.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "contact_fields.h"
#include "exchange_failure.h"
#include "text_encoder.h"

namespace {

constexpr std::size_t PieceSize = 256 * 1024;
// A value longer than this is not held to be shown in a loss, only its name is told: a photo
// costs nothing.
constexpr std::size_t ShownValueLimit = 80;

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
  input.End += got;
  if (got < input.Buffer.size() - (input.End - got)) input.Ended = true;
  return got > 0;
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

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == (y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
         });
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
  for (std::string& value : contact.Values) value.clear();
  contact.Given.fill(false);
  contact.Dropped.clear();
  contact.Uid.clear();
}

// CSV ------------------------------------------------------------------------------------------

// The cells of the row that begins with the line, RFC 4180: a quoted cell may hold commas,
// doubled quotes and line breaks, which it keeps as they stand.
void readCsvRow(InputLines& input, std::string_view line, std::vector<std::string>& cells) {
  const std::int64_t first = input.Line;
  cells.clear();
  std::string_view rest = line;
  while (true) {
    cells.emplace_back();
    std::string& cell = cells.back();
    if (rest.empty() || rest.front() != '"') {
      std::size_t end = rest.find(',');
      std::string_view text = end == std::string_view::npos ? withoutLineEnd(rest) : rest.substr(0, end);
      cell.assign(text);
      if (end == std::string_view::npos) return;
      rest.remove_prefix(end + 1);
      continue;
    }
    rest.remove_prefix(1);
    while (true) {
      std::size_t quote = rest.find('"');
      if (quote == std::string_view::npos) {
        cell.append(rest);
        if (!nextLine(input, rest)) failInput(input, first, "a quoted field without its closing quote");
        continue;
      }
      cell.append(rest.substr(0, quote));
      rest.remove_prefix(quote + 1);
      if (rest.starts_with('"')) {
        cell += '"';
        rest.remove_prefix(1);
        continue;
      }
      break;
    }
    if (rest.starts_with(',')) {
      rest.remove_prefix(1);
      continue;
    }
    if (withoutLineEnd(rest).empty()) return;
    failInput(input, input.Line, "a comma or the end of the line after a quoted field's closing quote");
  }
}

void startCsv(ContactReader& reader, InputLines& input) {
  std::string_view line;
  do {
    if (!nextLine(input, line)) return;  // no header, and so no contacts
  } while (isBlankLine(line));
  const std::int64_t at = input.Line;
  readCsvRow(input, line, reader.Cells);
  std::array<bool, ReadFields> seen{};
  for (const std::string& name : reader.Cells) reader.Columns.push_back(knownField(input, at, name, seen, "column"));
}

bool readCsv(ContactReader& reader, InputLines& input, ReadContact& contact) {
  std::string_view line;
  do {
    if (!nextLine(input, line)) return false;
  } while (withoutLineEnd(line).empty());
  clearContact(contact, input.Line);
  readCsvRow(input, line, reader.Cells);
  if (reader.Cells.size() != reader.Columns.size()) {
    failInput(
        input, contact.Line,
        std::to_string(reader.Cells.size()) + " fields where the header has " + std::to_string(reader.Columns.size()));
  }
  for (std::size_t i = 0; i < reader.Columns.size(); ++i) {
    contact.Values[reader.Columns[i]].swap(reader.Cells[i]);
    contact.Given[reader.Columns[i]] = true;
  }
  return true;
}

// JSON Lines -----------------------------------------------------------------------------------

struct JsonCursor {
  const InputLines& Input;
  std::string_view Rest;
};

[[noreturn]] void failJson(const JsonCursor& cursor, std::string_view expected) {
  failInput(cursor.Input, cursor.Input.Line, "bad JSON: expected " + std::string(expected));
}

void skipJsonSpace(JsonCursor& cursor) {
  while (!cursor.Rest.empty() &&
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
  if (cursor.Rest.size() < 4) failJson(cursor, "four hexadecimal digits after \\u");
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    char c = cursor.Rest[static_cast<std::size_t>(i)];
    unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                     : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                     : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                            : 16;
    if (digit == 16) failJson(cursor, "four hexadecimal digits after \\u");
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
void readJsonString(JsonCursor& cursor, std::string& text, std::string_view what) {
  skipJsonSpace(cursor);
  if (cursor.Rest.empty() || cursor.Rest[0] != '"') failJson(cursor, what);
  cursor.Rest.remove_prefix(1);
  text.clear();
  while (true) {
    std::size_t i = 0;
    const std::size_t size = cursor.Rest.size();
    while (i < size && cursor.Rest[i] != '"' && cursor.Rest[i] != '\\' &&
           static_cast<unsigned char>(cursor.Rest[i]) >= 0x20) {
      ++i;
    }
    text.append(cursor.Rest.substr(0, i));
    cursor.Rest.remove_prefix(i);
    if (cursor.Rest.empty()) failJson(cursor, "the closing quote of a string");
    char c = cursor.Rest[0];
    cursor.Rest.remove_prefix(1);
    if (c == '"') return;
    if (c != '\\') failJson(cursor, "a control character escaped in a string");
    if (cursor.Rest.empty()) failJson(cursor, "an escape after the backslash");
    char e = cursor.Rest[0];
    cursor.Rest.remove_prefix(1);
    switch (e) {
      case '"':
      case '\\':
      case '/':
        text += e;
        break;
      case 'b':
        text += '\b';
        break;
      case 'f':
        text += '\f';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 't':
        text += '\t';
        break;
      case 'u': {
        std::uint32_t codePoint = readJsonHex(cursor);
        if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) failJson(cursor, "a high surrogate before a low one");
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
          if (!cursor.Rest.starts_with("\\u")) failJson(cursor, "a low surrogate after a high one");
          cursor.Rest.remove_prefix(2);
          std::uint32_t low = readJsonHex(cursor);
          if (low < 0xDC00 || low > 0xDFFF) failJson(cursor, "a low surrogate after a high one");
          codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(codePoint, text);
        break;
      }
      default:
        failJson(cursor, "one of \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u after a backslash");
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
  std::string& key = reader.Cells.emplace_back();
  if (cursor.Rest.starts_with('}')) {
    cursor.Rest.remove_prefix(1);
  } else {
    while (true) {
      readJsonString(cursor, key, "a key in quotes");
      std::size_t field = knownField(input, input.Line, key, seen, "key");
      expectJson(cursor, ':', "a colon after a key");
      readJsonString(cursor, contact.Values[field], "a string as the value of '" + key + "'");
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
  reader.Cells.pop_back();
  skipJsonSpace(cursor);
  if (!cursor.Rest.empty()) failJson(cursor, "the end of the line after the object");
  return true;
}

// The field of the contact field among the fields that a contact carries.
constexpr std::size_t fieldOf(ContactFieldIndex contactField) {
  return static_cast<std::size_t>(
      std::find(NewRecordFieldNames.begin(), NewRecordFieldNames.end(), ContactFieldNames[contactField]) -
      NewRecordFieldNames.begin());
}

// vCard ----------------------------------------------------------------------------------------

// A content line as it stands: its group, name and parameters, and its value as yet undecoded.
struct ContentLine {
  std::string Name;                                             // in capitals, its group dropped
  std::vector<std::pair<std::string, std::string>> Parameters;  // names in capitals
  std::string Value;
  std::size_t ValueBytes = 0;  // of the whole value, held or not
  bool Held = true;            // the value is held whole
  bool QuotedPrintable = false;
  std::int64_t Line = 0;
};

bool isNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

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
    content.Name = upperCase(line.substr(start, i - start));
  } else {
    content.Name = upperCase(line.substr(0, i));
  }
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
    if (name == "ENCODING" && equalsIgnoringCase(value, "QUOTED-PRINTABLE")) content.QuotedPrintable = true;
    content.Parameters.emplace_back(std::move(name), std::move(value));
  }
  if (i >= line.size() || line[i] != ':') return false;
  content.Value.assign(line.substr(i + 1));
  content.ValueBytes = content.Value.size();
  content.Held = true;
  return true;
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
std::string valueText(ContactReader& reader, const ContentLine& content) {
  std::string bytes = content.QuotedPrintable ? quotedPrintable(content.Value) : content.Value;
  std::string_view charset = parameter(content, "CHARSET");
  if (charset.empty() || equalsIgnoringCase(charset, "UTF-8")) return bytes;
  std::string name(charset);
  auto found = reader.Charsets.find(name);
  if (found == reader.Charsets.end()) {
    std::optional<TextDecoder> decoder = newTextDecoder(name);
    // A character set that iconv does not know: the bytes are taken for UTF-8, and what is no
    // UTF-8 in them is told as a replaced character.
    if (!decoder) return bytes;
    found = reader.Charsets.emplace(name, std::move(*decoder)).first;
  }
  std::string text;
  decodeText(found->second, bytes, Controls::Keep, text);
  return text;
}

// RFC 6350 text: "\n" and "\N" a line break, "\," "\;" and "\\" the character; a backslash
// before any other character is dropped. Every line break, escaped or as it stands, is CR LF,
// as the records hold line ends. A card of 2.1 escapes only the semicolon.
std::string unescaped(std::string_view text, bool version21) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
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
  return out;
}

// The components of a structured value, split at the semicolons that are not escaped.
std::vector<std::string> components(std::string_view text, bool version21) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] == '\\') {
      ++i;
      continue;
    }
    if (i == text.size() || text[i] == ';') {
      parts.push_back(unescaped(text.substr(start, i - start), version21));
      start = i + 1;
    }
  }
  return parts;
}

// A tel: URI as the number a person dials: "tel:+1-555-0100;ext=12" is "+1-555-0100 ext. 12".
std::string dialledNumber(std::string_view value) {
  if (value.size() < 4 || !equalsIgnoringCase(value.substr(0, 4), "tel:")) return std::string(value);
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
    if (parameterText.size() > 4 && equalsIgnoringCase(parameterText.substr(0, 4), "ext=")) {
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
  bool binary = equalsIgnoringCase(encoding, "b") || equalsIgnoringCase(encoding, "BASE64");
  if (!content.Held || binary || content.ValueBytes > ShownValueLimit) {
    contact.Dropped.push_back({content.Name, {}, false});
  } else {
    contact.Dropped.push_back({content.Name, content.Value, true});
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

void setField(ReadContact& contact, std::size_t field, std::string value) {
  contact.Values[field] = std::move(value);
  contact.Given[field] = true;
}

bool isKeptProperty(std::string_view name) {
  return name == "N" || name == "FN" || name == "ADR" || name == "TEL" || name == "NOTE" || name == "UID" ||
         name == "VERSION" || name.starts_with("X-MARMOT-");
}

// Properties that say nothing of the contact: which card it is, who wrote it and when.
bool isSilentProperty(std::string_view name) { return name == "PRODID" || name == "REV"; }

void takeProperty(ContactReader& reader, CardState& card, const ContentLine& content, ReadContact& contact) {
  const std::string& name = content.Name;
  if (!isKeptProperty(name)) {
    if (!isSilentProperty(name)) dropProperty(contact, content);
    return;
  }
  std::string text = valueText(reader, content);
  if (name == "VERSION") {
    card.Version21 = text == "2.1";
  } else if (name == "N") {
    std::vector<std::string> parts = components(text, card.Version21);
    parts.resize(std::max<std::size_t>(parts.size(), 5));
    // Another N after the first is another name of the contact's, which has no field.
    if (card.HasName) {
      dropValue(contact, "N", unescaped(text, card.Version21));
      return;
    }
    card.HasName = true;
    setField(contact, fieldOf(ContactLastName), std::move(parts[0]));
    setField(contact, fieldOf(ContactFirstName), std::move(parts[1]));
    setField(contact, fieldOf(ContactMiddleInitial), std::move(parts[2]));
    if (!parts[3].empty()) dropValue(contact, "N honorific prefix", parts[3]);
    if (!parts[4].empty()) dropValue(contact, "N honorific suffix", parts[4]);
  } else if (name == "FN") {
    card.FormattedName = unescaped(text, card.Version21);
  } else if (name == "TEL") {
    choose(contact, card.Phone, content, dialledNumber(unescaped(text, card.Version21)));
  } else if (name == "ADR") {
    choose(contact, card.Address, content, text);
  } else if (name == "NOTE") {
    if (contact.Given[fieldOf(ContactNotes)]) {
      dropValue(contact, "NOTE", unescaped(text, card.Version21));
    } else {
      setField(contact, fieldOf(ContactNotes), unescaped(text, card.Version21));
    }
  } else if (name == "UID") {
    contact.Uid = text;
  } else {
    std::size_t field = fieldNamed(lowerCase(std::string_view(name).substr(9)));
    if (field == ReadFields || contact.Given[field]) {
      dropProperty(contact, content);
    } else {
      setField(contact, field, unescaped(text, card.Version21));
    }
  }
}

void finishCard(CardState& card, ReadContact& contact) {
  if (!card.HasName && !card.FormattedName.empty()) {
    // Without N the formatted name is split at its last blank: the given names, then the last.
    std::string_view formatted = card.FormattedName;
    std::size_t blank = formatted.find_last_of(' ');
    if (blank == std::string_view::npos) {
      setField(contact, fieldOf(ContactLastName), std::string(formatted));
    } else {
      setField(contact, fieldOf(ContactFirstName), std::string(formatted.substr(0, blank)));
      setField(contact, fieldOf(ContactLastName), std::string(formatted.substr(blank + 1)));
    }
  }
  if (card.Phone.Preference != 1000) setField(contact, fieldOf(ContactPhone), std::move(card.Phone.Value));
  if (card.Address.Preference != 1000) {
    std::vector<std::string> parts = components(card.Address.Value, card.Version21);
    parts.resize(std::max<std::size_t>(parts.size(), 7));
    // The extended address (an apartment, a suite) before the street.
    std::string street = parts[1].empty()   ? std::move(parts[2])
                         : parts[2].empty() ? std::move(parts[1])
                                            : parts[1] + ", " + parts[2];
    setField(contact, fieldOf(ContactStreet), std::move(street));
    setField(contact, fieldOf(ContactTown), std::move(parts[3]));
    setField(contact, fieldOf(ContactState), std::move(parts[4]));
    setField(contact, fieldOf(ContactZip), std::move(parts[5]));
    if (!parts[0].empty()) dropValue(contact, "ADR post office box", parts[0]);
    if (!parts[6].empty()) dropValue(contact, "ADR country", parts[6]);
  }
}

bool readVCard(ContactReader& reader, InputLines& input, ReadContact& contact) {
  std::string_view line;
  do {
    if (!nextLine(input, line)) return false;
  } while (isBlankLine(line));
  ContentLine content;
  if (!startContentLine(withoutLineEnd(line), content) || content.Name != "BEGIN" ||
      !equalsIgnoringCase(content.Value, "VCARD")) {
    failInput(input, input.Line, "BEGIN:VCARD");
  }
  clearContact(contact, input.Line);
  const std::int64_t begin = input.Line;
  CardState card;
  bool pending = false;  // a property is being read
  while (true) {
    if (!nextLine(input, line)) failInput(input, begin, "a card without END:VCARD");
    std::string_view text = withoutLineEnd(line);
    // A folded line goes on with the value before it; so does the next line of a quoted-printable
    // value whose line ends in a soft break.
    bool softBreak = pending && content.QuotedPrintable && content.Value.ends_with('=');
    if (pending && (softBreak || text.starts_with(' ') || text.starts_with('\t'))) {
      if (softBreak) {
        content.Value.pop_back();
      } else {
        text.remove_prefix(1);
      }
      content.ValueBytes += text.size();
      if (content.Held && !isKeptProperty(content.Name) && content.ValueBytes > ShownValueLimit) {
        // A value that has no field and is too long to show is not held: a photo costs nothing.
        content.Held = false;
        content.Value.clear();
      }
      if (content.Held) content.Value.append(text);
      continue;
    }
    ContentLine next;
    if (!startContentLine(text, next)) {
      if (isBlankLine(text)) continue;
      // A line break in a value that its writer did not fold: the value goes on after it.
      if (pending) {
        content.ValueBytes += text.size() + 2;
        if (content.Held) {
          content.Value += card.Version21 && !content.QuotedPrintable ? "\r\n" : "\\n";
          content.Value.append(text);
        }
        continue;
      }
      failInput(input, input.Line, "a property of the card, NAME:VALUE");
    }
    next.Line = input.Line;
    if (pending) takeProperty(reader, card, content, contact);
    content = std::move(next);
    pending = true;
    if (content.Name == "END") {
      if (!equalsIgnoringCase(content.Value, "VCARD")) failInput(input, input.Line, "END:VCARD");
      break;
    }
    if (content.Name == "BEGIN") failInput(input, begin, "a card without END:VCARD");
  }
  finishCard(card, contact);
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
  std::size_t searched = input.Start;
  while (true) {
    const char* found =
        static_cast<const char*>(std::memchr(input.Buffer.data() + searched, '\n', input.End - searched));
    if (found != nullptr) {
      auto end = static_cast<std::size_t>(found - input.Buffer.data()) + 1;
      line = std::string_view(input.Buffer.data() + input.Start, end - input.Start);
      input.Start = end;
      ++input.Line;
      return true;
    }
    const std::size_t held = input.End - input.Start;
    if (!fill(input)) {
      if (input.End == input.Start) return false;
      line = std::string_view(input.Buffer.data() + input.Start, input.End - input.Start);
      input.Start = input.End;
      ++input.Line;
      return true;
    }
    searched = input.Start + held;
  }
}

Format toldFormat(InputLines& input) {
  while (true) {
    std::string_view held(input.Buffer.data() + input.Start, input.End - input.Start);
    std::size_t first = held.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && (held.size() - first >= 11 || input.Ended)) {
      std::string_view start = held.substr(first, 11);
      if (start.size() == 11 && equalsIgnoringCase(start, "BEGIN:VCARD")) return Format::VCard;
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
