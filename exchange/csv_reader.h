// CSV (RFC 4180) with a header of the field names that the writer gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input_lines.h"
#include "read_contact.h"

struct CsvReader {
  std::vector<std::size_t> Columns;  // the field of each column, from the header
  std::vector<std::string> Cells;    // a cell's text where it is not the line's bytes
  std::vector<std::string_view> CellText;
  std::vector<std::int64_t> CellLength;  // the whole length of a cell held in its storage
};

// Reads the header: an input without one has no contacts.
CsvReader newCsvReader(InputLines& input);
// The next row as a contact; false at the end of the input.
bool readCsv(CsvReader& reader, InputLines& input, ReadContact& contact);
