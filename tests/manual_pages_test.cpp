// The manual pages document every error number each program can end with, and its locations as
// the code numbers them, and every option that a program's --help names.

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "locations.h"
#include "program_run.h"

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

// The long options that a page's OPTIONS section gives an entry: the line after each ".TP".
std::set<std::string> pageOptions(const std::string& page) {
  std::ifstream in(std::string(MARMOT_SOURCE_DIR) + "/man/" + page);
  EXPECT_TRUE(in) << page;
  std::set<std::string> options;
  bool inSection = false;
  std::string previous;
  for (std::string line; std::getline(in, line); previous = line) {
    if (line.starts_with(".SH")) inSection = line == ".SH OPTIONS";
    if (!inSection || previous != ".TP") continue;
    std::string plain = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    const std::regex name("--([a-z][a-z-]*[a-z])");
    for (auto m = std::sregex_iterator(plain.begin(), plain.end(), name); m != std::sregex_iterator(); ++m) {
      options.insert((*m)[1]);
    }
  }
  return options;
}

// The long options of a --help text: the first one on each line that begins with an option.
std::set<std::string> helpOptions(const std::string& help) {
  std::set<std::string> options;
  std::istringstream lines(help);
  const std::regex entry(R"(^ +(-[a-zA-Z], )?--([a-z][a-z-]*[a-z]))");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, entry)) options.insert(m[2]);
  }
  return options;
}

TEST(ManualPages, EachExchangePageHasAnEntryForEveryOptionOfItsHelp) {
  struct Page {
    const char* Name;
    const char* Program;
  };
  for (const Page& page : {Page{"marmot-show.1", MARMOT_SHOW_PATH}, Page{"marmot-import.1", MARMOT_IMPORT_PATH},
                           Page{"marmot-sync.1", MARMOT_SYNC_PATH}}) {
    ScratchDirectory scratch;
    ProgramResult help = runProgram(page.Program, {"--help"}, scratch.Path);
    ASSERT_EQ(help.ExitStatus, 0) << page.Name;
    std::set<std::string> fromHelp = helpOptions(help.Output);
    EXPECT_FALSE(fromHelp.empty()) << page.Name;
    EXPECT_EQ(pageOptions(page.Name), fromHelp) << page.Name;
  }
}

}  // namespace
