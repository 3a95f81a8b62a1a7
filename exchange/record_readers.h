// The three ways contacts come back: CSV (RFC 4180) and JSON Lines with the field names that the
// writers give, and vCard 4.0, 3.0 and 2.1 (RFC 6350, RFC 2426) as address books write it. Each
// reader gives one contact at a time, its values as UTF-8 text, and what of it has no field.
// Input that is not its format ends the program with status 2, naming the input, the line and
// what was expected. The callers' one header: each format's reader is in a file of its own.
#pragma once

#include <variant>

#include "csv_reader.h"
#include "exchange_options.h"
#include "input_lines.h"
#include "json_reader.h"
#include "read_contact.h"
#include "vcard_reader.h"

// The state of the one format being read; none for a format that no reader takes.
struct ContactReader {
  std::variant<std::monostate, CsvReader, JsonReader, VCardReader> State;
};

// Reads what comes before the first contact: the CSV header, with the cells that --columns maps.
ContactReader newContactReader(Format input, InputLines& lines, const std::vector<NamedColumn>& named = {});
// The next contact; false at the end of the input.
bool readContact(ContactReader& reader, InputLines& lines, ReadContact& contact);
// Gives back what the reader holds of the system's, at the end of its input.
void closeContactReader(ContactReader& reader);
