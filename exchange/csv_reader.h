// CSV (RFC 4180) with a header of the field names that the writer gives, the header of an
// address book's export (the two of Google Contacts, Outlook's), or any other whose columns
// --columns names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input_lines.h"
#include "read_contact.h"

// Of the columns of an address book's export that may give the same fields (its phones, its
// addresses), the first choice that holds a value gives them, and a value in another is not kept.
enum class ColumnKind : std::uint8_t { One, Phone, Address };

struct CsvColumn {
  std::size_t Field = ReadFields;  // ReadFields for a column that has no field
  ColumnKind Kind = ColumnKind::One;
  std::int64_t Choice = 0;  // among the columns of its kind, the lower the sooner taken
  bool Joined = false;      // its values joined by " ::: ", of which the first is taken
};

// A header's cell that --columns maps to a field.
struct NamedColumn {
  std::string Name;
  std::size_t Field = ReadFields;
};

// A header holds no more columns than this, so that no input holds countless names.
inline constexpr std::size_t CsvColumnLimit = 1024;

struct CsvReader {
  std::vector<CsvColumn> Columns;  // the field of each column, from the header
  std::vector<std::string> Names;  // the header's cells
  // Of each column, how many rows held a value in it where it has no field.
  std::vector<std::int64_t> ValuesWithoutField;
  std::vector<std::string> Cells;  // a cell's text where it is not the line's bytes
  std::vector<std::string_view> CellText;
  std::vector<std::int64_t> CellLength;  // the whole length of a cell held in its storage
  bool Choices = false;                  // a column of phones or of addresses, of which one is chosen a row
  bool HeaderAgainTold = false;          // a row that is the header, told once an input
  std::vector<InputNote> Notes;          // for the next contact, or after the last one
  // Where there are no choices, the fields that every row gives, the column of each, and the
  // columns of no field.
  std::array<bool, ReadFields> RowFields{};
  std::vector<std::pair<std::size_t, std::size_t>> FieldCells;  // (column, field)
  std::vector<std::size_t> ColumnsWithoutField;
};

// Reads the header: an input without one has no contacts. The cells that --columns names give
// their fields; those of an export have the fields of its columns, and any other cell of it none.
CsvReader newCsvReader(InputLines& input, const std::vector<NamedColumn>& named = {});
// The next row as a contact; false at the end of the input.
bool readCsv(CsvReader& reader, InputLines& input, ReadContact& contact);
// The column of the row read last that has no field and held a value, the first one; none at
// the header's width.
std::size_t valueWithoutField(const CsvReader& reader);
