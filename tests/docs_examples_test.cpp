// The examples of README.md and of docs/*.md run as written, and the links between the pages lead
// to pages and headings that exist.
//
// An example is an indented block after a blank line. A block that begins with "$ " is a shell
// session: each "$ " line is a command, and the lines after it up to the next one are what it
// writes, its standard output and standard error together, byte for byte; a line "..." stands for
// any lines. Any other block is a script. Each page's examples run in order with bash, in a scratch
// directory of their own that is also their home directory, the built programs first on the PATH,
// in a session of their own with the standard input on /dev/null; every command and script must
// end with exit status 0. HTML comments in the page, which the reader sees in its source, steer
// the run:
//   <!-- example setup: WHY      the lines after it, up to "-->", run as a script at that point
//   <!-- example not run: WHY -->   the next block is left out, for the reason given
//   <!-- example needs: PROGRAM... -->   the next block runs only where the programs are installed

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "program_run.h"
#include "test_labels.h"

namespace {

const std::string SourceDirectory = MARMOT_SOURCE_DIR;

enum class StepKind { Setup, Command, Script };

struct Step {
  StepKind Kind = StepKind::Command;
  int Line = 0;                       // where it stands in the page, from 1
  std::string Text;                   // the commands
  std::vector<std::string> Expected;  // a command's output, a line each
  std::vector<std::string> Needs;     // programs without which the block is left out
};

struct Page {
  std::vector<Step> Steps;
  std::vector<std::string> Problems;  // markers or blocks that cannot be read
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool isBlank(const std::string& line) { return trimmed(line).empty(); }

Page readPage(const std::string& text) {
  Page page;
  const std::vector<std::string> lines = linesOf(text);
  bool notRun = false;
  std::vector<std::string> needs;
  const std::string marker = "<!-- example ";
  for (std::size_t at = 0; at < lines.size();) {
    const int lineNumber = static_cast<int>(at) + 1;
    if (lines[at].starts_with(marker)) {
      std::vector<std::string> body{lines[at].substr(marker.size())};
      while (body.back().find("-->") == std::string::npos && ++at < lines.size()) body.push_back(lines[at]);
      ++at;
      std::string& last = body.back();
      if (last.find("-->") == std::string::npos) {
        page.Problems.push_back("line " + std::to_string(lineNumber) + ": a marker without its end \"-->\"");
        break;
      }
      last.erase(last.find("-->"));
      const std::string head = body.front();
      if (head.starts_with("setup:")) {
        std::vector<std::string> commands(body.begin() + 1, body.end());
        if (trimmed(head.substr(6)).empty() || commands.empty()) {
          page.Problems.push_back("line " + std::to_string(lineNumber) + ": a setup needs its reason and commands");
        }
        page.Steps.push_back({StepKind::Setup, lineNumber, joined(commands), {}, {}});
      } else if (head.starts_with("not run:")) {
        if (trimmed(head.substr(8)).empty()) {
          page.Problems.push_back("line " + std::to_string(lineNumber) + ": a block left out needs its reason");
        }
        notRun = true;
      } else if (head.starts_with("needs:")) {
        std::istringstream words(head.substr(6));
        for (std::string word; words >> word;) needs.push_back(word);
      } else {
        page.Problems.push_back("line " + std::to_string(lineNumber) + ": an unknown marker: " + head);
      }
      continue;
    }
    if (!lines[at].starts_with("    ") || (at > 0 && !isBlank(lines[at - 1]))) {
      ++at;
      continue;
    }
    std::vector<std::string> block;
    for (; at < lines.size() && (lines[at].starts_with("    ") || isBlank(lines[at])); ++at) {
      block.push_back(isBlank(lines[at]) ? "" : lines[at].substr(4));
    }
    while (block.back().empty()) block.pop_back();
    if (notRun) {
      notRun = false;
      needs.clear();
      continue;
    }
    if (!block.front().starts_with("$ ")) {
      for (const std::string& line : block) {
        if (line.starts_with("$ ")) {
          page.Problems.push_back("line " + std::to_string(lineNumber) + ": a script with a \"$ \" line in it");
        }
      }
      page.Steps.push_back({StepKind::Script, lineNumber, joined(block), {}, needs});
    } else {
      for (std::size_t i = 0; i < block.size(); ++i) {
        if (block[i].starts_with("$ ")) {
          page.Steps.push_back({StepKind::Command, lineNumber + static_cast<int>(i), block[i].substr(2), {}, needs});
        } else {
          page.Steps.back().Expected.push_back(block[i]);
        }
      }
    }
    needs.clear();
  }
  return page;
}

// Whether the lines written match those expected, where "..." stands for any lines, none too.
bool linesMatch(const std::vector<std::string>& written, std::size_t w, const std::vector<std::string>& expected,
                std::size_t e) {
  if (e == expected.size()) return w == written.size();
  if (expected[e] == "...") {
    for (std::size_t skip = w; skip <= written.size(); ++skip) {
      if (linesMatch(written, skip, expected, e + 1)) return true;
    }
    return false;
  }
  return w < written.size() && written[w] == expected[e] && linesMatch(written, w + 1, expected, e + 1);
}

bool outputMatches(const std::string& output, const std::vector<std::string>& expected) {
  if (output == joined(expected)) return true;
  if (std::find(expected.begin(), expected.end(), "...") == expected.end()) return false;
  if (!output.empty() && !output.ends_with('\n')) return false;
  return linesMatch(linesOf(output), 0, expected, 0);
}

std::string shellQuoted(const std::string& text) {
  return "'" + std::regex_replace(text, std::regex("'"), "'\\''") + "'";
}

// What bash runs before each step: the screen and the output in one stream as a terminal shows
// them, a pipe that fails when any of its programs fails, the scratch directory as the home and
// the built programs first on the PATH.
std::string prelude(const ScratchDirectory& scratch) {
  std::string programs;
  for (const char* program : {MAKETEST_PATH, NEWFMT_PATH, MARMOT_SHOW_PATH, MARMOT_IMPORT_PATH, MARMOT_SYNC_PATH}) {
    programs += std::filesystem::path(program).parent_path().string() + ":";
  }
  return "exec 2>&1\nset -o pipefail\nunset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME\nexport HOME=" +
         shellQuoted(scratch.Path) + " PATH=" + shellQuoted(programs) + "\"$PATH\"\n";
}

ProgramResult runStep(const ScratchDirectory& scratch, const std::string& commands) {
  return runProgram("/bin/bash", {"-c", prelude(scratch) + commands}, scratch.Path);
}

// The pages: the README and every page of docs/, by their paths in the source tree.
std::vector<std::string> pages() {
  std::vector<std::string> names{"README.md"};
  for (const std::string& name : directoryEntries(SourceDirectory + "/docs")) {
    if (name.ends_with(".md")) names.push_back("docs/" + name);
  }
  return names;
}

// Runs the examples of every page in order, each page in a scratch directory of its own. The
// blocks that need an outside program (an address book) run only in the case that declares the
// ecosystem label, and there only where the program is installed; that case runs only the pages
// that have such blocks.
void runExamples(bool withOutsidePrograms) {
  for (const std::string& name : pages()) {
    SCOPED_TRACE(name);
    const Page page = readPage(readFile(SourceDirectory + "/" + name));
    const bool hasOutsidePrograms =
        std::any_of(page.Steps.begin(), page.Steps.end(), [](const Step& step) { return !step.Needs.empty(); });
    if (withOutsidePrograms && !hasOutsidePrograms) continue;
    for (const std::string& problem : page.Problems) ADD_FAILURE() << name << ": " << problem;
    if (name == "README.md") {
      EXPECT_FALSE(page.Steps.empty()) << "the README's examples were not found";
    }
    ScratchDirectory scratch;
    for (const Step& step : page.Steps) {
      const std::string where = name + ":" + std::to_string(step.Line);
      SCOPED_TRACE(where + ": " + step.Text);
      if (!step.Needs.empty() && !withOutsidePrograms) {
        std::cout << where << ": left to DocsExamples.TheExamplesWithAddressBooksRunAsWritten\n";
        continue;
      }
      bool installed = true;
      for (const std::string& program : step.Needs) {
        installed = installed && runStep(scratch, "command -v " + shellQuoted(program)).ExitStatus == 0;
      }
      if (!installed) {
        std::cout << where << ": not run, as it needs what is not installed here\n";
        continue;
      }
      const ProgramResult result = runStep(scratch, step.Text);
      EXPECT_EQ(result.ExitStatus, 0) << result.Output;
      if (step.Kind == StepKind::Command) {
        EXPECT_TRUE(outputMatches(result.Output, step.Expected)) << "the page shows:\n"
                                                                 << joined(step.Expected) << "the command wrote:\n"
                                                                 << result.Output;
      }
    }
  }
}

TEST(DocsExamples, EveryExampleRunsAsWritten) { runExamples(false); }

LABELLED_TEST(DocsExamples, TheExamplesWithAddressBooksRunAsWritten, "ecosystem") {
  ASSERT_TRUE(usesLabel("ecosystem"));
  runExamples(true);
}

// The heading anchors of a page, as the pages' host makes them: lower case, the signs but '-'
// and '_' dropped, each blank a '-'.
std::set<std::string> anchorsOf(const std::string& text) {
  std::set<std::string> anchors;
  for (const std::string& line : linesOf(text)) {
    if (!line.starts_with("#")) continue;
    std::string anchor;
    for (char c : trimmed(line.substr(line.find_first_not_of('#')))) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
        anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (c == ' ') {
        anchor += '-';
      }
    }
    anchors.insert(anchor);
  }
  return anchors;
}

// Written by `tools/bench --write`, so a checkout may not have it yet; once it is there, the links
// to it are checked as any others.
const std::set<std::string> GeneratedPages{"docs/benchmarks.md"};

TEST(DocsLinks, EveryRelativeLinkLeadsToAPageAndHeadingThatExist) {
  const std::regex link(R"(\]\(([^)\s]+)\))");
  for (const std::string& name : pages()) {
    const std::string text = readFile(SourceDirectory + "/" + name);
    const std::filesystem::path directory = std::filesystem::path(name).parent_path();
    for (auto m = std::sregex_iterator(text.begin(), text.end(), link); m != std::sregex_iterator(); ++m) {
      const std::string target = (*m)[1];
      if (target.find("://") != std::string::npos || target.starts_with("mailto:")) continue;
      const std::size_t hash = target.find('#');
      const std::string file = target.substr(0, hash);
      const std::string linked = file.empty() ? name : (directory / file).lexically_normal().string();
      const std::string path = SourceDirectory + "/" + linked;
      if (!fileExists(path)) {
        EXPECT_TRUE(GeneratedPages.contains(linked)) << name << ": " << target << ": no file " << linked;
        continue;
      }
      if (hash != std::string::npos) {
        EXPECT_TRUE(anchorsOf(readFile(path)).contains(target.substr(hash + 1)))
            << name << ": " << target << ": no such heading in " << linked;
      }
    }
  }
}

}  // namespace
