/*
 * Picks the reader for the input format once, as the alternative held in State, and sends each
 * later call to that format's functions by asking which alternative is there.
 */
#include "record_readers.h"

ContactReader newContactReader(Format input, InputLines& lines, const std::vector<NamedColumn>& named) {
  ContactReader reader;
  // Long lines are read in pieces.
  lines.LineLimit = LongLineLimit;
  switch (input) {
    case Format::Csv:
      reader.State = newCsvReader(lines, named);
      break;
    case Format::Json:
      reader.State = JsonReader{};
      break;
    case Format::VCard:
      reader.State = VCardReader{};
      break;
    // State stays std::monostate, so the first readContact matches no reader and returns false, as
    // at the end of input.
    case Format::Text:
      break;
  }
  return reader;
}

bool readContact(ContactReader& reader, InputLines& lines, ReadContact& contact) {
  if (auto* csv = std::get_if<CsvReader>(&reader.State)) return readCsv(*csv, lines, contact);
  if (auto* json = std::get_if<JsonReader>(&reader.State)) return readJson(*json, lines, contact);
  if (auto* vcard = std::get_if<VCardReader>(&reader.State)) return readVCard(*vcard, lines, contact);
  return false;
}

void closeContactReader(ContactReader& reader) {
  // For CSV, JSON or an empty State this does nothing.
  if (auto* vcard = std::get_if<VCardReader>(&reader.State)) closeVCardReader(*vcard);
}
