/*
 * Turns one contact as read into the bytes of a fixed-length record, and puts each thing lost on
 * the way into words and counts. A shape from recordShapeOf drives it: makeRecord walks the
 * record's fields in order, copies plain ASCII that fits, and sends other values through putField
 * to the encoder. After the fields come the values that the layout has no place for and those the
 * reader dropped. The counts and the told lines add up from call to call, while the record holds
 * one contact. contactSubject uses the same shape and encoder, so the names it shows end where the
 * record's fields end.
 */
#include "contact_record.h"

#include "record_layout.h"
#include "vcard_reader.h"

namespace {

// A value as a loss shows it: of a value longer than the reader holds, its start and its length.
std::string shownValue(const ReadContact& contact, std::size_t field) {
  std::string shown = quoted(contact.Text[field]);
  // Length is 0 for a value held whole; otherwise it is the full length in bytes, of which Text
  // has only the start.
  if (contact.Length[field] > 0)
    shown += " (the start of a value of " + plural(contact.Length[field], "byte", "bytes") +
             (contact.LengthInBase64[field] ? " in base64)" : ")");
  return shown;
}

// The words of a value that was cut or had characters written as '?', apart from the making of
// a record, which most values pass without either.
[[gnu::noinline]] void tellEncodingLosses(const RecordShape& shape, const TextEncoder& encoder,
                                          const ReadContact& contact, std::size_t index, const EncodedField& encoded,
                                          RecordLosses& losses, std::vector<std::string>& told) {
  const std::string_view text = contact.Text[shape.FieldOf[index]];
  if (encoded.Replaced > 0) {
    losses.Replaced += encoded.Replaced;
    std::uint32_t codePoint = 0;
    // It is a character only if decoding takes up all of its bytes; anything else is told as bytes
    // and not quoted here.
    bool character = utf8CharacterAt(encoded.FirstReplaced, codePoint) == encoded.FirstReplaced.size();
    std::string lacking =
        character ? encoder.Name + " has no " + quoted(encoded.FirstReplaced) : "bytes that are no UTF-8";
    // The first one is already named, so 3 replaced gives "(and 2 more characters)".
    if (encoded.Replaced > 1)
      lacking += " (and " + plural(encoded.Replaced - 1, "more character", "more characters") + ")";
    told.push_back(std::string(shape.Names[index]) + " " + shownValue(contact, shape.FieldOf[index]) + ": " + lacking +
                   ", written as '?'");
  }
  // Not an else: a value can have characters replaced and be cut as well, and then gets two lines.
  // KeptText counts bytes of the text as read, not of the encoded field.
  if (encoded.Cut) {
    ++losses.Cut;
    told.push_back(std::string(shape.Names[index]) + " " + shownValue(contact, shape.FieldOf[index]) + " cut to " +
                   quoted(std::string_view(text).substr(0, encoded.KeptText)));
  }
}

// The field must have the whole width of Widths[index] at its address, already filled with blanks
// by the caller.
void putField(const RecordShape& shape, TextEncoder& encoder, const ReadContact& contact, std::size_t index,
              char* field, RecordLosses& losses, std::vector<std::string>& told) {
  const std::string_view text = contact.Text[shape.FieldOf[index]];
  const auto width = static_cast<std::size_t>(shape.Widths[index]);
  const EncodedField encoded = encodeField(encoder, text, field, width);
  if (encoded.Replaced > 0 || encoded.Cut) tellEncodingLosses(shape, encoder, contact, index, encoded, losses, told);
}

}  // namespace

