#include "list_reader.h"

#include "error_numbers.h"
#include "fatal_error.h"

namespace {

constexpr char EndMark = 0x1A;
constexpr char Quote = '"';

// The byte at the position, or the end mark behind the end of the text.
char byteAt(const ListReader& reader) {
  return reader.Position < reader.Text.size() ? reader.Text[reader.Position] : EndMark;
}

bool atTextEnd(const ListReader& reader) { return reader.Position >= reader.Text.size(); }

// The bytes up to, not including, the first of the stops or the end of the text.
std::string_view takeUntil(ListReader& reader, std::string_view stops) {
  std::size_t end = reader.Text.find_first_of(stops, reader.Position);
  if (end == std::string_view::npos) end = reader.Text.size();
  std::string_view taken = reader.Text.substr(reader.Position, end - reader.Position);
  reader.Position = end;
  return taken;
}

// The bytes up to the next comma, carriage return or end mark; a comma or carriage return is
// consumed with them, an end mark stays unread.
std::string_view takeUntilItemEnd(ListReader& reader) {
  std::string_view taken = takeUntil(reader, {",\r\x1A", 3});
  if (!atTextEnd(reader) && byteAt(reader) != EndMark) ++reader.Position;
  return taken;
}

std::string quotedItem(ListReader& reader) {
  ++reader.Position;  // the opening quote
  std::string item(takeUntil(reader, {"\"\r", 2}));
  if (atTextEnd(reader)) return item;
  bool closed = byteAt(reader) == Quote;
  ++reader.Position;                     // the closing quote, or the carriage return that ends the item
  if (closed) takeUntilItemEnd(reader);  // whatever follows the closing quote is dropped
  return item;
}

std::string plainItem(ListReader& reader) {
  std::string item(takeUntilItemEnd(reader));
  item.erase(item.find_last_not_of(' ') + 1);
  return item;
}

}  // namespace

std::string readListItem(ListReader& reader) {
  // The end of the text counts as the end mark, so a list without one is never read past.
  if (byteAt(reader) == EndMark) fatalError(ErrorNumber::ListExhausted, Location::ReadListItem);
  while (byteAt(reader) == ' ' || byteAt(reader) == '\t') ++reader.Position;
  return byteAt(reader) == Quote ? quotedItem(reader) : plainItem(reader);
}
