// The four built-in name tables of the test data: surnames, given names, streets and towns,
// 20 words each, loaded from the built-in list text.
#pragma once

#include <array>
#include <string>
#include <string_view>

enum class NameTable { Surnames = 1, GivenNames = 2, Streets = 3, Towns = 4 };

struct NameTables {
  std::array<std::array<std::string, 20>, 4> Entries;
};

// Eight lines of ten words, each line ending in a carriage return, the end mark after the last.
extern const std::string_view BuiltInList;

NameTables loadNameTables();

// Entry 1 to 20 of a table.
const std::string& nameEntry(const NameTables& tables, NameTable table, int index);
