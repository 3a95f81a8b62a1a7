// The location table: one number for each place that can fail, and docs/errors.md lists them all.

#include <fstream>
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "locations.h"

namespace {

TEST(Locations, EachNumberIsPositiveUniqueAndListedInTheErrorsPageAsInTheCode) {
  std::ifstream page(MARMOT_SOURCE_DIR "/docs/errors.md");
  ASSERT_TRUE(page) << "docs/errors.md not found";
  std::map<int, std::string> listed;
  // A row such as "| 34 | both | text |" is kept as 34 -> "both: text"; the heading and the dashes
  // under it fail the digits-only first cell.
  const std::regex row(R"(^\| (\d+) \| (\w+) \| (.+) \|$)");
  bool inTable = false;
  for (std::string line; std::getline(page, line);) {
    if (line.starts_with("| Location |")) inTable = true;
    std::smatch match;
    if (inTable && std::regex_match(line, match, row))
      listed[std::stoi(match[1])] = match[2].str() + ": " + match[3].str();
    // The first blank line after the heading ends the table, so numbered rows of a later table are
    // not taken in.
    if (inTable && line.empty()) break;
  }

  std::set<int> seen;
  for (const LocationRow& location : locationTable()) {
    int number = static_cast<int>(location.At);
    EXPECT_GT(number, 0);
    EXPECT_TRUE(seen.insert(number).second) << "location " << number << " twice";
    // For a number the page lacks, operator[] adds an empty entry, which fails here.
    EXPECT_EQ(listed[number], std::string(location.Program) + ": " + location.Names) << "location " << number;
  }
  // By now every number in seen is also a key of listed, so a difference in size can only come
  // from extra rows on the page.
  EXPECT_EQ(listed.size(), seen.size()) << "docs/errors.md lists locations the code does not have";
}

}  // namespace
