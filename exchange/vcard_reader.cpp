#include "vcard_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <iterator>
#include <optional>

#include "byte_words.h"
#include "contact_fields.h"
#include "text_helpers.h"

namespace {

// Each byte in capitals, where it is an ASCII letter.
constexpr std::array<char, 256> AsciiCapitals = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[static_cast<std::size_t>(c)] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return table;
}();

// The text in capitals, in place.
void toCapitals(std::string& text) {
  for (char& c : text) c = AsciiCapitals[static_cast<unsigned char>(c)];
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

// Whether a name as it stands is the name in capitals, ignoring the case of its letters.
bool isNamed(std::string_view name, std::string_view capitals) {
  if (name.size() != capitals.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (AsciiCapitals[static_cast<unsigned char>(name[i])] != capitals[i]) return false;
  }
  return true;
}

// What a property's name makes of it, in any case: told by its length and first letter before
// it is compared.
Property propertyNamed(std::string_view name) {
  const char first = name.empty() ? '\0' : AsciiCapitals[static_cast<unsigned char>(name[0])];
  switch (name.size()) {
    case 1:
      if (first == 'N') return Property::N;
      break;
    case 2:
      if (first == 'F' && isNamed(name, "FN")) return Property::FormattedName;
      break;
    case 3:
      if (first == 'A' && isNamed(name, "ADR")) return Property::Address;
      if (first == 'T' && isNamed(name, "TEL")) return Property::Phone;
      if (first == 'E' && isNamed(name, "END")) return Property::End;
      if (first == 'U' && isNamed(name, "UID")) return Property::Uid;
      if (first == 'R' && isNamed(name, "REV")) return Property::Silent;
      break;
    case 4:
      if (first == 'N' && isNamed(name, "NOTE")) return Property::Note;
      break;
    case 5:
      if (first == 'B' && isNamed(name, "BEGIN")) return Property::Begin;
      break;
    case 6:
      if (first == 'P' && isNamed(name, "PRODID")) return Property::Silent;
      break;
    case 7:
      if (first == 'V' && isNamed(name, "VERSION")) return Property::Version;
      break;
  }
  if (name.size() > 9 && first == 'X' && isNamed(name.substr(0, 9), "X-MARMOT-")) return Property::OwnField;
  return Property::Other;
}

// The name of each property of a kind that its name alone tells, in the order of the kinds; none
// for the others.
constexpr std::string_view KindNames[] = {"BEGIN", "END",  "VERSION", "N", "FN", "ADR",
                                          "TEL",   "NOTE", "UID",     {},  {},   {}};
static_assert(std::size(KindNames) == static_cast<std::size_t>(Property::Other) + 1);

std::string_view kindName(Property kind) { return KindNames[static_cast<std::size_t>(kind)]; }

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

// The top bit of each byte of the word that is the byte given, exact for every byte (unlike
// bytesOf, whose marks above the lowest may be false), so that a search takes every mark of a
// word in one step: a byte whose low bits are 0 adds nothing that reaches its top bit, and no sum
// carries into the next byte.
constexpr std::uint64_t exactBytesOf(std::uint64_t word, unsigned char byte) {
  const std::uint64_t x = word ^ everyByte(byte);
  return ~(((x & everyByte(0x7F)) + everyByte(0x7F)) | x) & everyByte(0x80);
}

// The property's name in capitals, held or told by its kind.
std::string_view nameOf(const ContentLine& content) {
  return content.Name.empty() ? kindName(content.Kind) : std::string_view(content.Name);
}

}  // namespace

namespace {

// The bytes that a parameter's text ends at, or that change how it is read: outside quotes ';'
// and ':', and '"', which begins and ends them; and with them the bytes of a line end, for a head
// read in the bytes held, before the end of its line is found.
constexpr std::array<bool, 256> ParameterStops = [] {
  std::array<bool, 256> table{};
  table[';'] = table[':'] = table['"'] = true;
  return table;
}();
constexpr std::array<bool, 256> HeldParameterStops = [] {
  std::array<bool, 256> table = ParameterStops;
  table['\r'] = table['\n'] = true;
  return table;
}();

// The name and parameters of a content line, from its first byte, into content: where the colon
// after them is, or npos for a line that begins no property. Of the bytes held, where a line end
// may come before the colon, the stops tell it, and it ends the head as the line's end would.
std::size_t readHead(std::string_view line, ContentLine& content, const std::array<bool, 256>& stops) {
  std::size_t i = 0;
  while (i < line.size() && isNameCharacter(line[i])) ++i;
  if (i == 0) return std::string_view::npos;
  std::string_view named = line.substr(0, i);
  // A group: "item1.TEL".
  if (i < line.size() && line[i] == '.') {
    std::size_t start = ++i;
    while (i < line.size() && isNameCharacter(line[i])) ++i;
    if (i == start) return std::string_view::npos;
    named = line.substr(start, i - start);
  }
  content.Kind = propertyNamed(named);
  // Most names are of a kind that tells them: only the others are held, in capitals.
  content.Name.clear();
  if (kindName(content.Kind).empty()) {
    content.Name.assign(named);
    toCapitals(content.Name);
  }
  content.ParameterCount = 0;
  content.QuotedPrintable = false;
  while (i < line.size() && line[i] == ';') {
    std::size_t start = ++i;
    bool quoted = false;
    while (true) {
      while (i < line.size() && !stops[static_cast<unsigned char>(line[i])]) ++i;
      if (i == line.size()) break;
      const char c = line[i];
      if (c == '\r' || c == '\n') return std::string_view::npos;
      if (c != '"' && !quoted) break;
      if (c == '"') quoted = !quoted;
      ++i;
    }
    std::string_view parameter = line.substr(start, i - start);
    std::size_t equals = parameter.find('=');
    // Into the storage of the parameters of a line before: a parameter costs no allocation.
    if (content.ParameterCount == content.Parameters.size()) content.Parameters.emplace_back();
    auto& [name, value] = content.Parameters[content.ParameterCount++];
    name.assign(parameter.substr(0, equals));
    toCapitals(name);
    if (equals == std::string_view::npos) {
      // vCard 2.1 names a type or an encoding alone: "TEL;WORK;PREF:", "NOTE;QUOTED-PRINTABLE:".
      value.assign(name);
      name.assign(value == "QUOTED-PRINTABLE" || value == "BASE64" ? "ENCODING" : "TYPE");
    } else {
      value.assign(parameter.substr(equals + 1));
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value.pop_back();
      value.erase(0, 1);
    }
    if (name == "ENCODING" && equalIgnoringAsciiCase(value, "QUOTED-PRINTABLE")) content.QuotedPrintable = true;
  }
  if (i >= line.size() || line[i] != ':') return std::string_view::npos;
  return i;
}

// The value of a line begun, all of it held in the line.
void startValue(ContentLine& content, std::string_view value) {
  content.Whole = value;
  content.ValueBytes = value.size();
  content.Held = true;
  content.Cut = false;
  content.LongLine = false;
}

}  // namespace

