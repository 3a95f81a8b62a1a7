#include "test_labels.h"

#include <cstdio>
#include <map>
#include <set>

namespace {

// Made at its first use, so that declarations in any file may come first.
std::map<std::string, std::set<std::string>>& declared() {
  static std::map<std::string, std::set<std::string>> labels;
  return labels;
}

// "Suite.Name" of a case: a parameterized one loses its prefix ("Injected/") and its value.
std::string baseNameOf(const testing::TestInfo& test) {
  std::string suite = test.test_suite_name(), name = test.name();
  if (std::size_t slash = suite.find('/'); slash != std::string::npos) suite.erase(0, slash + 1);
  if (std::size_t slash = name.find('/'); slash != std::string::npos) name.erase(slash);
  return suite + "." + name;
}

}  // namespace

bool declareLabels(std::string_view test, std::initializer_list<std::string_view> labels) {
  std::set<std::string>& of = declared()[std::string(test)];
  for (std::string_view label : labels) of.emplace(label);
  return true;
}

testing::AssertionResult usesLabel(std::string_view label) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return testing::AssertionFailure() << "no case is running";
  auto found = declared().find(baseNameOf(*test));
  if (found != declared().end() && found->second.contains(std::string(label))) return testing::AssertionSuccess();
  return testing::AssertionFailure() << baseNameOf(*test) << " needs the label " << label
                                     << ": define it with LABELLED_TEST(..., \"" << label << "\")";
}

// "--marmot-labels" prints "Suite.Name label,label" for each case that declared labels, which the
// registration of the tests with ctest reads; anything else runs the cases.
int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--marmot-labels") {
    for (const auto& [test, labels] : declared()) {
      if (labels.empty()) continue;
      std::string line = test + " ";
      for (const std::string& label : labels) line += label + (&label == &*labels.rbegin() ? "\n" : ",");
      std::fputs(line.c_str(), stdout);
    }
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