std::string plural(std::int64_t count, std::string_view one, std::string_view many) {
  // Only exactly 1 takes the singular, so 0 gives "0 records".
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string quoted(std::string_view text) {
  std::string shown;
  shown.reserve(text.size() + 2);
  shown += '\'';
  shown += text;
  shown += '\'';
  return shown;
}

RecordShape recordShapeOf(Layout written) {
  RecordShape shape;
  // Any value other than Old becomes New, so Written names one of the two layouts from here on.
  shape.Written = written == Layout::Old ? Layout::Old : Layout::New;
  if (shape.Written == Layout::Old) {
    shape.Widths = OldRecordWidths;
    shape.Names = OldRecordFieldNames;
    shape.Length = static_cast<std::size_t>(OldRecordLength);
  } else {
    shape.Widths = NewRecordWidths;
    shape.Names = NewRecordFieldNames;
    shape.Length = static_cast<std::size_t>(NewRecordLength);
  }
  for (std::string_view name : shape.Names) {
    // FieldOf runs parallel to Names and Widths. Each name of a layout must be that of a field
    // read: fieldNamed gives ReadFields for an unknown one, which is past the end of InRecord.
    shape.FieldOf.push_back(fieldNamed(name));
    shape.InRecord[fieldNamed(name)] = true;
  }
  for (std::size_t field = 0; field < ReadFields; ++field) {
    if (!shape.InRecord[field]) shape.NotInRecord.push_back(field);
  }
  return shape;
}

std::string notKeptText(const NotKept& lost) {
  std::string what = lost.Name;
  // A value too long to show comes without its text, and the line then has the name alone.
  if (lost.Shown) {
    what += ' ';
    what += quoted(lost.Value);
  }
  what += " not kept";
  return what;
}

std::string contactSubject(const std::string& input, const ReadContact& contact, const RecordShape& shape,
                           TextEncoder& encoder) {
  // The names as the record's fields hold them, so that a line names a name of any length shortly.
  auto held = [&](std::string_view fieldName) {
    const std::size_t field = fieldNamed(fieldName);
    const std::string_view text = contact.Text[field];
    for (std::size_t i = 0; i < shape.FieldOf.size(); ++i) {
      if (shape.FieldOf[i] != field) continue;
      // A scratch field of the record's width: its bytes are thrown away, and only KeptText, how
      // much of the text fits, is used.
      std::string bytes(static_cast<std::size_t>(shape.Widths[i]), ' ');
      return std::string(text.substr(0, encodeField(encoder, text, bytes.data(), bytes.size()).KeptText));
    }
    // The layout has no such field, so no width limits the text.
    return std::string(text);
  };
  // A name of blanks alone names no one.
  auto named = [&](const char* field) {
    const std::string name = held(field);
    return name.find_first_not_of(" \t") == std::string::npos ? std::string() : name;
  };
  const std::string last = named("last_name");
  const std::string first = named("first_name");
  // With one name missing the other stands alone, without the comma.
  std::string names = last.empty() && first.empty() ? "no name"
                      : last.empty()                ? first
                      : first.empty()               ? last
                                                    : last + ", " + first;
  return input + ":" + std::to_string(contact.Line) + " (" + names + ")";
}

bool makeRecord(const RecordShape& shape, TextEncoder& encoder, Format format, const ReadContact& contact, char* record,
                RecordLosses& losses, std::vector<std::string>& told) {
  // told may already hold lines of earlier contacts; this marks where this contact's lines begin.
  const std::size_t toldBefore = told.size();
  char* at = record;
  // Both are needed for the plain copy below: one byte a character makes the text's size its width
  // in the record, and ASCII as itself makes its bytes the encoded ones.
  const bool asciiAsItself = encoder.SingleByte && encoder.AsciiAsItself;
  // The blanks of every field at once, in words, so that a value copied leaves its padding there.
  fillBlanks(record, shape.Length);
  for (std::size_t i = 0; i < shape.FieldOf.size(); ++i) {
    const std::string_view text = contact.Text[shape.FieldOf[i]];
    const auto width = static_cast<std::size_t>(shape.Widths[i]);
    // Most values are ASCII that fits, copied here as they stand: encodeField's common case.
    if (asciiAsItself && text.size() <= width && isAscii(text)) {
      copyShortBytes(at, text);
    } else {
      putField(shape, encoder, contact, i, at, losses, told);
    }
    // By the full width, whatever the value's length: the fields lie end to end, and a shorter
    // step would shift every field after it.
    at += width;
  }
  // Judged by the finished bytes, so a card whose values are all blanks counts as giving no field.
  // The record is filled either way, and the caller must go by the result.
  const bool written = format != Format::VCard || !isAllPadding(std::string_view(record, shape.Length));
  if (!written) {
    ++losses.Unwritten;
    // Put before this contact's other lines but after those of earlier contacts, as it tells the
    // greater loss.
    told.insert(told.begin() + static_cast<std::ptrdiff_t>(toldBefore),
                "no record: the card gives no field, and holds " + propertyNamesText(contact));
  }
  // What came for a field that the layout lacks.
  for (const std::size_t field : shape.NotInRecord) {
    // A field given but empty has lost nothing.
    if (!contact.Given[field] || contact.Text[field].empty()) continue;
    // Indexed by the number of a field read, so this relies on those fields being numbered in the
    // order of the new layout's names.
    std::string name(NewRecordFieldNames[field]);
    if (format == Format::VCard) {
      std::string property = "X-MARMOT-";
      // Only a to z change; "notes" would become "X-MARMOT-NOTES".
      for (char c : name) property += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      name = property;
    }
    countLoss(format == Format::VCard ? losses.Properties : losses.Columns, name);
    told.push_back(name + " " + shownValue(contact, field) + " not kept: the old layout has no such field");
  }
  // A property of a card not kept, or the value of a CSV column (a second phone of an export).
  for (const NotKept& lost : contact.Dropped) {
    countLoss(format == Format::Csv ? losses.Columns : losses.Properties, lost.Name);
    told.push_back(notKeptText(lost));
  }
  // Past the reader's limit, values are only counted by name; they share one line here, but still
  // enter the summary under their names.
  if (std::int64_t untold = totalOf(contact.DroppedUntold); untold > 0) {
    const bool columns = format == Format::Csv;
    LossCounts& counts = columns ? losses.Columns : losses.Properties;
    for (const auto& [name, count] : contact.DroppedUntold.ByName) countLoss(counts, name, count);
    counts.OtherNames += contact.DroppedUntold.OtherNames;
    told.push_back(
        "and " +
        (columns ? plural(untold, "more column", "more columns") : plural(untold, "more property", "more properties")) +
        " not kept (" + byName(contact.DroppedUntold) + ")");
  }
  return written;
}
