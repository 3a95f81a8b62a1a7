// The manual pages document every error number each program can end with, and its locations as
// the code numbers them.

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "locations.h"

namespace {

// The numbers listed under a section of a page: each ".TP" followed by ".B number".
std::set<int> listedNumbers(const std::string& page, const std::string& section) {
  std::ifstream in(std::string(MARMOT_SOURCE_DIR) + "/man/" + page);
  EXPECT_TRUE(in) << page;
  std::set<int> numbers;
  bool inSection = false;
  std::string previous;
  for (std::string line; std::getline(in, line); previous = line) {
    if (line.starts_with(".SH")) inSection = line == ".SH " + section;
    if (inSection && previous == ".TP" && line.starts_with(".B ")) numbers.insert(std::stoi(line.substr(3)));
  }
  return numbers;
}

std::set<int> locationsOf(const std::string& program) {
  std::set<int> numbers;
  for (const LocationRow& row : locationTable()) {
    if (row.Program == program || std::string(row.Program) == "both") numbers.insert(static_cast<int>(row.At));
  }
  return numbers;
}

TEST(ManualPages, NewfmtDocumentsEveryErrorAndLocation) {
  // What a conversion can end with: its own checks and every number the errno table gives.
  const std::set<int> errors{5, 6, 7, 51, 53, 54, 57, 58, 61, 64, 67, 68, 70, 74, 75, 76, 244};
  EXPECT_EQ(listedNumbers("newfmt.1", "ERRORS"), errors);
  EXPECT_EQ(listedNumbers("newfmt.1", "LOCATIONS"), locationsOf("newfmt"));
}

TEST(ManualPages, MaketestDocumentsEveryErrorAndLocation) {
  const std::set<int> errors{4, 5, 6, 7, 51, 57, 61, 64, 67, 68, 70, 75, 76};
  EXPECT_EQ(listedNumbers("maketest.1", "ERRORS"), errors);
  EXPECT_EQ(listedNumbers("maketest.1", "LOCATIONS"), locationsOf("maketest"));
}

}  // namespace
