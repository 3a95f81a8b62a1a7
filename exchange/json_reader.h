// JSON Lines with the keys that the writer gives: one object of strings a line.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "input_lines.h"
#include "read_contact.h"

struct JsonReader {
  std::string Key;  // the key read last, where it is not the line's own bytes
  // The field of the key at each place of the line before: a writer gives its keys in one order,
  // so the key at a place is first looked for as the one there before.
  std::array<std::size_t, ReadFields> FieldAt{};
};

// The next line's object as a contact; false at the end of the input.
bool readJson(JsonReader& reader, InputLines& input, ReadContact& contact);
