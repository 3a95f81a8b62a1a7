#include "record_formats.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>

#include "byte_words.h"
#include "contact_uid.h"
#include "exchange_failure.h"
#include "record_layout.h"
#include "text_decoder.h"

namespace {

constexpr std::size_t FlushSize = 64 * 1024;
constexpr std::size_t VCardLineOctets = 75;
constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";
constexpr char Digits[] = "0123456789abcdef";

void endLine(RecordWriter& writer) { writer.Pending += writer.LineFeeds ? "\n" : "\r\n"; }

// The writers put a record's output through one pointer into the writer's scratch buffer, which
// each record first makes big enough for the most its values can grow to.
char* put(char* out, std::string_view bytes) {
  // An empty value may have no bytes to point at, which memcpy must not be given.
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

char* putNumber(char* out, std::int64_t number) { return std::to_chars(out, out + 20, number).ptr; }

char* startScratch(RecordWriter& writer, std::size_t most) {
  if (writer.Scratch.size() < most) writer.Scratch.resize(most);
  return writer.Scratch.data();
}

void endScratch(RecordWriter& writer, const char* end) {
  writer.Pending.append(writer.Scratch.data(), static_cast<std::size_t>(end - writer.Scratch.data()));
}

char* putLineEnd(const RecordWriter& writer, char* out) {
  if (!writer.LineFeeds) *out++ = '\r';
  *out++ = '\n';
  return out;
}

constexpr bool isCsvSpecial(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled. At most
// twice the value's length and two quotes.
char* putCsvField(char* out, std::string_view value) {
  const std::size_t size = value.size();
  std::size_t i = copyPlainBytes(out, value);
  for (; i < size && !isCsvSpecial(value[i]); ++i) out[i] = value[i];
  if (i == size) return out + size;
  // Written again from the start, quoted.
  *out++ = '"';
  for (char c : value) {
    if (c == '"') *out++ = '"';
    *out++ = c;
  }
  *out++ = '"';
  return out;
}

// The bytes that a JSON string does not hold as they are: the controls, the quote and the
// backslash; and the bytes that may begin a control of more than one byte.
constexpr std::array<bool, 256> JsonSpecials = [] {
  std::array<bool, 256> specials{};
  for (std::size_t byte = 0; byte < 0x20; ++byte) specials[byte] = true;
  specials['"'] = specials['\\'] = specials[0x7F] = true;
  for (unsigned char lead : WideControlLeads) specials[lead] = true;
  return specials;
}();

// One byte of a JSON string, or the whole control of more than one byte that it begins, from
// value[i]; the index of the byte after it.
std::size_t putJsonByte(char*& out, std::string_view value, std::size_t i) {
  const char c = value[i];
  const auto byte = static_cast<unsigned char>(c);
  if (!JsonSpecials[byte]) {
    *out++ = c;
    return i + 1;
  }
  if (byte >= 0x80) {
    std::uint32_t wide = 0;
    std::size_t wideLength = wideControlAt(value.substr(i), wide);
    if (wideLength == 0) {  // a character like any other
      *out++ = c;
      return i + 1;
    }
    *out++ = '\\';
    *out++ = 'u';
    for (int shift = 12; shift >= 0; shift -= 4) *out++ = Digits[(wide >> shift) & 0xF];
    return i + wideLength;
  }
  *out++ = '\\';
  switch (c) {
    case '"':
    case '\\':
      *out++ = c;
      break;
    case '\n':
      *out++ = 'n';
      break;
    case '\r':
      *out++ = 'r';
      break;
    case '\t':
      *out++ = 't';
      break;
    case '\b':
      *out++ = 'b';
      break;
    case '\f':
      *out++ = 'f';
      break;
    default:
      out = put(out, "u00");
      *out++ = Digits[byte >> 4];
      *out++ = Digits[byte & 0xF];
  }
  return i + 1;
}

}  // namespace

// Folds the content line from start to out so that no line passes 75 octets and no UTF-8
// character is split, the continuation lines beginning with a blank, and ends it. Few lines are
// long enough to fold; a fold adds three octets to every 74.
char* endVCardLine(char* start, char* out) {
  if (static_cast<std::size_t>(out - start) > VCardLineOctets) {
    const std::string whole(start, out);
    std::string_view rest = whole;
    out = start;
    std::size_t room = VCardLineOctets;
    while (rest.size() > room) {
      std::size_t cut = room;
      while (cut > 0 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;
      // Bytes that are no UTF-8, a line of continuation bytes, are cut where the line is full.
      if (cut == 0) cut = room;
      out = put(out, rest.substr(0, cut));
      out = put(out, "\r\n ");
      rest.remove_prefix(cut);
      room = VCardLineOctets - 1;
    }
    out = put(out, rest);
  }
  return put(out, "\r\n");
}

namespace {

// The bytes that vCard text does not hold as they are: the controls but the tab, and the
// backslash, comma and semicolon; and the bytes that may begin a control of more than one byte.
constexpr std::array<bool, 256> VCardSpecials = [] {
  std::array<bool, 256> specials{};
  for (std::size_t byte = 0; byte < 0x20; ++byte) specials[byte] = byte != '\t';
  for (char c : {'\x7F', '\\', ',', ';'}) specials[static_cast<unsigned char>(c)] = true;
  for (unsigned char lead : WideControlLeads) specials[lead] = true;
  return specials;
}();

// One byte of vCard text, or the line break or control of more than one byte that it begins,
// from value[i]; the index of the byte after it.
std::size_t putVCardByte(char*& out, std::string_view value, std::size_t i) {
  const char c = value[i];
  const auto byte = static_cast<unsigned char>(c);
  if (!VCardSpecials[byte]) {
    *out++ = c;
    return i + 1;
  }
  if (byte >= 0x80) {
    std::uint32_t wide = 0;
    std::size_t wideLength = wideControlAt(value.substr(i), wide);
    if (wideLength == 0) {  // a character like any other
      *out++ = c;
      return i + 1;
    }
    out = put(out, ReplacementCharacter);
    return i + wideLength;
  }
  if (c == '\\' || c == ',' || c == ';') {
    *out++ = '\\';
    *out++ = c;
  } else if (c == '\n' || c == '\r') {
    if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
    *out++ = '\\';
    *out++ = 'n';
  } else {
    out = put(out, ReplacementCharacter);
  }
  return i + 1;
}

// A value in the form's text: runs of bytes that are plain in the form copied whole, and the
// bytes of each word that stopped a copy written one by one by the form's own escapes.
template <PlainIn Form>
char* putEscapedText(char* out, std::string_view value) {
  const std::size_t size = value.size();
  std::size_t i = 0;
  while (i < size) {
    const std::size_t plain = copyPlainBytes<Form>(out, value.substr(i));
    out += plain;
    i += plain;
    const std::size_t stop = std::min(size, i + WordBytes);
    while (i < stop) {
      if constexpr (Form == PlainIn::Json) {
        i = putJsonByte(out, value, i);
      } else {
        i = putVCardByte(out, value, i);
      }
    }
  }
  return out;
}

// RFC 8259: quotes, backslashes and control characters are escaped, DEL, C1 and the
// bidirectional controls too, so that a JSON file shown on a terminal cannot drive it; runs of
// plain bytes are copied whole. At most six times the value's length and two quotes.
char* putJsonString(char* out, std::string_view value) {
  *out++ = '"';
  out = putEscapedText<PlainIn::Json>(out, value);
  *out++ = '"';
  return out;
}

}  // namespace

// RFC 6350 text: backslash, comma and semicolon escaped, a line break (CR LF, LF or a lone CR)
// as "\n". A vCard cannot hold other control characters, C1 and the bidirectional ones
// among them; they become U+FFFD. Runs of plain bytes are copied whole. At most three
// times the value's length.
char* putVCardText(char* out, std::string_view value) { return putEscapedText<PlainIn::VCard>(out, value); }

namespace {

// The components of a structured value, such as a name or an address, one after the other,
// each ended with a semicolon.
char* putVCardComponents(char* out, std::initializer_list<std::string_view> components) {
  for (std::string_view component : components) {
    out = putVCardText(out, component);
    *out++ = ';';
  }
  return out;
}

char* putVCardTextLine(char* out, std::string_view name, std::string_view value) {
  char* line = out;
  out = put(out, name);
  out = putVCardText(out, value);
  return endVCardLine(line, out);
}

// The contact fields' values of a record, through the writer's table of where each one is.
std::array<std::string_view, ContactFieldNames.size()> contactValues(const RecordWriter& writer,
                                                                     std::span<const ShownField> fields) {
  std::array<std::string_view, ContactFieldNames.size()> values;
  for (std::size_t c = 0; c < ContactFieldNames.size(); ++c) {
    if (writer.ContactIndex[c] < fields.size()) values[c] = fields[writer.ContactIndex[c]].Value;
  }
  return values;
}

// Whether a value is the padding of its field alone, as --raw keeps it: zero bytes, and blanks
// where the encoding's padding reads as blanks.
bool isPaddingText(const RecordWriter& writer, std::string_view value) {
  return writer.BlankIsText ? value.find_first_not_of('\0') == std::string_view::npos : isAllPadding(value);
}

bool isAllBlanks(std::string_view value) {
  return value.empty() || (value[0] == ' ' && value.find_first_not_of(' ') == std::string_view::npos);
}

void showText(RecordWriter& writer, std::int64_t number, std::span<const ShownField> fields) {
  std::size_t most = 32;
  for (std::size_t i = 0; i < fields.size(); ++i) most += writer.TextLabels.at(i).size() + fields[i].Value.size() + 1;
  char* out = startScratch(writer, most);
  if (writer.Shown > 0) *out++ = '\n';
  out = put(out, "Record ");
  out = putNumber(out, number);
  *out++ = '\n';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (isAllBlanks(fields[i].Value)) continue;
    out = put(out, writer.TextLabels[i]);
    out = put(out, fields[i].Value);
    *out++ = '\n';
  }
  endScratch(writer, out);
}

void showCsv(RecordWriter& writer, std::span<const ShownField> fields) {
  std::size_t most = 2;
  for (const ShownField& field : fields) most += field.Value.size() * 2 + 3;
  char* out = startScratch(writer, most);
  for (const ShownField& field : fields) {
    if (&field != &fields.front()) *out++ = ',';
    out = putCsvField(out, field.Value);
  }
  out = putLineEnd(writer, out);
  endScratch(writer, out);
}

void showJson(RecordWriter& writer, std::span<const ShownField> fields) {
  std::size_t most = 3 + writer.JsonKeysLength;
  for (const ShownField& field : fields) most += field.Value.size() * 6 + 2;
  char* out = startScratch(writer, most);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out = put(out, writer.JsonKeys.at(i));
    out = putJsonString(out, fields[i].Value);
  }
  out = put(out, fields.empty() ? "{}\n" : "}\n");
  endScratch(writer, out);
}

void showVCard(RecordWriter& writer, const ShownRecord& record) {
  // A record of padding alone is no contact; an address book would get a junk card.
  if (record.Blank) return;
  const auto [last, first, middle, street, town, state, zip, phone, notes] = contactValues(writer, record.Fields);
  // Every value at most three times as long and a fold of three octets for every 74, with room to
  // spare; the names are written twice.
  std::size_t most = 256 + record.Uid.size() * 2;
  for (const ShownField& field : record.Fields) most += field.Value.size() * 8;
  for (std::string_view name : {last, first, middle}) most += name.size() * 8;
  for (const OtherProperty& other : writer.OtherProperties) most += other.Name.size() * 2 + 8;
  char* out = startScratch(writer, most);

  out = put(out, "BEGIN:VCARD\r\nVERSION:4.0\r\n");
  char* line = out;
  out = put(out, "UID:");
  out = put(out, record.Uid);
  out = endVCardLine(line, out);
  // The formatted name, as a person is addressed; a card without any name is known by its number.
  line = out;
  out = put(out, "FN:");
  bool named = false;
  for (std::string_view part : {first, middle, last}) {
    if (part.empty()) continue;
    if (named) *out++ = ' ';
    out = putVCardText(out, part);
    named = true;
  }
  if (!named) out = putNumber(put(out, "Record "), record.Number);
  out = endVCardLine(line, out);

  // N: family, given and additional names, then empty prefixes and suffixes.
  line = out;
  out = put(out, "N:");
  out = putVCardComponents(out, {last, first, middle});
  *out++ = ';';
  out = endVCardLine(line, out);
  // ADR: an empty post office box and extended address, then street, town, state and zip, and an
  // empty country.
  if (!street.empty() || !town.empty() || !state.empty() || !zip.empty()) {
    line = out;
    out = put(out, "ADR:;;");
    out = putVCardComponents(out, {street, town, state, zip});
    out = endVCardLine(line, out);
  }
  if (!phone.empty()) out = putVCardTextLine(out, "TEL:", phone);
  if (!notes.empty()) out = putVCardTextLine(out, "NOTE:", notes);
  // Every other field that is not blank in a property of its own, so that a card holds every
  // byte of the record that a card can hold.
  for (const OtherProperty& other : writer.OtherProperties) {
    std::string_view value = record.Fields[other.Index].Value;
    if (!isPaddingText(writer, value)) out = putVCardTextLine(out, other.Name, value);
  }
  out = put(out, "END:VCARD\r\n");
  endScratch(writer, out);
}

}  // namespace

RecordWriter newRecordWriter(Format output, bool lineFeeds) {
  RecordWriter writer;
  writer.Output = output;
  writer.LineFeeds = lineFeeds;
  writer.Pending.reserve(FlushSize * 2);
  return writer;
}

void startRecords(RecordWriter& writer, std::span<const std::string_view> fieldNames) {
  writer.JsonKeys.clear();
  writer.JsonKeysLength = 0;
  for (std::string_view name : fieldNames) {
    std::string key(name.size() * 6 + 4, '\0');
    char* out = key.data();
    *out++ = writer.JsonKeys.empty() ? '{' : ',';
    out = putJsonString(out, name);
    *out++ = ':';
    key.resize(static_cast<std::size_t>(out - key.data()));
    writer.JsonKeys.push_back(key);
    writer.JsonKeysLength += key.size();
  }
  writer.TextLabels.clear();
  for (std::string_view name : fieldNames) writer.TextLabels.push_back("  " + std::string(name) + ": ");
  writer.ContactIndex = contactIndexes(fieldNames);
  writer.OtherProperties.clear();
  for (std::size_t i = 0; i < fieldNames.size(); ++i) {
    if (std::find(writer.ContactIndex.begin(), writer.ContactIndex.end(), i) != writer.ContactIndex.end()) continue;
    std::string name = "X-MARMOT-";
    for (char c : fieldNames[i]) name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    writer.OtherProperties.push_back({i, name + ':'});
  }
  if (writer.Output != Format::Csv) return;
  for (std::size_t i = 0; i < fieldNames.size(); ++i) {
    if (i > 0) writer.Pending += ',';
    writer.Pending += fieldNames[i];
  }
  endLine(writer);
}

void showRecord(RecordWriter& writer, const ShownRecord& record) {
  switch (writer.Output) {
    case Format::Text:
      showText(writer, record.Number, record.Fields);
      break;
    case Format::Csv:
      showCsv(writer, record.Fields);
      break;
    case Format::Json:
      showJson(writer, record.Fields);
      break;
    case Format::VCard:
      showVCard(writer, record);
      break;
  }
  ++writer.Shown;
  if (writer.Pending.size() >= FlushSize) flushRecords(writer);
}

void flushRecords(RecordWriter& writer) {
  writeOutput(writer.Pending);
  writer.Pending.clear();
}
