#include "csv_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <initializer_list>
#include <limits>
#include <span>

#include "byte_words.h"

namespace {

// The marks of the bytes of the word that are the byte, each of them exact (bytesOf is exact at
// the lowest only): a byte's top bit survives the addition only where its low bits are 0, and
// the or only where its top bit is 0 too.
constexpr std::uint64_t everyByteOf(std::uint64_t word, unsigned char byte) {
  const std::uint64_t x = word ^ everyByte(byte);
  return ~(((x & everyByte(0x7F)) + everyByte(0x7F)) | x | everyByte(0x7F));
}

// Of marks not 0, how many bytes come before the first one in the order of the text, and the
// marks without it.
inline std::size_t takeFirstMark(std::uint64_t& marks) {
  if constexpr (std::endian::native == std::endian::little) {
    const auto before = static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    marks &= marks - 1;
    return before;
  } else {
    const auto before = static_cast<std::size_t>(std::countl_zero(marks)) / 8;
    marks &= ~(std::uint64_t{0x80} << (56 - 8 * before));
    return before;
  }
}

// The cells of a row of one line given whole with no quote in it (most rows): views of the line
// between its commas, found in one pass over it a word at a time, into cells held ready for as
// many as the row may take. The count of its cells, or 0 where a quote comes, which the row's
// reading in full then reads.
std::size_t readPlainCsvRow(CsvReader& reader, std::string_view line, std::size_t slots) {
  const std::string_view text = withoutLineEnd(line);
  std::string_view* cells = reader.CellText.data();
  std::int64_t* lengths = reader.CellLength.data();
  std::size_t count = 0;
  std::size_t start = 0;
  auto cellEndsAt = [&](std::size_t end) {
    const std::size_t at = std::min(count++, slots - 1);
    cells[at] = text.substr(start, end - start);
    lengths[at] = 0;
    start = end + 1;
  };
  std::size_t i = 0;
  for (; i + WordBytes <= text.size(); i += WordBytes) {
    const std::uint64_t word = loadWord(text.data() + i);
    if (bytesOf(word, '"') != 0) return 0;
    for (std::uint64_t commas = everyByteOf(word, ','); commas != 0;) cellEndsAt(i + takeFirstMark(commas));
  }
  for (; i < text.size(); ++i) {
    if (text[i] == '"') return 0;
    if (text[i] == ',') cellEndsAt(i);
  }
  cellEndsAt(text.size());
  return count;
}

// The cells of the row that begins with the line, RFC 4180: a quoted cell may hold commas,
// doubled quotes and line breaks, which it keeps as they stand. A cell whose text is its bytes in
// the line is not copied, but for a row of several lines, whose first lines the next one may
// move.
// Whether the row was read by readPlainCsvRow (plain): its cells are then whole views of the line.
std::size_t readCsvRow(CsvReader& reader, InputLines& input, std::string_view line, bool& plain) {
  plain = false;
  const std::int64_t first = input.Line;
  std::vector<std::string>& cells = reader.Cells;
  std::vector<std::string_view>& texts = reader.CellText;
  std::vector<std::int64_t>& lengths = reader.CellLength;
  std::size_t count = 0;
  // A row of more cells than can be taken is refused: the cells past them are counted, and read
  // into one place of no use. The header takes a cell more than it may hold.
  const std::size_t slots = (reader.Columns.empty() ? CsvColumnLimit : reader.Columns.size()) + 1;
  if (cells.size() < slots) {
    cells.resize(slots);
    texts.resize(slots);
    lengths.resize(slots);
  }
  if (!input.GoesOn) {
    if (const std::size_t cellCount = readPlainCsvRow(reader, line, slots); cellCount > 0) {
      plain = true;
      return cellCount;
    }
  }
  // The cells before this one that are still views of the line.
  std::size_t inLine = 0;
  std::string_view rest = line;
  // A cell held in its storage is marked by an empty view of it until the row is read.
  auto held = [&](std::size_t i) { return texts[i].data() == cells[i].data(); };
  auto keepCellsBefore = [&](std::size_t at) {
    for (; inLine < at; ++inLine) {
      if (held(inLine)) continue;
      cells[inLine].assign(texts[inLine]);
      texts[inLine] = std::string_view(cells[inLine].data(), 0);
    }
    inLine = at + 1;
  };
  // Of a cell held in its storage, its first HeldValueLimit bytes; the rest is counted.
  auto hold = [&](std::size_t at, std::string_view more) {
    lengths[at] += static_cast<std::int64_t>(more.size());
    cells[at].append(more.substr(0, HeldValueLimit - std::min(HeldValueLimit, cells[at].size())));
  };
  // The next part of a long line, after the cells before this one are kept.
  auto more = [&](std::size_t at, std::string_view unread) {
    keepCellsBefore(at);
    rest = unread;
    return moreOfLine(input, rest);
  };
  while (true) {
    const std::size_t at = std::min(count++, slots - 1);
    if (at == cells.size()) {
      cells.emplace_back();
      texts.emplace_back();
      lengths.emplace_back();
    }
    lengths[at] = 0;
    if (rest.empty() && input.GoesOn) {
      // The cell begins the next part of a long line: it is read there, as a view of that part.
      keepCellsBefore(at);
      inLine = at;
      moreOfLine(input, rest);
    }
    if (rest.empty() || rest.front() != '"') {
      std::size_t end = rest.find(',');
      if (end == std::string_view::npos && input.GoesOn) {
        // A cell that goes on into the next part of a long line: held as far as a value is.
        cells[at].clear();
        while (end == std::string_view::npos) {
          if (!input.GoesOn) {
            hold(at, withoutLineEnd(rest));
            break;
          }
          hold(at, rest);
          more(at, {});
          end = rest.find(',');
        }
        if (end != std::string_view::npos) hold(at, rest.substr(0, end));
        texts[at] = std::string_view(cells[at].data(), 0);
      } else {
        texts[at] = end == std::string_view::npos ? withoutLineEnd(rest) : rest.substr(0, end);
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
      continue;
    }
    rest.remove_prefix(1);
    std::size_t quote = rest.find('"');
    if (quote != std::string_view::npos && !rest.substr(quote + 1).starts_with('"') &&
        (quote + 1 < rest.size() || !input.GoesOn)) {
      // A quoted cell of one line with no quote in it.
      texts[at] = rest.substr(0, quote);
      rest.remove_prefix(quote + 1);
    } else {
      cells[at].clear();
      while (true) {
        quote = rest.find('"');
        if (quote == std::string_view::npos) {
          hold(at, rest);
          if (input.GoesOn) {
            more(at, {});
            continue;
          }
          keepCellsBefore(at);
          if (!nextLine(input, rest))
            failInput(input, first, "a quoted field without its closing quote; expected a quote before the input ends");
          continue;
        }
        hold(at, rest.substr(0, quote));
        rest.remove_prefix(quote);
        // A quote at the end of a part: the next part tells whether it is doubled.
        if (rest.size() == 1 && input.GoesOn) {
          more(at, rest);
          continue;
        }
        rest.remove_prefix(1);
        if (rest.starts_with('"')) {
          hold(at, "\"");
          rest.remove_prefix(1);
          continue;
        }
        break;
      }
      // Marked as held in the cell's storage, which the view is made of at the end.
      texts[at] = std::string_view(cells[at].data(), 0);
    }
    if (rest.empty() && input.GoesOn) more(at + 1, {});
    if (rest.starts_with(',')) {
      rest.remove_prefix(1);
      continue;
    }
    if (withoutLineEnd(rest).empty()) break;
    failInput(input, input.Line, "text after a quoted field's closing quote; expected a comma or the end of the line");
  }
  for (std::size_t i = 0; i < std::min(count, slots); ++i) {
    if (held(i)) texts[i] = cells[i];
  }
  return count;
}

// The exports of address books, told by their headers' first cells.
enum class Export : std::uint8_t { None, OlderGoogle, Google, Outlook };

Export exportOf(const CsvReader& reader, std::size_t count) {
  auto begins = [&](std::initializer_list<std::string_view> names) {
    if (count < names.size()) return false;
    std::size_t i = 0;
    for (std::string_view name : names) {
      if (reader.CellText[i++] != name) return false;
    }
    return true;
  };
  if (begins({"Name", "Given Name", "Additional Name", "Family Name"})) return Export::OlderGoogle;
  if (begins({"First Name", "Middle Name", "Last Name"})) return Export::Google;
  if (begins({"Title", "First Name", "Middle Name", "Last Name"})) return Export::Outlook;
  return Export::None;
}

// The number N of a name "PREFIX N SUFFIX" ("Phone 2 - Value"), or -1 for a name of another shape.
std::int64_t numberIn(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() < prefix.size() + suffix.size() + 1) {
    return -1;
  }
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  std::int64_t number = 0;
  if (digits.size() > 9) return -1;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

struct ExportColumn {
  std::string_view Name;
  std::string_view Field;
  ColumnKind Kind = ColumnKind::One;
  std::int64_t Choice = 0;
};

// clang-format off
// Outlook's address of home, else of business; its phones in the order they are taken.
constexpr ExportColumn OutlookColumns[] = {
    {"First Name", "first_name"}, {"Middle Name", "middle_initial"}, {"Last Name", "last_name"},
    {"Home Street", "street", ColumnKind::Address, 0}, {"Home City", "town", ColumnKind::Address, 0},
    {"Home State", "state", ColumnKind::Address, 0}, {"Home Postal Code", "zip", ColumnKind::Address, 0},
    {"Business Street", "street", ColumnKind::Address, 1}, {"Business City", "town", ColumnKind::Address, 1},
    {"Business State", "state", ColumnKind::Address, 1}, {"Business Postal Code", "zip", ColumnKind::Address, 1},
    {"Primary Phone", "phone", ColumnKind::Phone, 0}, {"Home Phone", "phone", ColumnKind::Phone, 1},
    {"Mobile Phone", "phone", ColumnKind::Phone, 2}, {"Business Phone", "phone", ColumnKind::Phone, 3},
    {"Other Phone", "phone", ColumnKind::Phone, 4},
    {"Notes", "notes"},
};
constexpr ExportColumn OlderGoogleColumns[] = {
    {"Given Name", "first_name"}, {"Additional Name", "middle_initial"}, {"Family Name", "last_name"},
    {"Notes", "notes"},
};
constexpr ExportColumn GoogleColumns[] = {
    {"First Name", "first_name"}, {"Middle Name", "middle_initial"}, {"Last Name", "last_name"},
    {"Notes", "notes"},
};
// Google's numbered columns: "Phone 1 - Value", "Address 2 - City".
constexpr ExportColumn GoogleNumbered[] = {
    {" - Value", "phone", ColumnKind::Phone}, {" - Street", "street", ColumnKind::Address},
    {" - City", "town", ColumnKind::Address}, {" - Region", "state", ColumnKind::Address},
    {" - Postal Code", "zip", ColumnKind::Address},
};
// clang-format on

// The field of a column of the export, none for a column that has none.
CsvColumn exportColumn(Export from, std::string_view name) {
  std::span<const ExportColumn> named = from == Export::Outlook ? std::span<const ExportColumn>(OutlookColumns)
                                        : from == Export::OlderGoogle
                                            ? std::span<const ExportColumn>(OlderGoogleColumns)
                                            : std::span<const ExportColumn>(GoogleColumns);
  for (const ExportColumn& column : named) {
    if (column.Name == name) return {fieldNamed(column.Field), column.Kind, column.Choice};
  }
  if (from == Export::Outlook) return {};
  for (const ExportColumn& column : GoogleNumbered) {
    std::int64_t number = numberIn(name, column.Kind == ColumnKind::Phone ? "Phone " : "Address ", column.Name);
    // Google writes a phone's other numbers into its cell: "1 318-555-0170 ::: 1 318-555-0171".
    if (number >= 0) return {fieldNamed(column.Field), column.Kind, number, column.Kind == ColumnKind::Phone};
  }
  return {};
}

constexpr std::string_view JoinedValues = " ::: ";

// Of a header's columns, so many are named where a column that --columns names is missing.
constexpr std::size_t HeaderNamesShown = 32;

// Of the values of a row that are not kept, so many are told one by one, and by their name alone
// where they are longer than ShownValueLimit.
void dropCell(ReadContact& contact, const std::string& name, std::string_view text, bool whole) {
  if (contact.Dropped.size() >= DroppedToldLimit) {
    countLoss(contact.DroppedUntold, name);
  } else if (!whole || text.size() > ShownValueLimit) {
    contact.Dropped.push_back({name, {}, false});
  } else {
    contact.Dropped.push_back({name, std::string(text), true});
  }
}

// Whether the row read last is the header's cells, after the byte-order mark of a file joined
// to the one before it.
bool isHeaderAgain(const CsvReader& reader, std::size_t count) {
  if (count != reader.Names.size()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view text = reader.CellText[i];
    if (i == 0 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (text != reader.Names[i]) return false;
  }
  return true;
}

}  // namespace

CsvReader newCsvReader(InputLines& input, const std::vector<NamedColumn>& named) {
  CsvReader reader;
  std::string_view line;
  if (!nextFilledLine(input, line)) return reader;  // no header, and so no contacts
  const std::int64_t at = input.Line;
  bool plain = false;
  const std::size_t count = readCsvRow(reader, input, line, plain);
  const Export from = exportOf(reader, count);
  std::array<bool, ReadFields> claimed{};  // the fields that --columns gives
  for (const NamedColumn& column : named) claimed[column.Field] = true;
  std::array<bool, ReadFields> seen{};
  for (std::size_t i = 0; i < std::min(count, CsvColumnLimit); ++i) {
    const std::string_view name = reader.CellText[i];
    reader.Names.emplace_back(name);
    CsvColumn column;
    auto found = std::find_if(named.begin(), named.end(), [&](const NamedColumn& c) { return c.Name == name; });
    if (found != named.end()) {
      if (seen[found->Field]) failInput(input, at, "column '" + std::string(name) + "' twice; expected each once");
      column.Field = found->Field;
    } else if (from != Export::None) {
      column = exportColumn(from, name);
      // A field that --columns gives, or a column of the export's twice: the column has none.
      if (column.Field != ReadFields &&
          (claimed[column.Field] || (column.Kind == ColumnKind::One && seen[column.Field]))) {
        column = {};
      }
    } else if (named.empty() || (fieldNamed(name) != ReadFields && !claimed[fieldNamed(name)])) {
      column.Field = knownField(input, at, name, seen, "column");
    }
    // Any other column of a header that --columns maps has no field.
    if (column.Field != ReadFields && column.Kind == ColumnKind::One) seen[column.Field] = true;
    if (column.Field != ReadFields && column.Kind != ColumnKind::One) reader.Choices = true;
    reader.Columns.push_back(column);
  }
  // A header of more columns is refused, after its first ones are read as columns: an unknown
  // name among them is told first.
  if (count > CsvColumnLimit) {
    failInput(input, at,
              "a header of " + std::to_string(count) + " columns; expected at most " + std::to_string(CsvColumnLimit));
  }
  // A column that --columns names is one of the header's: a name mistyped maps nothing.
  for (const NamedColumn& column : named) {
    if (std::find(reader.Names.begin(), reader.Names.end(), column.Name) != reader.Names.end()) continue;
    std::string names;
    for (std::size_t i = 0; i < reader.Names.size() && i < HeaderNamesShown; ++i)
      names += (i == 0 ? "'" : ", '") + reader.Names[i] + "'";
    if (reader.Names.size() > HeaderNamesShown)
      names += " and " + std::to_string(reader.Names.size() - HeaderNamesShown) + " more";
    failInput(input, at,
              "no column '" + column.Name + "', which --columns names; expected one of the header's: " + names);
  }
  reader.ValuesWithoutField.assign(count, 0);
  for (std::size_t i = 0; i < reader.Columns.size(); ++i) {
    if (reader.Columns[i].Field == ReadFields) {
      reader.ColumnsWithoutField.push_back(i);
    } else {
      reader.RowFields[reader.Columns[i].Field] = true;
      reader.FieldCells.emplace_back(i, reader.Columns[i].Field);
    }
  }
  return reader;
}

bool readCsv(CsvReader& reader, InputLines& input, ReadContact& contact) {
  if (reader.Columns.empty()) return false;
  std::string_view line;
  std::size_t count = 0;
  bool plain = false;
  while (true) {
    do {
      if (!nextLine(input, line)) return false;
    } while (withoutLineEnd(line).empty());
    clearContact(contact, input.Line);
    count = readCsvRow(reader, input, line, plain);
    if (!isHeaderAgain(reader, count)) break;
    // A row that is the header, as where CSV files with their headers are joined, is no contact.
    if (!reader.HeaderAgainTold) {
      reader.HeaderAgainTold = true;
      reader.Notes.push_back({contact.Line,
                              "the header again, as where files are joined: passed over, here and in "
                              "the rest of the input"});
    }
  }
  contact.Notes.insert(contact.Notes.end(), reader.Notes.begin(), reader.Notes.end());
  reader.Notes.clear();
  if (count != reader.Columns.size()) {
    failInput(input, contact.Line,
              std::to_string(count) + (count == 1 ? " field" : " fields") + "; expected " +
                  std::to_string(reader.Columns.size()) +
                  (reader.Columns.size() == 1 ? " field, the one column of the header"
                                              : " fields, one for each column of the header"));
  }
  if (plain && !reader.Choices) {
    // Where there is nothing to choose, each cell of a plain row, whole, is its column's field,
    // and the fields are those that every row gives.
    contact.Given = reader.RowFields;
    for (const auto& [cell, field] : reader.FieldCells) contact.Text[field] = reader.CellText[cell];
    for (const std::size_t i : reader.ColumnsWithoutField) {
      if (!reader.CellText[i].empty()) ++reader.ValuesWithoutField[i];
    }
    return true;
  }
  // Of the phones and of the addresses, the choice that gives the fields: the first that holds a
  // value, else the first.
  constexpr std::int64_t None = std::numeric_limits<std::int64_t>::max();
  std::array<std::int64_t, 3> chosen{None, None, None}, first{None, None, None};
  for (std::size_t i = 0; reader.Choices && i < reader.Columns.size(); ++i) {
    const CsvColumn& column = reader.Columns[i];
    if (column.Field == ReadFields || column.Kind == ColumnKind::One) continue;
    const auto kind = static_cast<std::size_t>(column.Kind);
    first[kind] = std::min(first[kind], column.Choice);
    if (!reader.CellText[i].empty()) chosen[kind] = std::min(chosen[kind], column.Choice);
  }
  for (std::size_t kind = 0; kind < chosen.size(); ++kind) {
    if (chosen[kind] == None) chosen[kind] = first[kind];
  }
  for (std::size_t i = 0; i < reader.Columns.size(); ++i) {
    const CsvColumn& column = reader.Columns[i];
    std::string_view text = reader.CellText[i];
    bool whole = reader.CellLength[i] <= static_cast<std::int64_t>(text.size());
    if (column.Field == ReadFields) {
      if (!text.empty()) ++reader.ValuesWithoutField[i];
      continue;
    }
    if (column.Choice != chosen[static_cast<std::size_t>(column.Kind)] && column.Kind != ColumnKind::One) {
      if (!text.empty()) dropCell(contact, reader.Names[i], text, whole);
      continue;
    }
    if (const std::size_t join = column.Joined ? text.find(JoinedValues) : std::string_view::npos;
        join != std::string_view::npos) {
      dropCell(contact, reader.Names[i], text.substr(join + JoinedValues.size()), whole);
      text = text.substr(0, join);
      whole = true;
    }
    contact.Text[column.Field] = text;
    contact.Given[column.Field] = true;
    if (!whole) contact.Length[column.Field] = reader.CellLength[i];
  }
  return true;
}

std::size_t valueWithoutField(const CsvReader& reader) {
  for (std::size_t i = 0; i < reader.Columns.size(); ++i) {
    if (reader.Columns[i].Field == ReadFields && !reader.CellText[i].empty()) return i;
  }
  return reader.Columns.size();
}
