#include "record_formats.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "contact_uid.h"
#include "record_layout.h"
#include "show_failure.h"
#include "text_decoder.h"

namespace {

constexpr std::size_t FlushSize = 64 * 1024;
constexpr std::size_t VCardLineOctets = 75;
constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

void endLine(RecordWriter& writer) { writer.Pending += writer.LineFeeds ? "\n" : "\r\n"; }

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
void appendCsvField(std::string& out, std::string_view value) {
  bool quoted = false;
  for (std::size_t i = 0; i < value.size() && !quoted; ++i) {
    char c = value[i];
    quoted = c == ',' || c == '"' || c == '\r' || c == '\n';
  }
  if (!quoted) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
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

// RFC 8259: quotes, backslashes and control characters are escaped, DEL, C1 and the
// bidirectional controls too, so that a JSON file shown on a terminal cannot drive it; the runs
// between them are copied whole.
void appendJsonString(std::string& out, std::string_view value) {
  constexpr char Digits[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    auto byte = static_cast<unsigned char>(c);
    if (!JsonSpecials[byte]) continue;
    std::uint32_t wide = 0;
    std::size_t wideLength = byte >= 0x80 ? wideControlAt(value.substr(i), wide) : 0;
    if (byte >= 0x80 && wideLength == 0) continue;  // a character like any other
    out.append(value.data() + run, i - run);
    if (wideLength > 0) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += Digits[(wide >> shift) & 0xF];
      i += wideLength - 1;
      run = i + 1;
      continue;
    }
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += Digits[byte >> 4];
        out += Digits[byte & 0xF];
    }
  }
  out.append(value.data() + run, value.size() - run);
  out += '"';
}

// A vCard content line, written whole and folded at its end; few lines are long enough to fold.
struct VCardLine {
  std::string& Out;
  std::size_t Start;  // where the line begins in Out
};

VCardLine startVCardLine(std::string& out, std::string_view name) {
  VCardLine line{out, out.size()};
  out += name;
  return line;
}

// Folds the line so that no line passes 75 octets and no UTF-8 character is split, the
// continuation lines beginning with a blank, and ends it.
void endVCardLine(const VCardLine& line) {
  std::string& out = line.Out;
  if (out.size() - line.Start > VCardLineOctets) {
    const std::string whole = out.substr(line.Start);
    out.resize(line.Start);
    std::string_view rest = whole;
    std::size_t room = VCardLineOctets;
    while (rest.size() > room) {
      std::size_t cut = room;
      while (cut > 0 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;
      out += rest.substr(0, cut);
      out += "\r\n ";
      rest.remove_prefix(cut);
      room = VCardLineOctets - 1;
    }
    out += rest;
  }
  out += "\r\n";
}

// The bytes that vCard text does not hold as they are: the controls but the tab, and the
// backslash, comma and semicolon; and the bytes that may begin a control of more than one byte.
constexpr std::array<bool, 256> VCardSpecials = [] {
  std::array<bool, 256> specials{};
  for (std::size_t byte = 0; byte < 0x20; ++byte) specials[byte] = byte != '\t';
  for (char c : {'\x7F', '\\', ',', ';'}) specials[static_cast<unsigned char>(c)] = true;
  for (unsigned char lead : WideControlLeads) specials[lead] = true;
  return specials;
}();

// RFC 6350 text: backslash, comma and semicolon escaped, a line break (CR LF, LF or a lone CR)
// as "\n". A vCard cannot hold other control characters, C1 and the bidirectional ones
// among them; they become U+FFFD. The runs between them are appended whole.
void appendVCardText(std::string& out, std::string_view value) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    auto byte = static_cast<unsigned char>(c);
    if (!VCardSpecials[byte]) continue;
    if (byte >= 0x80) {
      std::uint32_t wide = 0;
      std::size_t wideLength = wideControlAt(value.substr(i), wide);
      if (wideLength == 0) continue;  // a character like any other
      out.append(value.data() + run, i - run);
      out += ReplacementCharacter;
      i += wideLength - 1;
      run = i + 1;
      continue;
    }
    out.append(value.data() + run, i - run);
    if (c == '\\' || c == ',' || c == ';') {
      out += '\\';
      out += c;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
      out += "\\n";
    } else {
      out += ReplacementCharacter;
    }
    run = i + 1;
  }
  out.append(value.data() + run, value.size() - run);
}

