// The reader of a list text: items separated by commas, lines ending in a carriage return, the
// byte 0x1A after the last line. An item may be quoted to hold commas.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct ListReader {
  std::string_view Text;
  std::size_t Position = 0;  // of the next byte to read; never moves backwards
};

// The next item; error 4 when the list is exhausted.
std::string readListItem(ListReader& reader);
