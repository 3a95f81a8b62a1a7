// newfmt on names that lead through other users' directories and links: whom a name may lead a
// run to, names that could mean two files, and the current directory that receives the original.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "conversion_model.h"
#include "program_run.h"

namespace {

// Which links the system follows and lets be made is part of what these cases expect.
const SystemSwitchesLock switchesInUse(SystemSwitchesLock::Use::DependsOnThem);

const std::string Newfmt = NEWFMT_PATH;
constexpr uid_t Root = 0, Neighbour = 1;  // the neighbour is the system's user 1, daemon on most systems

const std::string Data = everyByteValue(OldLength * 3);
const std::string OtherData = everyByteValue(OldLength * 2, 11);

// An entry made before the run: a file's bytes, linkTo(target) or DirectoryEntry, whose it is and
// its mode. "@" in a link's target stands for the scratch directory, for a target from the root.
struct Planted {
  std::string Name;
  std::string Entry;
  uid_t Owner = Root;
  mode_t Mode = 0644;
};

struct PathCase {
  std::string Title;
  std::vector<Planted> Before;
  std::string Directory;  // where the run starts, in the scratch directory
  std::string Name;       // as typed; "@" stands for the scratch directory
  bool AsNobody;
  int ExitStatus;
  int Location;              // of the report; for a conversion, unused
  std::string Converted;     // the name that holds the conversion afterwards; empty for a refusal
  std::string OldFile = "";  // where "oldfile.dat" is, for a conversion
};

std::string substituted(std::string text, const std::string& scratch) {
  return text.starts_with("@") ? scratch + text.substr(1) : text;
}

// Every entry under the directory and what it holds, links not followed.
std::map<std::string, std::optional<std::string>> everything(const std::string& top) {
  std::map<std::string, std::optional<std::string>> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
    entries[entry.path().string()] = entryAt(entry.path().string());
  }
  return entries;
}

void plant(const ScratchDirectory& directory, const Planted& planted) {
  std::string path = directory / planted.Name;
  std::string entry = planted.Entry;
  const std::string linkStart = linkTo("").substr(0, linkTo("").size() - 1);
  bool isLink = entry.starts_with(linkStart);
  if (isLink)
    entry = linkTo(substituted(entry.substr(linkStart.size(), entry.size() - linkStart.size() - 1), directory.Path));
  makeEntry(path, entry);
  if (!isLink) {
    ASSERT_EQ(chmod(path.c_str(), planted.Mode), 0) << path;
  }
  ASSERT_EQ(lchown(path.c_str(), planted.Owner, planted.Owner), 0) << path;
}

