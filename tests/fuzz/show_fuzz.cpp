// Any record bytes in any of a few encodings, either layout: every field decodes to valid UTF-8 in
// both forms, the text form holds no control as it is and reads back to the kept form, and every
// writer's output is valid UTF-8 (vCard lines no longer than 75 octets, JSON lines without a raw
// control).
//
// The input: one byte picks the encoding, one the layout and the options, the rest are records.
// The record's bytes also go through the UTF-8 check and the escapes on their own, as iconv's
// converters may never hand them some of what is no scalar value.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contact_uid.h"
#include "escaped_controls.h"
#include "record_formats.h"
#include "record_layout.h"
#include "show_options.h"
#include "text_decoder.h"

namespace {

const char* const Encodings[] = {"CP437", "ISO-8859-1", "IBM037", "CP1252",   "KOI8-R",
                                 "UTF-8", "UTF-7",      "UTF-16", "SHIFT_JIS"};
constexpr std::size_t EncodingCount = sizeof Encodings / sizeof Encodings[0];
constexpr std::size_t MostRecords = 4;

void check(bool holds) {
  if (!holds) std::abort();
}

// The code points of valid UTF-8 text (RFC 3629: the shortest form, no surrogate, nothing above
// U+10FFFF), or nothing.
std::optional<std::vector<char32_t>> codePoints(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t at = 0; at < text.size();) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    unsigned char lead = byte(0);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return std::nullopt;
    char32_t point = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
      if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
      point = point << 6 | (byte(i) & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return std::nullopt;
    points.push_back(point);
    at += length;
  }
  return points;
}

std::vector<char32_t> validText(std::string_view text) {
  std::optional<std::vector<char32_t>> points = codePoints(text);
  check(points.has_value());
  return *points;
}

void appendUtf8(char32_t point, std::string& out) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | point >> 6);
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | point >> 12);
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// The text form with its escapes read back; each escape must be one of the text form's.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '\\') {
      out += text[at++];
      continue;
    }
    check(at + 1 < text.size());
    char kind = text[at + 1];
    if (kind == '\\') {
      out += '\\';
      at += 2;
      continue;
    }
    check(kind == 'x' || kind == 'u');
    std::size_t count = kind == 'x' ? 2 : 4;
    check(at + 2 + count <= text.size());
    char32_t point = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text[at + 2 + i];
      check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
      point = point << 4 | static_cast<char32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    check(mustBeEscaped(point) && (kind == 'x') == (point < 0x80));
    appendUtf8(point, out);
    at += 2 + count;
  }
  return out;
}

// The field without its trailing blanks and zero bytes, by the plain definition.
std::string_view plainWithoutPadding(std::string_view bytes) {
  return bytes.substr(0, bytes.find_last_not_of(std::string_view(" \0", 2)) + 1);
}

RecordWriter writerFor(Format format, bool lineFeeds) {
  ShowOptions options;
  options.Output = format;
  options.LineFeeds = lineFeeds;
  return newRecordWriter(options.Output, options.LineFeeds);
}

void checkVCard(std::string_view card) {
  validText(card);
  for (std::size_t at = 0; at < card.size();) {
    std::size_t end = card.find("\r\n", at);
    check(end != std::string_view::npos && end - at <= 75);
    for (char32_t point : validText(card.substr(at, end - at))) check(point >= 0x20 || point == '\t');
    at = end + 2;
  }
}