// The components of a structured value, such as a name or an address, one after the other,
// each ended with a semicolon.
void appendVCardComponents(std::string& out, std::initializer_list<std::string_view> components) {
  for (std::string_view component : components) {
    appendVCardText(out, component);
    out += ';';
  }
}

void appendVCardTextLine(std::string& out, std::string_view name, std::string_view value) {
  VCardLine line = startVCardLine(out, name);
  appendVCardText(out, value);
  endVCardLine(line);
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

void showText(RecordWriter& writer, std::int64_t number, std::span<const ShownField> fields) {
  std::string& out = writer.Pending;
  if (writer.Shown > 0) out += '\n';
  out += "Record ";
  out += std::to_string(number);
  out += '\n';
  for (const ShownField& field : fields) {
    if (field.Value.find_first_not_of(' ') == std::string_view::npos) continue;
    out += "  ";
    out += field.Name;
    out += ": ";
    out += field.Value;
    out += '\n';
  }
}

void showVCard(RecordWriter& writer, const ShownRecord& record) {
  // A record of padding alone is no contact; an address book would get a junk card.
  if (record.Blank) return;
  std::string& out = writer.Pending;
  const auto [last, first, middle, street, town, state, zip, phone, notes] = contactValues(writer, record.Fields);

  out += "BEGIN:VCARD\r\nVERSION:4.0\r\n";
  VCardLine uid = startVCardLine(out, "UID:");
  out += record.Uid;
  endVCardLine(uid);
  // The formatted name, as a person is addressed; a card without any name is known by its number.
  VCardLine formatted = startVCardLine(out, "FN:");
  bool named = false;
  for (std::string_view part : {first, middle, last}) {
    if (part.empty()) continue;
    if (named) out += ' ';
    appendVCardText(out, part);
    named = true;
  }
  if (!named) out += "Record " + std::to_string(record.Number);
  endVCardLine(formatted);

  // N: family, given and additional names, then empty prefixes and suffixes.
  VCardLine name = startVCardLine(out, "N:");
  appendVCardComponents(out, {last, first, middle});
  out += ';';
  endVCardLine(name);
  // ADR: an empty post office box and extended address, then street, town, state and zip, and an
  // empty country.
  if (!street.empty() || !town.empty() || !state.empty() || !zip.empty()) {
    VCardLine address = startVCardLine(out, "ADR:;;");
    appendVCardComponents(out, {street, town, state, zip});
    endVCardLine(address);
  }
  if (!phone.empty()) appendVCardTextLine(out, "TEL:", phone);
  if (!notes.empty()) appendVCardTextLine(out, "NOTE:", notes);
  // Every other field that is not blank in a property of its own, so that a card holds every
  // byte of the record that a card can hold.
  for (const OtherProperty& other : writer.OtherProperties) {
    std::string_view value = record.Fields[other.Index].Value;
    if (!isAllPadding(value)) {
      appendVCardTextLine(out, other.Name, value);
    }
  }
  out += "END:VCARD\r\n";
}

}  // namespace

RecordWriter newRecordWriter(const ShowOptions& options) {
  RecordWriter writer;
  writer.Output = options.Output;
  writer.LineFeeds = options.LineFeeds;
  writer.Pending.reserve(FlushSize * 2);
  return writer;
}

void startRecords(RecordWriter& writer, std::span<const std::string_view> fieldNames) {
  writer.JsonKeys.clear();
  for (std::string_view name : fieldNames) {
    std::string key = writer.JsonKeys.empty() ? "{" : ",";
    appendJsonString(key, name);
    writer.JsonKeys.push_back(key + ':');
  }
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
  std::string& out = writer.Pending;
  std::span<const ShownField> fields = record.Fields;
  switch (writer.Output) {
    case Format::Text:
      showText(writer, record.Number, fields);
      break;
    case Format::Csv:
      for (const ShownField& field : fields) {
        if (&field != &fields.front()) out += ',';
        appendCsvField(out, field.Value);
      }
      endLine(writer);
      break;
    case Format::Json:
      for (std::size_t i = 0; i < fields.size(); ++i) {
        out += writer.JsonKeys.at(i);
        appendJsonString(out, fields[i].Value);
      }
      out += fields.empty() ? "{}\n" : "}\n";
      break;
    case Format::VCard:
      showVCard(writer, record);
      break;
  }
  ++writer.Shown;
  if (out.size() >= FlushSize) flushRecords(writer);
}

void flushRecords(RecordWriter& writer) {
  writeOutput(writer.Pending);
  writer.Pending.clear();
}
