#include "json_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "byte_words.h"

namespace {

// A JSON line, read a part at a time where it is long.
struct JsonCursor {
  InputLines& Input;
  std::string_view Rest;
  // The line is given whole, not in parts: a view of it lasts until the next line is read.
  bool Whole = false;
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

// The bytes that stand for themselves in a string: all but the quote, the backslash and the
// control characters.
constexpr std::array<bool, 256> PlainInString = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 256; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return table;
}();

// The bytes at the start of a string's text that stand for themselves. The first mark of a word
// is exact, and where the processor tells its place (bytesBeforeMark) it is the end at once.
// Made part of the reading of each string, as readJsonString is of a line's: most strings are a
// word or two, whose search costs less than a call.
[[gnu::always_inline]] inline std::size_t plainJsonBytes(std::string_view text) {
  std::size_t i = 0;
  for (; i + WordBytes <= text.size(); i += WordBytes) {
    const std::uint64_t word = loadWord(text.data() + i);
    if (const std::uint64_t ends = bytesOf(word, '"') | bytesOf(word, '\\') | bytesBelow(word, 0x20); ends != 0) {
      i += bytesBeforeMark(ends);
      if constexpr (std::endian::native == std::endian::little) return i;
      break;
    }
  }
  while (i < text.size() && PlainInString[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

// The names of the fields, each with the closing quote of a key after it: a key is matched with
// its quote in one comparison.
struct QuotedName {
  std::array<char, 16> Bytes{};
  std::size_t Size = 0;
};
constexpr std::array<QuotedName, ReadFields> QuotedNames = [] {
  std::array<QuotedName, ReadFields> names{};
  for (std::size_t field = 0; field < ReadFields; ++field) {
    const std::string_view name = NewRecordFieldNames[field];
    for (std::size_t i = 0; i < name.size() && i + 1 < names[field].Bytes.size(); ++i) names[field].Bytes[i] = name[i];
    names[field].Bytes[std::min(name.size(), names[field].Bytes.size() - 1)] = '"';
    names[field].Size = name.size() + 1;
  }
  return names;
}();

// Whether the text begins with the field's name and the closing quote of a key: a word or two
// from each end where the name is short, as every name is, rather than a call of memcmp.
bool beginsWithQuotedName(std::string_view text, std::size_t field) {
  const QuotedName& name = QuotedNames[field];
  const std::size_t size = name.Size;
  if (text.size() < size) return false;
  const char* a = text.data();
  const char* b = name.Bytes.data();
  if (size > name.Bytes.size()) return text.starts_with(NewRecordFieldNames[field]) && text[size - 1] == '"';
  if (size >= WordBytes)
    return loadWord(a) == loadWord(b) && loadWord(a + size - WordBytes) == loadWord(b + size - WordBytes);
  if (size >= 4) {
    std::uint32_t x, y, u, v;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&u, a + size - 4, 4);
    std::memcpy(&v, b + size - 4, 4);
    return x == y && u == v;
  }
  return std::string_view(a, size) == std::string_view(b, size);
}

// The opening quote of a string, after any space; false where something else comes.
bool openJsonString(JsonCursor& cursor) {
  if (cursor.Rest.starts_with('"')) {  // most often, with no space before it
    cursor.Rest.remove_prefix(1);
    return true;
  }
  skipJsonSpace(cursor);
  if (cursor.Rest.empty() || cursor.Rest[0] != '"') return false;
  cursor.Rest.remove_prefix(1);
  return true;
}

// RFC 8259 strings, after the opening quote: the escapes, a pair of \u escapes for a character
// beyond the first plane, put together in the buffer, and the parts of a long line. Of a long
// string the first HeldValueLimit bytes are kept and the rest counted: the length of the whole
// string.
std::int64_t readHeldJsonString(JsonCursor& cursor, std::string& held, std::string_view& text) {
  held.clear();
  std::int64_t length = 0;
  auto keep = [&](std::string_view more) {
    length += static_cast<std::int64_t>(more.size());
    held.append(more.substr(0, HeldValueLimit - std::min(HeldValueLimit, held.size())));
  };
  while (true) {
    const std::size_t i = plainJsonBytes(cursor.Rest);
    keep(cursor.Rest.substr(0, i));
    cursor.Rest.remove_prefix(i);
    if (cursor.Rest.empty() && moreOfLine(cursor.Input, cursor.Rest)) continue;
    if (cursor.Rest.empty()) failJson(cursor, "the closing quote of a string");
    char c = cursor.Rest[0];
    cursor.Rest.remove_prefix(1);
    if (c == '"') {
      text = held;
      return length;
    }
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

// A string after its opening quote: a view of the line where it holds no escape and the line is
// given whole (most strings), else held in the buffer. The length of the whole string.
[[gnu::always_inline]] inline std::int64_t readJsonString(JsonCursor& cursor, std::string& held,
                                                          std::string_view& text) {
  const std::size_t plain = plainJsonBytes(cursor.Rest);
  if (cursor.Whole && plain < cursor.Rest.size() && cursor.Rest[plain] == '"') {
    text = cursor.Rest.substr(0, std::min(plain, HeldValueLimit));
    cursor.Rest.remove_prefix(plain + 1);
    return static_cast<std::int64_t>(plain);
  }
  return readHeldJsonString(cursor, held, text);
}

}  // namespace

bool readJson(JsonReader& reader, InputLines& input, ReadContact& contact) {
  std::string_view line;
  if (!nextFilledLine(input, line)) return false;
  clearContact(contact, input.Line);
  JsonCursor cursor{input, line, !input.GoesOn};
  expectJson(cursor, '{', "an object");
  skipJsonSpace(cursor);
  std::array<bool, ReadFields> seen{};
  std::string_view key;
  if (cursor.Rest.starts_with('}')) {
    cursor.Rest.remove_prefix(1);
  } else {
    for (std::size_t place = 0;; ++place) {
      if (!openJsonString(cursor)) failJson(cursor, "a key in quotes");
      // The name of a field holds nothing that a string escapes: followed by its closing quote,
      // it is the key whole.
      std::size_t field = place < ReadFields ? reader.FieldAt[place] : ReadFields;
      if (field < ReadFields && !seen[field] && beginsWithQuotedName(cursor.Rest, field)) {
        key = NewRecordFieldNames[field];
        cursor.Rest.remove_prefix(key.size() + 1);
        seen[field] = true;
      } else {
        readJsonString(cursor, reader.Key, key);
        field = knownField(input, input.Line, key, seen, "key");
        if (place < ReadFields) reader.FieldAt[place] = field;
      }
      // Most lines put no space around the colon: its byte and the quote after it are all there is.
      if (cursor.Rest.starts_with(":\"")) {
        cursor.Rest.remove_prefix(2);
      } else {
        expectJson(cursor, ':', "a colon after a key");
        // The words of a refusal are made only when one is met, not for every value.
        if (!openJsonString(cursor)) failJson(cursor, "a string as the value of '" + std::string(key) + "'");
      }
      std::string_view& text = contact.Text[field];
      const std::int64_t length = readJsonString(cursor, contact.Values[field], text);
      if (length > static_cast<std::int64_t>(text.size())) contact.Length[field] = length;
      contact.Given[field] = true;
      if (cursor.Rest.starts_with(",\"")) {
        cursor.Rest.remove_prefix(1);
        continue;
      }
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