void checkJson(std::string_view lines) {
  std::vector<char32_t> points = validText(lines);
  check(!points.empty() && points.back() == '\n');
  points.pop_back();
  for (char32_t point : points) check(point >= 0x20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // One decoder for each encoding, made once: a decoder leaves no state behind a call.
  static std::vector<TextDecoder>* decoders = [] {
    auto* made = new std::vector<TextDecoder>;
    for (const char* encoding : Encodings) made->push_back(std::move(newTextDecoder(encoding).value()));
    return made;
  }();
  TextDecoder& decoder = (*decoders)[data[0] % EncodingCount];
  const bool newLayout = data[1] & 1, raw = data[1] & 2, lineFeeds = data[1] & 4;
  const std::span<const std::int16_t> widths =
      newLayout ? std::span<const std::int16_t>(NewRecordWidths) : std::span<const std::int16_t>(OldRecordWidths);
  const std::span<const std::string_view> names = newLayout ? std::span<const std::string_view>(NewRecordFieldNames)
                                                            : std::span<const std::string_view>(OldRecordFieldNames);
  const std::size_t length = static_cast<std::size_t>(newLayout ? NewRecordLength : OldRecordLength);
  std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  RecordWriter writers[] = {writerFor(Format::Text, lineFeeds), writerFor(Format::Csv, lineFeeds),
                            writerFor(Format::Json, lineFeeds), writerFor(Format::VCard, lineFeeds)};
  for (RecordWriter& writer : writers) {
    startRecords(writer, names);
    validText(writer.Pending);
    writer.Pending.clear();
  }
  std::vector<ShownField> kept, escaped;
  std::vector<std::string> keptText(names.size()), escapedText(names.size()), keptStorage(names.size()),
      escapedStorage(names.size());
  std::vector<ContactField> contact;
  for (std::string_view name : names) {
    kept.push_back({name, {}});
    escaped.push_back({name, {}});
    contact.push_back({name, {}});
  }
  for (std::int64_t number = 1; !bytes.empty() && number <= static_cast<std::int64_t>(MostRecords); ++number) {
    // A part record is read with zero bytes for the rest, as a conversion reads it.
    std::string record(bytes.substr(0, length));
    bytes.remove_prefix(record.size());
    record.resize(length, '\0');
    // The record's bytes as text that claims to be UTF-8, checked and escaped on their own.
    std::string checked, checkedEscaped;
    appendValidUtf8(record, checked);
    appendEscapedControls(checked, checkedEscaped);
    validText(checked);
    for (char32_t point : validText(checkedEscaped)) check(!mustBeEscaped(point));
    check(unescaped(checkedEscaped) == checked);
    bool blank = record.find_first_not_of(std::string_view(" \0", 2)) == std::string::npos;
    check(isAllPadding(record) == blank);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      auto width = static_cast<std::size_t>(widths[i]);
      std::string_view field = std::string_view(record).substr(offset, width);
      offset += width;
      contact[i].Bytes = withoutPadding(field);
      check(contact[i].Bytes == plainWithoutPadding(field));
      std::string_view shown = raw ? field : contact[i].Bytes;
      keptText[i].clear();
      escapedText[i].clear();
      decodeText(decoder, shown, Controls::Keep, keptText[i]);
      decodeText(decoder, shown, Controls::Escape, escapedText[i]);
      // The text without a copy is the same text.
      kept[i].Value = decodedText(decoder, shown, Controls::Keep, keptStorage[i]);
      escaped[i].Value = decodedText(decoder, shown, Controls::Escape, escapedStorage[i]);
      check(kept[i].Value == keptText[i] && escaped[i].Value == escapedText[i]);
      validText(kept[i].Value);
      for (char32_t point : validText(escaped[i].Value)) check(!mustBeEscaped(point));
      check(unescaped(escaped[i].Value) == kept[i].Value);
    }
    std::string uid = contactUid(contact, number - 1);
    check(uid.size() == 45 && uid.starts_with("urn:uuid:") && uid[23] == '5');
    for (RecordWriter& writer : writers) {
      // The text form gets the escaped fields, as marmot-show gives them; the others the kept.
      showRecord(writer, ShownRecord{number, writer.Output == Format::Text ? escaped : kept, blank, uid});
      switch (writer.Output) {
        case Format::Text:
          for (char32_t point : validText(writer.Pending)) check(point == '\n' || !mustBeEscaped(point));
          break;
        case Format::Csv:
          validText(writer.Pending);
          break;
        case Format::Json:
          checkJson(writer.Pending);
          break;
        case Format::VCard:
          check(blank == writer.Pending.empty());
          checkVCard(writer.Pending);
          break;
      }
      // Each record's output is checked and dropped: nothing reaches the standard output.
      writer.Pending.clear();
    }
  }
  return 0;
}
