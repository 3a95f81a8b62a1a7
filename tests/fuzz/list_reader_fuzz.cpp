// Any list text: every item is read without a crash or a read past the end, and every call moves
// the reader on, so reading a list always ends.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "list_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's bytes, so that the sanitizer sees any byte read behind it.
  char* text = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
  std::copy(data, data + size, text);
  ListReader reader{std::string_view(text, size)};
  // An exhausted list ends the program with error 4; the loop stops just before that.
  while (reader.Position < size && text[reader.Position] != 0x1A) {
    std::size_t before = reader.Position;
    readListItem(reader);
    if (reader.Position <= before || reader.Position > size) std::abort();
  }
  std::free(text);
  return 0;
}