// clang-format off
std::vector<PathCase> pathCases() {
  const std::string converted = convertedFile(Data);
  Planted strangersDirectory{"m", DirectoryEntry, NobodyId, 0755};
  Planted rootsFile{"victim.dat", OtherData, Root, 0600};
  return {
      // Refused before anything is made: another user's link or directory leads to a third owner.
      {"RootIsNotLedByAnotherUsersLinkToARootFile",
       {strangersDirectory, rootsFile, {"m/contacts.dat", linkTo("@/victim.dat"), NobodyId}},
       "", "m/contacts.dat", false, 75, 1, ""},
      {"RootInAnotherUsersDirectoryIsNotLedByARelativeLink",
       {strangersDirectory, rootsFile, {"m/contacts.dat", linkTo("../victim.dat"), NobodyId}},
       "m", "contacts.dat", false, 75, 1, ""},
      {"AUserIsNotLedByANeighboursLinkToTheUsersOwnFile",
       {{"mine.dat", Data, NobodyId}, {"n", DirectoryEntry, Neighbour, 0755},
        {"n/contacts.dat", linkTo("../mine.dat"), Neighbour}},
       "", "n/contacts.dat", true, 75, 1, ""},
      {"ALinkInASharedStickyDirectoryIsNotFollowedForAnotherUser",
       {{"s", DirectoryEntry, Root, 01777}, {"s/theirs.dat", Data, NobodyId}, {"s/marmot.dat", linkTo("theirs.dat"), NobodyId}},
       "", "s/marmot.dat", false, 75, 1, ""},
      // Names that could mean two files: another user's exact spelling beside the user's own.
      {"ADirectoryOnTheWaySpelledAlsoInAnotherCase",
       {{"s", DirectoryEntry, Root, 01777}, {"s/MARMOT", DirectoryEntry, Root, 0755}, {"s/MARMOT/MARMOT.DAT", Data},
        {"s/marmot", DirectoryEntry, NobodyId, 0755}, rootsFile, {"s/marmot/marmot.dat", linkTo("@/victim.dat"), NobodyId}},
       "", "s/marmot/marmot.dat", false, 58, 1, ""},
      {"TwinsOnTheWayWithoutTheExactSpelling",
       {{"s", DirectoryEntry, Root, 01777}, {"s/Sub", DirectoryEntry, Root, 0755}, {"s/Sub/data.dat", Data},
        {"s/SUB", DirectoryEntry, NobodyId, 0755}, {"s/SUB/data.dat", OtherData, NobodyId}},
       "", "s/sub/data.dat", false, 58, 1, ""},
      {"TheDataFileSpelledAlsoInAnotherCase",
       {{"s", DirectoryEntry, Root, 0777}, {"s/MARMOT.DAT", Data}, {"s/marmot.dat", OtherData, NobodyId}},
       "", "s/marmot.dat", false, 58, 15, ""},
      {"ABareLinkBesideTheDataFile",
       {{"s", DirectoryEntry, Root, 0777}, {"s/MARMOT.DAT", Data}, rootsFile, {"s/marmot.dat", linkTo("../victim.dat"), NobodyId}},
       "", "s/marmot.dat", false, 75, 1, ""},
      // The original would get its second name in a stranger's directory, where the stranger reads it.
      {"TheCurrentDirectoryOfAStranger",
       {strangersDirectory, {"root.dat", Data, Root, 0600}},
       "m", "@/root.dat", false, 75, 5, ""},

      // Converted: links and directories of one's own or of root's lead anywhere.
      {"AUsersOwnLinkWrittenFromTheRoot",
       {{"d", DirectoryEntry, NobodyId, 0755}, {"d/real.dat", Data, NobodyId}, {"d/link.dat", linkTo("@/d/real.dat"), NobodyId}},
       "d", "link.dat", true, 0, 0, "d/real.dat", "d"},
      {"RootsLinkToAUsersFile",
       {strangersDirectory, {"m/contacts.dat", Data, NobodyId}, {"link.dat", linkTo("@/m/contacts.dat")}},
       "", "link.dat", false, 0, 0, "m/contacts.dat", ""},
      {"AUsersOwnFileInASharedStickyDirectory",
       {{"s", DirectoryEntry, Root, 01777}, {"s/marmot.dat", Data, NobodyId}},
       "s", "marmot.dat", true, 0, 0, "s/marmot.dat", "s"},
      {"RootConvertsAUsersFileInThatUsersDirectory",
       {strangersDirectory, {"m/marmot.dat", Data, NobodyId}},
       "m", "marmot.dat", false, 0, 0, "m/marmot.dat", "m"},
      // Root's file in the user's own directory, from a shared sticky directory: the original
      // could not be renamed there once traded, so the two renames are made instead.
      {"RootsFileInTheUsersDirectoryFromASharedStickyDirectory",
       {{"u", DirectoryEntry, NobodyId, 0755}, {"u/data.dat", Data, Root, 0644}, {"t", DirectoryEntry, Root, 01777}},
       "t", "../u/data.dat", true, 0, 0, "u/data.dat", "t"},
  };
}
// clang-format on

void PrintTo(const PathCase& path, std::ostream* out) { *out << path.Title; }

class SharedPaths : public testing::TestWithParam<PathCase> {};

std::string showCase(const testing::TestParamInfo<PathCase>& info) { return info.param.Title; }

LABELLED_TEST_P(SharedPaths, ANameLeadsOnlyWhereItsOwnersMayLead, "root") {
  const PathCase& path = GetParam();
  SKIP_UNLESS_ROOT("needs root, to plant other users' files and links");
  ScratchDirectory directory;
  for (const Planted& planted : path.Before) plant(directory, planted);
  auto before = everything(directory.Path);

  ProgramResult run = runProgram(Newfmt, {substituted(path.Name, directory.Path)}, directory / path.Directory,
                                 {.AsNobody = path.AsNobody});

  ASSERT_EQ(run.ExitStatus, path.ExitStatus) << run.Errors;
  if (path.Converted.empty()) {
    EXPECT_EQ(run.Errors, errorReport(path.ExitStatus, path.Location));
    EXPECT_TRUE(everything(directory.Path) == before) << "a refused run changed a name or a byte";
    return;
  }
  EXPECT_TRUE(readFile(directory / path.Converted) == convertedFile(Data));
  EXPECT_TRUE(readFile(directory / path.OldFile + "/oldfile.dat") == Data);
  EXPECT_FALSE(fileExists(directory / path.Directory + "/newdata.dat"));
}

INSTANTIATE_TEST_SUITE_P(Table, SharedPaths, testing::ValuesIn(pathCases()), showCase);

}  // namespace
