#include "csv_reader.h"

#include <algorithm>
#include <array>

namespace {

// The cells of the row that begins with the line, RFC 4180: a quoted cell may hold commas,
// doubled quotes and line breaks, which it keeps as they stand. A cell whose text is its bytes in
// the line is not copied, but for a row of several lines, whose first lines the next one may
// move.
std::size_t readCsvRow(CsvReader& reader, InputLines& input, std::string_view line) {
  const std::int64_t first = input.Line;
  std::vector<std::string>& cells = reader.Cells;
  std::vector<std::string_view>& texts = reader.CellText;
  std::vector<std::int64_t>& lengths = reader.CellLength;
  std::size_t count = 0;
  // A row of more cells than can be taken is refused: the cells past them are counted, and read
  // into one place of no use. The header takes a cell more than there are fields, which cannot
  // all be known and once: the first it refuses is among them.
  const std::size_t slots = (reader.Columns.empty() ? ReadFields + 1 : reader.Columns.size()) + 1;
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

}  // namespace

CsvReader newCsvReader(InputLines& input) {
  CsvReader reader;
  std::string_view line;
  if (!nextFilledLine(input, line)) return reader;  // no header, and so no contacts
  const std::int64_t at = input.Line;
  const std::size_t count = readCsvRow(reader, input, line);
  std::array<bool, ReadFields> seen{};
  for (std::size_t i = 0; i < std::min(count, ReadFields + 1); ++i) {
    reader.Columns.push_back(knownField(input, at, reader.CellText[i], seen, "column"));
  }
  return reader;
}

bool readCsv(CsvReader& reader, InputLines& input, ReadContact& contact) {
  if (reader.Columns.empty()) return false;
  std::string_view line;
  do {
    if (!nextLine(input, line)) return false;
  } while (withoutLineEnd(line).empty());
  clearContact(contact, input.Line);
  const std::size_t count = readCsvRow(reader, input, line);
  if (count != reader.Columns.size()) {
    failInput(input, contact.Line,
              std::to_string(count) + (count == 1 ? " field" : " fields") + " where the header has " +
                  std::to_string(reader.Columns.size()));
  }
  for (std::size_t i = 0; i < reader.Columns.size(); ++i) {
    contact.Text[reader.Columns[i]] = reader.CellText[i];
    contact.Given[reader.Columns[i]] = true;
    if (reader.CellLength[i] > static_cast<std::int64_t>(reader.CellText[i].size())) {
      contact.Length[reader.Columns[i]] = reader.CellLength[i];
    }
  }
  return true;
}
