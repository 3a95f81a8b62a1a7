#include "record_formats.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "show_failure.h"

namespace {

constexpr std::size_t FlushSize = 64 * 1024;
constexpr std::size_t VCardLineOctets = 75;
constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

void endLine(RecordWriter& writer) { writer.Pending += writer.LineFeeds ? "\n" : "\r\n"; }

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
void appendCsvField(std::string& out, std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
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

// RFC 8259: quotes, backslashes and control characters are escaped.
void appendJsonString(std::string& out, std::string_view value) {
  constexpr char Digits[] = "0123456789abcdef";
  out += '"';
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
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
        if (byte < 0x20) {
          out += "\\u00";
          out += Digits[byte >> 4];
          out += Digits[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// RFC 6350 text: backslash, comma and semicolon escaped, a line break (CR LF, LF or a lone CR)
// as "\n". A vCard cannot hold other control characters; they become U+FFFD.
std::string vCardText(std::string_view value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == ',' || c == ';') {
      text += '\\';
      text += c;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
      text += "\\n";
    } else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      text += ReplacementCharacter;
    } else {
      text += c;
    }
  }
  return text;
}

// A content line, folded so that no line passes 75 octets and no UTF-8 character is split; the
// continuation lines begin with a blank.
void appendVCardLine(std::string& out, std::string_view line) {
  std::size_t room = VCardLineOctets;
  while (line.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out += line.substr(0, cut);
    out += "\r\n ";
    line.remove_prefix(cut);
    room = VCardLineOctets - 1;
  }
  out += line;
  out += "\r\n";
}

std::string_view valueOf(std::span<const ShownField> fields, std::string_view name) {
  for (const ShownField& field : fields) {
    if (field.Name == name) return field.Value;
  }
  return {};
}

void showText(RecordWriter& writer, std::int64_t number, std::span<const ShownField> fields) {
  std::string& out = writer.Pending;
  if (writer.Shown > 0) out += '\n';
  out += "Record ";
  out += std::to_string(number);
  out += '\n';
  for (const ShownField& field : fields) {
    if (field.Value.find_first_not_of(' ') == std::string::npos) continue;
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
  std::int64_t number = record.Number;
  std::span<const ShownField> fields = record.Fields;
  std::string last = vCardText(valueOf(fields, "last_name")), first = vCardText(valueOf(fields, "first_name")),
              middle = vCardText(valueOf(fields, "middle_initial"));
  std::string street = vCardText(valueOf(fields, "street")), town = vCardText(valueOf(fields, "town")),
              state = vCardText(valueOf(fields, "state")), zip = vCardText(valueOf(fields, "zip"));
  std::string phone = vCardText(valueOf(fields, "phone")), notes = vCardText(valueOf(fields, "notes"));
  // The formatted name, as a person is addressed; a card without any name is known by its number.
  std::string formatted;
  for (const std::string* part : {&first, &middle, &last}) {
    if (part->empty()) continue;
    if (!formatted.empty()) formatted += ' ';
    formatted += *part;
  }
  if (formatted.empty()) formatted = "Record " + std::to_string(number);

  appendVCardLine(out, "BEGIN:VCARD");
  appendVCardLine(out, "VERSION:4.0");
  appendVCardLine(out, "UID:" + std::string(record.Uid));
  appendVCardLine(out, "FN:" + formatted);
  appendVCardLine(out, "N:" + last + ";" + first + ";" + middle + ";;");
  if (!(street + town + state + zip).empty()) {
    appendVCardLine(out, "ADR:;;" + street + ";" + town + ";" + state + ";" + zip + ";");
  }
  if (!phone.empty()) appendVCardLine(out, "TEL:" + phone);
  if (!notes.empty()) appendVCardLine(out, "NOTE:" + notes);
  appendVCardLine(out, "END:VCARD");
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
      out += '{';
      for (const ShownField& field : fields) {
        if (&field != &fields.front()) out += ',';
        appendJsonString(out, field.Name);
        out += ':';
        appendJsonString(out, field.Value);
      }
      out += "}\n";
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