// The name and parameters of a line that begins a property, or false for a line that does not.
bool startContentLine(std::string_view line, ContentLine& content) {
  const std::size_t colon = readHead(line, content, ParameterStops);
  if (colon == std::string_view::npos) return false;
  startValue(content, line.substr(colon + 1));
  return true;
}

namespace {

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

std::string_view parameter(const ContentLine& content, std::string_view name) {
  for (std::size_t i = 0; i < content.ParameterCount; ++i) {
    if (content.Parameters[i].first == name) return content.Parameters[i].second;
  }
  return {};
}

// How much a TEL or ADR is preferred: PREF=1 the most (4.0), TYPE=pref as much (3.0 and 2.1),
// none the least.
int preference(const ContentLine& content) {
  int best = 101;
  for (std::size_t i = 0; i < content.ParameterCount; ++i) {
    const auto& [key, value] = content.Parameters[i];
    if (key == "PREF") {
      int level = 0;
      for (char c : value) level = c >= '0' && c <= '9' ? std::min(level * 10 + (c - '0'), 100) : level;
      if (level >= 1) best = std::min(best, level);
    } else if (key == "TYPE") {
      std::string_view types = value;
      while (!types.empty()) {
        std::size_t comma = types.find(',');
        if (equalIgnoringAsciiCase(types.substr(0, comma), "pref")) best = std::min(best, 1);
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

int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The bytes of a base64 value (RFC 4648), its blanks and line breaks passed over, its padding
// optional; of a value held in part, its whole groups. Anything else is told with the line of the
// property and what base64 holds.
void base64Bytes(const InputLines& input, const ContentLine& content, std::string& bytes) {
  bytes.clear();
  std::uint32_t group = 0;
  int digits = 0;
  bool padded = false;
  auto fail = [&](const std::string& what) {
    failInput(input, content.Line, std::string(nameOf(content)) + " in base64: " + what);
  };
  for (char c : content.Whole) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      if (digits < 2)
        fail("'=' after " + std::to_string(digits) + " of a group's four characters; expected it after two or three");
      padded = true;
      continue;
    }
    const int digit = base64Digit(c);
    if (digit < 0) {
      const auto byte = static_cast<unsigned char>(c);
      const std::string shown =
          byte >= 0x21 && byte < 0x7F ? "'" + std::string(1, c) + "'" : "the byte " + std::to_string(byte);
      fail(shown + " is no base64 character; expected letters, digits, '+' and '/', '=' at the end");
    }
    if (padded) fail("a character after the '=' that ends it; expected nothing more");
    group = group << 6 | static_cast<std::uint32_t>(digit);
    if (++digits == 4) {
      bytes += static_cast<char>(group >> 16);
      bytes += static_cast<char>(group >> 8);
      bytes += static_cast<char>(group);
      group = 0;
      digits = 0;
    }
  }
  // A value held in part ends where it was cut, in a group or not.
  if (content.Cut) return;
  if (digits == 1) fail("a single character in its last group; expected groups of four characters");
  if (digits >= 2) bytes += static_cast<char>(group >> (digits == 2 ? 4 : 10));
  if (digits == 3) bytes += static_cast<char>(group >> 2);
}

}  // namespace

// The value's bytes as UTF-8 text: quoted-printable or base64 undone, and a character set read.
// In a file read through a conversion (UTF-16) the text is characters already: there a character
// set names the bytes of an encoded value only.
std::string_view valueText(VCardReader& reader, const InputLines& input, const ContentLine& content) {
  // Most values have no parameter that would change them.
  if (content.ParameterCount == 0) return content.Whole;
  std::string_view charset = parameter(content, "CHARSET");
  std::string_view encoding = parameter(content, "ENCODING");
  const bool base64 = equalIgnoringAsciiCase(encoding, "b") || equalIgnoringAsciiCase(encoding, "BASE64");
  const bool encoded = content.QuotedPrintable || base64;
  const bool converted = input.Transcoding.Converter != reinterpret_cast<iconv_t>(-1);
  const bool otherCharset = !charset.empty() && !isUtf8Name(charset) && (encoded || !converted);
  if (!encoded && !otherCharset) return content.Whole;
  std::string bytes;
  if (base64) {
    base64Bytes(input, content, bytes);
  } else {
    bytes = content.QuotedPrintable ? quotedPrintable(content.Whole) : std::string(content.Whole);
  }
  if (!otherCharset) return reader.Decoded = std::move(bytes);
  std::string name(charset);
  toCapitals(name);
  auto found = std::find_if(reader.Charsets.begin(), reader.Charsets.end(),
                            [&](const CharsetDecoder& kept) { return kept.Name == name; });
  if (found == reader.Charsets.end()) {
    std::optional<TextDecoder> decoder = newTextDecoder(name);
    // A character set that iconv does not know: the bytes are taken for UTF-8, and what is no
    // UTF-8 in them is told as a replaced character.
    if (!decoder) return reader.Decoded = std::move(bytes);
    if (reader.Charsets.size() < CharsetDecodersKept) {
      found = reader.Charsets.emplace(reader.Charsets.end());
    } else {
      // The decoder used longest ago gives its place.
      found = std::min_element(reader.Charsets.begin(), reader.Charsets.end(),
                               [](const CharsetDecoder& a, const CharsetDecoder& b) { return a.LastUse < b.LastUse; });
      closeTextDecoder(found->Decoder);
    }
    found->Name = std::move(name);
    found->Decoder = std::move(*decoder);
  }
  found->LastUse = ++reader.CharsetUses;
  reader.Decoded.clear();
  decodeText(found->Decoder, bytes, Controls::Keep, reader.Decoded);
  return reader.Decoded;
}

namespace {

// RFC 6350 text: "\n" and "\N" a line break, "\," "\;" and "\\" the character; a backslash
// before any other character is dropped. Every line break, escaped or as it stands, is CR LF,
// as the records hold line ends. A card of 2.1 escapes only the semicolon.
// The bytes that text may have to undo: the backslash and the line ends; and those where a
// structured value is split or has its escapes.
constexpr std::array<bool, 256> ToUndo = [] {
  std::array<bool, 256> table{};
  table['\\'] = table['\r'] = table['\n'] = true;
  return table;
}();
constexpr std::array<bool, 256> ComponentMarks = [] {
  std::array<bool, 256> table{};
  table['\\'] = table[';'] = table['\r'] = table['\n'] = true;
  return table;
}();

// How many bytes the text begins with that hold nothing to undo. Most values hold nothing: they
// are looked through a word at a time.
std::size_t plainBytes(std::string_view text) {
  std::size_t plain = 0;
  for (; plain + WordBytes <= text.size(); plain += WordBytes) {
    const std::uint64_t word = loadWord(text.data() + plain);
    if (const std::uint64_t marks = bytesOf(word, '\\') | bytesOf(word, '\r') | bytesOf(word, '\n'); marks != 0) {
      plain += bytesBeforeMark(marks);
      break;
    }
  }
  while (plain < text.size() && !ToUndo[static_cast<unsigned char>(text[plain])]) ++plain;
  return plain;
}

void unescapeInto(std::string_view text, bool version21, std::string& out) {
  out.clear();
  const std::size_t plain = plainBytes(text);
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

// The text with its escapes undone: the text itself where it holds nothing to undo, else its
// storage.
std::string_view unescapedText(std::string_view text, bool version21, std::string& storage) {
  if (plainBytes(text) == text.size()) return text;
  unescapeInto(text, version21, storage);
  return storage;
}

// The storage of the component of that place, its escapes undone into it.
std::string_view unescapedComponent(std::string_view component, bool version21, std::deque<std::string>& unescaped,
                                    std::size_t place) {
  while (unescaped.size() <= place) unescaped.emplace_back();
  unescapeInto(component, version21, unescaped[place]);
  return unescaped[place];
}

// The components as views: of the text where they are as it stands, as most are, else of the
// storage of the same place, where their escapes are undone. A deque's strings stay where they are
// as it grows, so that the views of the first ones last.
// Of a text of a word or more without a backslash or a line end, as most are, the components
// between its semicolons, every one of a word found in one step; false, nothing given, for a
// text that has one of them, or a processor whose first byte is not the lowest of a word.
bool splitPlainComponents(std::string_view text, std::vector<std::string_view>& parts, std::size_t& count) {
  if (std::endian::native != std::endian::little || text.size() < WordBytes) return false;
  std::size_t start = 0, found = 0;
  for (std::size_t at = 0; at < text.size(); at += WordBytes) {
    // The last word ends with the text, over bytes already looked at, which are masked off.
    const std::size_t from = std::min(at, text.size() - WordBytes);
    const std::uint64_t word = loadWord(text.data() + from);
    const std::uint64_t fresh = ~std::uint64_t{0} << (8 * (at - from));
    if (((exactBytesOf(word, '\\') | exactBytesOf(word, '\r') | exactBytesOf(word, '\n')) & fresh) != 0) return false;
    for (std::uint64_t marks = exactBytesOf(word, ';') & fresh; marks != 0; marks &= marks - 1) {
      const std::size_t semicolon = from + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
      if (found == parts.size()) parts.emplace_back();
      parts[found++] = text.substr(start, semicolon - start);
      start = semicolon + 1;
    }
  }
  if (found == parts.size()) parts.emplace_back();
  parts[found++] = text.substr(start);
  count = found;
  return true;
}

std::size_t splitComponentViews(std::string_view text, bool version21, std::vector<std::string_view>& parts,
                                std::deque<std::string>& unescaped, std::size_t least) {
  std::size_t count = 0;
  if (!splitPlainComponents(text, parts, count)) {
    std::size_t start = 0;
    bool plain = true;
    for (std::size_t i = 0;; ++i) {
      for (; i + WordBytes <= text.size(); i += WordBytes) {
        const std::uint64_t word = loadWord(text.data() + i);
        if (const std::uint64_t marks =
                bytesOf(word, '\\') | bytesOf(word, ';') | bytesOf(word, '\r') | bytesOf(word, '\n');
            marks != 0) {
          i += bytesBeforeMark(marks);
          break;
        }
      }
      while (i < text.size() && !ComponentMarks[static_cast<unsigned char>(text[i])]) ++i;
      if (i < text.size() && text[i] != ';') {
        // A backslash, which a semicolon after it does not end the component at, or a line end.
        plain = false;
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        continue;
      }
      if (count == parts.size()) parts.emplace_back();
      const std::string_view component = text.substr(start, i - start);
      parts[count] = plain ? component : unescapedComponent(component, version21, unescaped, count);
      ++count;
      if (i == text.size()) break;
      start = i + 1;
      plain = true;
    }
  }
  if (parts.size() < least) parts.resize(least);
  for (; count < least; ++count) parts[count] = {};
  return count;
}

}  // namespace

// The components of a structured value, split at the semicolons that are not escaped, into the
// first parts; at least the number asked for, the missing ones empty. How many there are.
std::size_t splitComponents(std::string_view text, bool version21, std::vector<std::string>& parts, std::size_t least) {
  std::vector<std::string_view> views;
  std::deque<std::string> unescaped;
  const std::size_t count = splitComponentViews(text, version21, views, unescaped, least);
  if (parts.size() < count) parts.resize(count);
  for (std::size_t i = 0; i < count; ++i) parts[i].assign(views[i]);
  return count;
}

namespace {

// A tel: URI as the number a person dials: "tel:+1-555-0100;ext=12" is "+1-555-0100 ext. 12",
// put together in the number's storage; any other value as it is. Its other parameters
// ("isub=99", "phone-context=example.com") are no part of that number: they go into unsaid.
std::string_view dialledNumber(std::string_view value, std::string& number, std::string& unsaid) {
  unsaid.clear();
  if (value.size() < 4 || !isNamed(value.substr(0, 4), "TEL:")) return value;
  value.remove_prefix(4);
  number.clear();
  std::string_view extension;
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
    } else if (!parameterText.empty()) {
      if (!unsaid.empty()) unsaid += ';';
      unsaid += parameterText;
    }
  }
  if (!extension.empty()) number.append(" ext. ").append(extension);
  return number;
}

// A card's state at its BEGIN, its storage kept from the card before.
void startCard(CardState& card) {
  card.Version21 = false;
  card.HasName = false;
  card.NameOfN = false;
  card.FormattedName = {};
  card.OtherFormattedNameCount = 0;
  card.UntoldFormattedNames = 0;
  for (Chosen* chosen : {&card.Phone, &card.Address}) {
    chosen->Preference = 1000;
    chosen->Value = {};
    chosen->Line = 0;
    chosen->Unsaid.clear();
  }
}

// Held to be told where the contact has room for it, else counted by its name.
void noteDropped(ReadContact& contact, NotKept dropped) {
  if (contact.Dropped.size() < DroppedToldLimit) {
    contact.Dropped.push_back(std::move(dropped));
  } else {
    countLoss(contact.DroppedUntold, dropped.Name);
  }
}

void dropValue(ReadContact& contact, std::string name, std::string_view value) {
  NotKept dropped{std::move(name), {}, true};
  if (value.size() > ShownValueLimit) {
    dropped.Shown = false;
  } else {
    dropped.Value = value;
  }
  noteDropped(contact, std::move(dropped));
}

void dropProperty(ReadContact& contact, const ContentLine& content) {
  std::string_view encoding = parameter(content, "ENCODING");
  bool binary = equalIgnoringAsciiCase(encoding, "b") || equalIgnoringAsciiCase(encoding, "BASE64");
  if (!content.Held || binary || content.ValueBytes > ShownValueLimit) {
    noteDropped(contact, {std::string(nameOf(content)), {}, false});
  } else {
    noteDropped(contact, {std::string(nameOf(content)), std::string(content.Whole), true});
  }
}

// A value kept until the card's end: a view of the input's bytes where it is them, else of its
// storage, into which it is copied.
void keepText(const InputLines& input, std::string_view value, std::string_view& kept, std::string& storage) {
  if (isHeldText(input, value)) {
    kept = value;
  } else {
    storage.assign(value);
    kept = storage;
  }
}

// A view of the input's bytes kept is copied into its storage, before a read may move them.
void holdText(const InputLines& input, std::string_view& kept, std::string& storage) {
  if (kept.data() == storage.data() || !isHeldText(input, kept)) return;
  storage.assign(kept);
  kept = storage;
}

// Of several TEL or ADR, the most preferred, the first of equal ones; the others are not kept.
void choose(const InputLines& input, ReadContact& contact, Chosen& chosen, const ContentLine& content,
            std::string_view value, std::string_view unsaid = {}) {
  int level = preference(content);
  if (level < chosen.Preference) {
    if (chosen.Preference != 1000) dropValue(contact, std::string(nameOf(content)), chosen.Value);
    chosen.Preference = level;
    keepText(input, value, chosen.Value, chosen.Held);
    chosen.Line = content.Line;
    chosen.Unsaid.assign(unsaid);
  } else {
    dropValue(contact, std::string(nameOf(content)), value);
  }
}

// The field of "X-MARMOT-<NAME>", its name in capitals; ReadFields for none.
std::size_t ownFieldNamed(std::string_view name) {
  for (std::size_t field = 0; field < ReadFields; ++field) {
    if (isNamed(NewRecordFieldNames[field], name)) return field;
  }
  return ReadFields;
}

// A field's text: a view of the input's bytes where it is them as they stand, else copied into
// the field's storage.
void setField(const InputLines& input, ReadContact& contact, std::size_t field, std::string_view value) {
  keepText(input, value, contact.Text[field], contact.Values[field]);
  contact.Given[field] = true;
}

// Unescaped text, straight into the field's storage where it has escapes, and the whole length
// of a value cut.
void setUnescaped(const InputLines& input, ReadContact& contact, std::size_t field, const ContentLine& content,
                  std::string_view text, bool version21) {
  if (plainBytes(text) == text.size()) {
    setField(input, contact, field, text);
  } else {
    unescapeInto(text, version21, contact.Values[field]);
    contact.Text[field] = contact.Values[field];
    contact.Given[field] = true;
  }
  if (content.Cut) {
    contact.Length[field] = static_cast<std::int64_t>(content.ValueBytes);
    const std::string_view encoding = parameter(content, "ENCODING");
    contact.LengthInBase64[field] = equalIgnoringAsciiCase(encoding, "b") || equalIgnoringAsciiCase(encoding, "BASE64");
  }
}

// Whether a name is empty or only blanks and tabs, which name no one.
bool isBlankName(std::string_view name) {
  for (char c : name) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

// N: the family, given and additional names; another N after the first is another name of the
// contact's, which has no field.
void takeName(VCardReader& reader, const InputLines& input, CardState& card, std::string_view text,
              ReadContact& contact) {
  if (card.HasName) {
    dropValue(contact, "N", unescaped(text, card.Version21));
    return;
  }
  card.HasName = true;
  std::vector<std::string_view>& parts = reader.PartViews;
  splitComponentViews(text, card.Version21, parts, reader.Parts, 5);
  card.NameOfN = !isBlankName(parts[0]) || !isBlankName(parts[1]);
  for (ContactFieldIndex name : {ContactLastName, ContactFirstName, ContactMiddleInitial})
    setField(input, contact, fieldOf(name), parts[static_cast<std::size_t>(name)]);
  if (!parts[3].empty()) dropValue(contact, "N honorific prefix", parts[3]);
  if (!parts[4].empty()) dropValue(contact, "N honorific suffix", parts[4]);
}

// The first NOTE is the notes; the others have no field.
void takeNote(const InputLines& input, const CardState& card, const ContentLine& content, std::string_view text,
              ReadContact& contact) {
  if (contact.Given[fieldOf(ContactNotes)]) {
    dropValue(contact, "NOTE", unescaped(text, card.Version21));
  } else {
    setUnescaped(input, contact, fieldOf(ContactNotes), content, text, card.Version21);
  }
}

// "X-MARMOT-<FIELD>": the field of the records that no property of a card holds.
void takeOwnField(const InputLines& input, const CardState& card, const ContentLine& content, std::string_view text,
                  ReadContact& contact) {
  std::size_t field = ownFieldNamed(std::string_view(content.Name).substr(9));
  if (field == ReadFields || contact.Given[field]) {
    dropProperty(contact, content);
  } else {
    setUnescaped(input, contact, field, content, text, card.Version21);
  }
}

// The dispatch of a property that is read whole to what the card makes of it.
void takeProperty(VCardReader& reader, const InputLines& input, CardState& card, const ContentLine& content,
                  ReadContact& contact) {
  // Most properties are of the kinds told apart, which cost a bit each.
  if (isKept(content.Kind) && content.Kind != Property::OwnField) {
    contact.PropertyKinds |= 1u << static_cast<unsigned>(content.Kind);
  } else {
    notePropertyName(contact, content.Name);
  }
  if (!isKept(content.Kind)) {
    if (content.Kind == Property::Other) dropProperty(contact, content);
    return;
  }
  // Most values have no parameter that would change them: they are taken as they stand.
  const std::string_view text = content.ParameterCount == 0 ? content.Whole : valueText(reader, input, content);
  switch (content.Kind) {
    case Property::Version:
      card.Version21 = text.size() == 3 && text[0] == '2' && text[1] == '.' && text[2] == '1';
      break;
    case Property::N:
      takeName(reader, input, card, text, contact);
      break;
    case Property::FormattedName:
      // Taken only by a card whose N gives no family or given name, so its escapes are undone
      // only there; the first one that is not blank.
      if (isBlankName(card.FormattedName)) {
        keepText(input, text, card.FormattedName, card.FormattedNameHeld);
      } else if (card.OtherFormattedNameCount < DroppedToldLimit) {
        if (card.OtherFormattedNameCount == card.OtherFormattedNames.size()) card.OtherFormattedNames.emplace_back();
        card.OtherFormattedNames[card.OtherFormattedNameCount++].assign(text);
      } else {
        ++card.UntoldFormattedNames;
      }
      break;
    case Property::Phone: {
      const std::string_view number =
          dialledNumber(unescapedText(text, card.Version21, reader.Unescaped), reader.Dialled, reader.Undialled);
      choose(input, contact, card.Phone, content, number, reader.Undialled);
      break;
    }
    case Property::Address:
      choose(input, contact, card.Address, content, text);
      break;
    case Property::Note:
      takeNote(input, card, content, text, contact);
      break;
    case Property::Uid:
      // The first is the card's; another has no place.
      if (contact.Uid.empty()) {
        contact.Uid = text;
      } else {
        dropValue(contact, "UID", text);
      }
      break;
    case Property::OwnField:
      takeOwnField(input, card, content, text, contact);
      break;
    default:
      break;
  }
}

// Whether the formatted name is the one that marmot-show gives a record without a family or a
// given name: its additional name alone, or "Record 12" where it has none either. It names no one.
bool isOwnFormattedName(const ReadContact& contact, std::string_view formatted) {
  const std::string_view additional = contact.Text[fieldOf(ContactMiddleInitial)];
  if (!additional.empty()) return formatted == additional;
  if (!formatted.starts_with("Record ") || formatted.size() == 7) return false;
  return std::all_of(formatted.begin() + 7, formatted.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The formatted name split at its last blank: the given names, then the last.
void takeFormattedName(const InputLines& input, ReadContact& contact, std::string_view formatted) {
  std::size_t blank = formatted.find_last_of(' ');
  if (blank == std::string_view::npos) {
    setField(input, contact, fieldOf(ContactLastName), formatted);
  } else {
    setField(input, contact, fieldOf(ContactFirstName), formatted.substr(0, blank));
    setField(input, contact, fieldOf(ContactLastName), formatted.substr(blank + 1));
  }
}

void finishCard(VCardReader& reader, const InputLines& input, CardState& card, ReadContact& contact) {
  // A card without N, or whose N gives neither a family nor a given name (an export whose only
  // name is its FN, "N:;;;;"), is named by its FN; N's additional names stay.
  if (!card.NameOfN && !isBlankName(card.FormattedName)) {
    const std::string_view formatted = unescapedText(card.FormattedName, card.Version21, reader.Unescaped);
    if (!card.HasName || !isOwnFormattedName(contact, formatted)) {
      takeFormattedName(input, contact, formatted);
      for (std::size_t i = 0; i < card.OtherFormattedNameCount; ++i)
        dropValue(contact, "FN", unescaped(card.OtherFormattedNames[i], card.Version21));
      if (card.UntoldFormattedNames > 0) countLoss(contact.DroppedUntold, "FN", card.UntoldFormattedNames);
    }
  }
  if (card.Phone.Preference != 1000) {
    setField(input, contact, fieldOf(ContactPhone), card.Phone.Value);
    if (!card.Phone.Unsaid.empty()) noteDropped(contact, NotKept{"TEL parameter", card.Phone.Unsaid, true});
  }
  if (card.Address.Preference != 1000) {
    std::vector<std::string_view>& parts = reader.PartViews;
    splitComponentViews(card.Address.Value, card.Version21, parts, reader.Parts, 7);
    // The extended address (an apartment, a suite) before the street.
    if (parts[1].empty()) {
      setField(input, contact, fieldOf(ContactStreet), parts[2]);
    } else {
      std::string& street = reader.Unescaped;
      street.assign(parts[1]);
      if (!parts[2].empty()) street.append(", ").append(parts[2]);
      setField(input, contact, fieldOf(ContactStreet), street);
    }
    setField(input, contact, fieldOf(ContactTown), parts[3]);
    setField(input, contact, fieldOf(ContactState), parts[4]);
    setField(input, contact, fieldOf(ContactZip), parts[5]);
    if (!parts[0].empty()) dropValue(contact, "ADR post office box", parts[0]);
    if (!parts[6].empty()) dropValue(contact, "ADR country", parts[6]);
  }
}

// What the card keeps of the input's bytes, copied before a read may move them.
void holdTexts(const InputLines& input, CardState& card, ReadContact& contact) {
  for (std::size_t field = 0; field < ReadFields; ++field) holdText(input, contact.Text[field], contact.Values[field]);
  holdText(input, card.FormattedName, card.FormattedNameHeld);
  for (Chosen* chosen : {&card.Phone, &card.Address}) holdText(input, chosen->Value, chosen->Held);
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

// How a card's lines are put together into properties. The two lines trade places by their
// pointers, so that their storage lasts.
struct Unfolding {
  ContentLine* Current = nullptr;    // the property being read
  ContentLine* Following = nullptr;  // the line that begins the next one
  bool Pending = false;              // a property is being read: its value may go on
  // The start of a line that a fold cut before its colon, in its name or its parameters: it is
  // a property's when the folded lines after it bring the colon.
  bool InHead = false;
  std::int64_t HeadLine = 0;
  // The line after Current where the look ahead found that it begins a property: Following
  // holds its name and parameters already, for the next line read if that is this one.
  std::string_view Begun = {};
};

// Whether the line after the one just read is at hand and begins a property of its own, so that
// nothing goes on with this one's value: then the value is taken as it stands in its line.
bool valueEndsHere(InputLines& input, Unfolding& at) {
  const ContentLine& content = *at.Current;
  if (content.QuotedPrintable && (content.LongLine ? content.SoftBreak : content.Whole.ends_with('='))) return false;
  // The next line's head and its end in one walk: its head holds no line end, so the search for
  // the end begins after the colon.
  const std::string_view held(input.Buffer.data() + input.Start, input.End - input.Start);
  const std::size_t colon = readHead(held, *at.Following, HeldParameterStops);
  if (colon == std::string_view::npos) return false;
  const LineEnd end = peekLineEnd(input, colon + 1);
  if (end.Length == 0) return false;
  startValue(*at.Following, held.substr(colon + 1, end.At - colon - 1));
  at.Begun = held.substr(0, end.At);
  return true;
}

// The rest of a line given in part, passed over and counted for the value that it goes on with.
void passRest(InputLines& input, ContentLine& content) {
  if (!input.GoesOn) return;
  const std::int64_t rest = skipRestOfLine(input, content.SoftBreak);
  content.ValueBytes += static_cast<std::size_t>(rest);
  if (content.Held && rest > 0) content.Cut = true;
}

// A line break in a value that its writer did not fold: the value goes on after it.
void continueValue(ContentLine& content, std::string_view more, bool version21) {
  content.ValueBytes += more.size() + 2;
  content.SoftBreak = more.ends_with('=');
  if (content.Held) {
    holdMore(content, version21 && !content.QuotedPrintable ? "\r\n" : "\\n");
    holdMore(content, more);
  }
}

// A folded line, or the line after a quoted-printable soft break: more of the value being read.
void foldInto(InputLines& input, ContentLine& content, std::string_view text, bool softBreak) {
  if (!softBreak) {
    text.remove_prefix(1);
  } else if (!content.Cut) {
    content.Value.pop_back();
  }
  content.ValueBytes += text.size();
  content.SoftBreak = text.ends_with('=');
  if (content.Held && !isKept(content.Kind) && content.ValueBytes > ShownValueLimit) {
    // A value that has no field and is too long to show is not held: a photo costs nothing.
    content.Held = false;
    content.Value.clear();
  }
  if (content.Held) holdMore(content, text);
  passRest(input, content);
}

// A line folded on after a head: whether the head now has its colon and begins a property.
bool finishHead(VCardReader& reader, InputLines& input, std::string_view text, Unfolding& at) {
  std::string& head = reader.Head;
  head.append(text.substr(1));
  // A name and parameters folded on without end are no property: the head is held only as far
  // as a line is. The value after its colon, which may go on in pieces, does not count.
  const std::size_t colon = propertyHeadEnd(head);
  if ((colon == std::string_view::npos ? head.size() : colon) > LongLineLimit)
    failInput(input, at.HeadLine, "a line that is no property; expected a property of the card, NAME:VALUE");
  if (!startContentLine(head, *at.Following)) return false;
  at.Following->Line = at.HeadLine;
  at.InHead = false;
  return true;
}

// The unfolding of one line of a card: whether it begins the next property, in Following;
// else it went on with the value being read, or is the head of a property that a fold cut.
bool unfold(VCardReader& reader, InputLines& input, std::string_view text, bool version21, Unfolding& at) {
  const std::string_view begun = std::exchange(at.Begun, {});
  const bool folded = text.starts_with(' ') || text.starts_with('\t');
  if (at.InHead) {
    if (folded) return finishHead(reader, input, text, at);
    // No colon came: the line was one of the value before it.
    if (!at.Pending)
      failInput(input, at.HeadLine, "a line that is no property; expected a property of the card, NAME:VALUE");
    continueValue(*at.Current, reader.Head, version21);
    at.InHead = false;
  }
  ContentLine& current = *at.Current;
  // A folded line goes on with the value before it; so does the next line of a
  // quoted-printable value whose line ends in a soft break.
  const bool softBreak =
      at.Pending && current.QuotedPrintable && (current.Cut ? current.SoftBreak : current.Value.ends_with('='));
  if (at.Pending && (softBreak || folded)) {
    foldInto(input, current, text, softBreak);
    return false;
  }
  const bool seen = !begun.empty() && text.data() == begun.data() && text.size() == begun.size();
  if (seen || startContentLine(text, *at.Following)) {
    at.Following->Line = input.Line;
    return true;
  }
  if (isBlankLine(text)) return false;
  if (text.find(':') == std::string_view::npos && isNameCharacter(text[0])) {
    reader.Head.assign(text);
    at.InHead = true;
    at.HeadLine = input.Line;
    return false;
  }
  if (!at.Pending)
    failInput(input, input.Line, "a line that is no property; expected a property of the card, NAME:VALUE");
  continueValue(current, text, version21);
  passRest(input, current);
  return false;
}

// A property begun on a long line: its value is held as far as a value is, before the rest of
// the line is passed over.
void holdLongLine(InputLines& input, ContentLine& content) {
  content.LongLine = true;
  content.Held = isKept(content.Kind);
  content.Value.clear();
  content.SoftBreak = content.Whole.ends_with('=');
  if (content.Held) holdMore(content, content.Whole);
  passRest(input, content);
  content.Whole = content.Value;
}

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// Where files of cards were joined, their bytes are read as their intent is plain: told once an
// input, at the line where it is first met.
void noteJoin(VCardReader& reader, std::int64_t line, bool mark, ReadContact& contact) {
  bool& told = mark ? reader.MarkTold : reader.JoinTold;
  if (told) return;
  told = true;
  contact.Notes.push_back(
      {line, mark ? "a byte-order mark between cards, as where files are joined: passed over, here and in the rest "
                    "of the input"
                  : "END:VCARD and BEGIN:VCARD on one line, as where files are joined without a line break: read as "
                    "the end of one card and the beginning of the next, here and in the rest of the input"});
}

// END:VCARD, and what a join of files put after it on its line: a byte-order mark, passed over,
// and the next card's BEGIN:VCARD, which the next card then begins with.
void endCard(VCardReader& reader, const InputLines& input, const ContentLine& end, ReadContact& contact) {
  std::string_view rest = end.Whole;
  if (rest.size() < 5 || !isNamed(rest.substr(0, 5), "VCARD")) {
    failInput(input, end.Line, "an END of something other than a card; expected END:VCARD");
  }
  rest.remove_prefix(5);
  if (rest.empty()) return;
  if (rest.starts_with(ByteOrderMark)) {
    rest.remove_prefix(ByteOrderMark.size());
    noteJoin(reader, end.Line, true, contact);
  }
  if (rest.empty()) return;
  if (!equalIgnoringAsciiCase(rest, "BEGIN:VCARD")) {
    failInput(input, end.Line, "text after END:VCARD; expected the end of the line");
  }
  noteJoin(reader, end.Line, false, contact);
  reader.JoinedBegin = end.Line;
}

// The property that a line began, once the one before it is taken: taken at once where its value
// ends in its line, else held to be read on. Whether it is the card's END.
bool beginProperty(VCardReader& reader, InputLines& input, CardState& card, Unfolding& at, ReadContact& contact,
                   std::int64_t begin) {
  if (input.GoesOn) holdLongLine(input, *at.Following);
  if (at.Pending) {
    at.Current->Whole = at.Current->Value;
    takeProperty(reader, input, card, *at.Current, contact);
  }
  std::swap(at.Current, at.Following);
  ContentLine& current = *at.Current;
  if (current.Kind == Property::End) {
    endCard(reader, input, current, contact);
    return true;
  }
  if (current.Kind == Property::Begin) {
    failInput(input, current.Line,
              "a BEGIN inside the card of line " + std::to_string(begin) + "; expected END:VCARD before it");
  }
  // Most values are one line: they are taken where they stand, before the next line is read.
  at.Pending = !valueEndsHere(input, at);
  if (at.Pending && !current.LongLine) {
    // A value that has no field and is too long to show is not held: a photo costs nothing.
    current.Held = isKept(current.Kind) || current.Whole.size() <= ShownValueLimit;
    current.Value.clear();
    current.SoftBreak = current.Whole.ends_with('=');
    if (current.Held) holdMore(current, current.Whole);
  } else if (!at.Pending) {
    if (!current.LongLine && isKept(current.Kind) && current.Whole.size() > heldLimit(current.Kind)) {
      // Held as a value over several lines is, so that a loss shows the same of it.
      current.Value.clear();
      holdMore(current, current.Whole);
      current.Whole = current.Value;
    }
    takeProperty(reader, input, card, current, contact);
  }
  return false;
}

}  // namespace

bool readVCard(VCardReader& reader, InputLines& input, ReadContact& contact) {
  Unfolding at{&reader.Content, &reader.Next};
  // The card's BEGIN:VCARD, unless it came after the END of the card before it.
  std::int64_t begin = std::exchange(reader.JoinedBegin, 0);
  std::int64_t mark = 0;
  if (begin == 0) {
    std::string_view line;
    do {
      if (!nextFilledLine(input, line)) return false;
      line = withoutLineEnd(line);
      if (line.starts_with(ByteOrderMark)) {
        line.remove_prefix(ByteOrderMark.size());
        if (mark == 0) mark = input.Line;
      }
    } while (isBlankLine(line));
    if (!startContentLine(line, *at.Current)) {
      failInput(input, input.Line, "a line outside a card; expected BEGIN:VCARD");
    }
    if (at.Current->Kind != Property::Begin) {
      failInput(input, input.Line, "a card's line before BEGIN:VCARD; expected BEGIN:VCARD");
    }
    if (!isNamed(at.Current->Whole, "VCARD")) {
      failInput(input, input.Line, "a BEGIN of something other than a card; expected BEGIN:VCARD");
    }
    begin = input.Line;
  }
  clearContact(contact, begin);
  if (mark != 0) noteJoin(reader, mark, true, contact);
  CardState& card = reader.Card;
  startCard(card);
  while (true) {
    std::string_view line;
    if (!at.Begun.empty() && takePeekedLine(input, line)) {
      // The line that the look ahead found to begin a property, its head read already: it is
      // what the unfolding of it would find.
      at.Begun = {};
      at.Following->Line = input.Line;
    } else {
      if (!nextLineHeld(input)) holdTexts(input, card, contact);
      if (!nextLine(input, line)) {
        failInput(input, begin, "a card without END:VCARD; expected END:VCARD before the input ends");
      }
      if (!unfold(reader, input, withoutLineEnd(line), card.Version21, at)) continue;
    }
    if (beginProperty(reader, input, card, at, contact, begin)) break;
  }
  finishCard(reader, input, card, contact);
  return true;
}

std::string propertyNamesText(const ReadContact& contact) {
  std::string text;
  for (auto [kind, name] :
       {std::pair{Property::N, "N"}, std::pair{Property::FormattedName, "FN"}, std::pair{Property::Address, "ADR"},
        std::pair{Property::Phone, "TEL"}, std::pair{Property::Note, "NOTE"}, std::pair{Property::Uid, "UID"}}) {
    if ((contact.PropertyKinds & 1u << static_cast<unsigned>(kind)) == 0) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  for (std::size_t i = 0; i < contact.PropertyNameCount; ++i) {
    if (!text.empty()) text += ", ";
    text += contact.PropertyNames[i];
  }
  if (text.empty()) return "no property";
  if (contact.OtherProperties > 0) {
    text += " and " + std::to_string(contact.OtherProperties) +
            (contact.OtherProperties == 1 ? " property of another name" : " properties of other names");
  }
  return text;
}

void closeVCardReader(VCardReader& reader) {
  for (CharsetDecoder& kept : reader.Charsets) closeTextDecoder(kept.Decoder);
  reader.Charsets.clear();
}
