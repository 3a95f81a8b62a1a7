// newfmt on names that lead through other users' directories and links: whom a name may lead a
// run to, names that could mean two files, and the current directory that receives the original.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "conversion_model.h"
#include "planted_entries.h"
#include "program_run.h"

namespace {

// Which links the system follows and lets be made is part of what these cases expect.
const SystemSwitchesLock switchesInUse(SystemSwitchesLock::Use::DependsOnThem);

const std::string Newfmt = NEWFMT_PATH;
constexpr uid_t Root = 0, Neighbour = 1;  // the neighbour is the system's user 1, daemon on most systems

const std::string Data = everyByteValue(OldLength * 3);
const std::string OtherData = everyByteValue(OldLength * 2, 11);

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
      // Anyone could remove it from a directory that anyone may write and that is not sticky.
      {"ACurrentDirectoryThatAnyoneMayWrite",
       {{"w", DirectoryEntry, Root, 0777}, {"w/data.dat", Data, Root, 0644}},
       "w", "data.dat", false, 75, 5, ""},


      // Converted: links and directories of one's own or of root's lead anywhere.
      {"AUsersOwnLinkWrittenFromTheRoot",
       {{"d", DirectoryEntry, NobodyId, 0755}, {"d/real.dat", Data, NobodyId}, {"d/link.dat", linkTo("@/d/real.dat"), NobodyId}},
       "d", "link.dat", true, 0, 0, "d/real.dat", "d"},
      {"RootsLinkToAUsersFile",
       {strangersDirectory, {"m/contacts.dat", Data, NobodyId}, {"link.dat", linkTo("@/m/contacts.dat")}},
       "", "link.dat", false, 0, 0, "m/contacts.dat", ""},
      // Its group is its owner's to choose.
      {"ACurrentDirectoryThatItsGroupMayWrite",
       {{"w", DirectoryEntry, Root, 0775}, {"w/data.dat", Data, Root, 0644}},
       "w", "data.dat", false, 0, 0, "w/data.dat", "w"},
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

// A user whom the current directory's access list lets write there could remove "oldfile.dat" as
// well as one whom its permission bits let.
LABELLED_TEST(SharedPaths, ACurrentDirectoryWhoseAccessListLetsAnotherUserWriteIsRefused, "root") {
  SKIP_UNLESS_ROOT("needs root, to name another user in an access list");
  if (!fileExists("/usr/bin/setfacl")) GTEST_SKIP() << "setfacl is not installed; tools/install-deps installs it";
  ScratchDirectory directory;
  plant(directory, {"w", DirectoryEntry, Root, 0755});
  plant(directory, {"w/data.dat", Data, Root, 0644});
  ProgramResult listed = runProgram("/usr/bin/setfacl", {"-m", "u:nobody:rwx", directory / "w"}, directory.Path);
  if (listed.ExitStatus != 0) GTEST_SKIP() << "no access lists here: " << listed.Errors;
  auto before = everything(directory.Path);

  ProgramResult run = runProgram(Newfmt, {"data.dat"}, directory / "w");

  EXPECT_EQ(run.ExitStatus, 75);
  EXPECT_EQ(run.Errors, errorReport(75, 5));
  EXPECT_TRUE(everything(directory.Path) == before);
}

// The special links of /proc lead where the system resolves them, which is not where their text
// says: their text names a file that the run would reach instead.
struct SpecialLink {
  std::string Title;
  bool Removed;   // the file held open has lost its name
  bool Namesake;  // a file of the name that the link's text gives
  int ExitStatus;
};

class OpenFileLinks : public testing::TestWithParam<SpecialLink> {};

TEST_P(OpenFileLinks, LeadOnlyToTheFileHeldOpen) {
  const SpecialLink& link = GetParam();
  ScratchDirectory directory;
  std::string held = directory / "r.dat";
  writeFile(held, Data);
  int handle = open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(handle, 0);
  // The text of the link of a file that lost its name is the name with " (deleted)" after it.
  if (link.Removed) {
    ASSERT_EQ(unlink(held.c_str()), 0);
  }
  if (link.Namesake) writeFile(held + " (deleted)", OtherData);
  std::string name = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(handle);

  ProgramResult run = runProgram(Newfmt, {name}, directory.Path);
  close(handle);

  ASSERT_EQ(run.ExitStatus, link.ExitStatus) << run.Errors;
  if (link.ExitStatus == 0) {
    EXPECT_TRUE(readFile(held) == convertedFile(Data));
    return;
  }
  EXPECT_EQ(run.Errors, errorReport(75, 1));
  if (link.Namesake) {
    EXPECT_TRUE(readFile(held + " (deleted)") == OtherData);
  }
  EXPECT_EQ(directoryEntries(directory.Path),
            link.Namesake ? std::vector<std::string>{"r.dat (deleted)"} : std::vector<std::string>{});
}

void PrintTo(const SpecialLink& link, std::ostream* out) { *out << link.Title; }

std::string showLink(const testing::TestParamInfo<SpecialLink>& info) { return info.param.Title; }

INSTANTIATE_TEST_SUITE_P(Table, OpenFileLinks,
                         testing::Values(SpecialLink{"ARemovedFileBesideItsNamesake", true, true, 75},
                                         SpecialLink{"ARemovedFileAlone", true, false, 75},
                                         SpecialLink{"AFileThatKeepsItsName", false, false, 0}),
                         showLink);

// A process in a mount namespace of its own sees a file system mounted over a directory; through
// its root in /proc, a name must not lead to the file that the host has under the same path.
LABELLED_TEST(MountNamespaces, AProcessRootIsNotTakenForTheHostsRoot, "root") {
  SKIP_UNLESS_ROOT("needs root, to make a mount namespace and mount in it");
  ScratchDirectory directory;
  std::string hosts = directory / "b";
  ASSERT_EQ(mkdir(hosts.c_str(), 0755), 0);
  writeFile(hosts + "/b.dat", OtherData);
  ASSERT_EQ(chown(hosts.c_str(), NobodyId, NobodyId), 0);
  ASSERT_EQ(chown((hosts + "/b.dat").c_str(), NobodyId, NobodyId), 0);
  StartedProgram other = startProgram(
      "/bin/sh",
      {"-c", "exec unshare -m --propagation private sh -c 'mount -t tmpfs none \"$0\" && exec sleep 60' " + hosts},
      directory.Path);
  std::string throughRoot = "/proc/" + std::to_string(other.Process) + "/root" + hosts;
  struct stat host {
  }, seen{};
  ASSERT_EQ(stat(hosts.c_str(), &host), 0);
  bool mounted = false;
  for (int tries = 0; tries < 500 && !mounted; ++tries) {
    mounted = stat(throughRoot.c_str(), &seen) == 0 && seen.st_dev != host.st_dev;
    if (!mounted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!mounted) {
    kill(other.Process, SIGKILL);
    ProgramResult made = finishProgram(other);
    GTEST_SKIP() << "no mount namespace could be made here: " << made.Errors;
  }
  writeFile(throughRoot + "/b.dat", Data);

  ProgramResult run = runProgram(Newfmt, {throughRoot + "/b.dat"}, directory.Path);
  std::string inNamespace = readFile(throughRoot + "/b.dat");
  kill(other.Process, SIGKILL);
  finishProgram(other);

  ASSERT_EQ(run.ExitStatus, 75) << run.Errors;
  EXPECT_EQ(run.Errors, errorReport(75, 1));
  EXPECT_TRUE(readFile(hosts + "/b.dat") == OtherData);
  EXPECT_TRUE(inNamespace == Data);
  EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{"b"});
  EXPECT_EQ(directoryEntries(hosts), std::vector<std::string>{"b.dat"});
}

}  // namespace
