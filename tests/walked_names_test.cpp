// Every name that maketest, marmot-show and marmot-import open goes through the walk of newfmt's
// data file: root is never led by another user's link or directory to a file of a third owner,
// root's included, and the links of one's own or of root's still lead anywhere.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "conversion_model.h"
#include "planted_entries.h"
#include "program_run.h"

namespace {

const std::string Maketest = MAKETEST_PATH;
const std::string Show = MARMOT_SHOW_PATH;
const std::string Import = MARMOT_IMPORT_PATH;
constexpr uid_t Root = 0;

const std::string Data = everyByteValue(OldLength * 2);
const std::string Csv = "last_name,first_name\nDoe,Jane\n";
const std::string Card = "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Doe;Jane;;;\r\nEND:VCARD\r\n";
const std::string Written = "marmot-import: 1 record written to out.dat\n";
const std::string Unsafe = ": another user's directory or link on its way leads to a third owner's file\n";

struct WalkCase {
  std::string Title;
  std::vector<Planted> Before;
  std::string Program;
  std::vector<std::string> Arguments;
  std::string Directory;  // where the run starts, in the scratch directory
  bool AsNobody;
  int ExitStatus;
  std::optional<std::string> Errors;  // the standard error, where it is checked
};

// clang-format off
std::vector<WalkCase> walkCases() {
  // The neighbour nobody's directory, and root's private files that its links lead to.
  const Planted theirs{"u", DirectoryEntry, NobodyId, 0755};
  const std::vector<Planted> rootsFiles{
      theirs, {"root.dat", Data, Root, 0600}, {"root.csv", Csv, Root, 0600}, {"cards", DirectoryEntry, Root, 0700},
      {"cards/a.vcf", Card, Root, 0600}};
  auto with = [&](std::vector<Planted> more) {
    more.insert(more.begin(), rootsFiles.begin(), rootsFiles.end());
    return more;
  };
  return {
      // Refused, nothing read and nothing written: root led by nobody's link to root's file.
      {"ImportsFile", with({{"u/in.csv", linkTo("@/root.csv"), NobodyId}}),
       Import, {"-q", "-o", "out.dat", "u/in.csv"}, "", false, 1, "marmot-import: u/in.csv" + Unsafe},
      {"ImportsFileByARelativeLink", with({{"u/in.csv", linkTo("../root.csv"), NobodyId}}),
       Import, {"-q", "-o", "out.dat", "u/in.csv"}, "", false, 1, "marmot-import: u/in.csv" + Unsafe},
      {"ImportsDirectory", with({{"u/cards", linkTo("@/cards"), NobodyId}}),
       Import, {"-q", "-o", "out.dat", "u/cards"}, "", false, 1, "marmot-import: u/cards" + Unsafe},
      {"ImportsDataFile", with({{"u/out", linkTo("@/cards"), NobodyId}}),
       Import, {"-q", "-o", "u/out/new.dat", "root.csv"}, "", false, 1, "marmot-import: u/out/new.dat" + Unsafe},
      {"ShowsFile", with({{"u/data.dat", linkTo("@/root.dat"), NobodyId}}),
       Show, {"--layout=old", "u/data.dat"}, "", false, 1, "marmot-show: u/data.dat" + Unsafe},
      {"ChecksFile", with({{"u/data.dat", linkTo("../root.dat"), NobodyId}}),
       Show, {"--check", "u/data.dat"}, "", false, 1, "marmot-show: u/data.dat" + Unsafe},
      // Root's card among the cards of nobody's vdir, as a hard link or a move can put it there.
      {"ImportsRootsCardInAUsersVdir",
       with({{"u/v", DirectoryEntry, NobodyId, 0755}, {"u/v/secret.vcf", Card, Root, 0600}}),
       Import, {"-q", "-o", "out.dat", "u/v"}, "", false, 1, "marmot-import: u/v/secret.vcf" + Unsafe},
      // Root's "test.dat" in nobody's directory: nobody could have given any file of root's that name.
      {"MaketestsTestFile", with({{"u/test.dat", Data, Root, 0600}}),
       Maketest, {}, "u", false, 75, "\nError 75 at pgm-ctr: 21\n"},

      // Read or written: links and directories of one's own or of root's lead anywhere, and
      // another user's to that user's own files.
      {"ImportsTheUsersOwnLink", {theirs, {"u/mine.csv", Csv, NobodyId}, {"u/link.csv", linkTo("mine.csv"), NobodyId}},
       Import, {"-o", "out.dat", "link.csv"}, "u", true, 0, Written},
      {"ImportsTheUsersOwnLinkToADirectory",
       {theirs, {"u/cards", DirectoryEntry, NobodyId, 0755}, {"u/cards/a.vcf", Card, NobodyId}, {"u/link", linkTo("cards"), NobodyId}},
       Import, {"-o", "out.dat", "link"}, "u", true, 0, Written},
      {"ImportsAUsersVdir", {theirs, {"u/v", DirectoryEntry, NobodyId, 0755}, {"u/v/a.vcf", Card, NobodyId}},
       Import, {"-o", "out.dat", "u/v"}, "", false, 0, Written},
      {"ImportsThroughRootsLink", with({{"link.csv", linkTo("@/root.csv")}}),
       Import, {"-o", "out.dat", "link.csv"}, "", false, 0, Written},
      {"ShowsThroughRootsLink", {theirs, {"u/data.dat", Data, NobodyId}, {"link.dat", linkTo("@/u/data.dat")}},
       Show, {"--layout=old", "--detect", "link.dat"}, "", false, 0, ""},
      {"ShowsThroughAnotherUsersLinkToThatUsersFile",
       {theirs, {"u/data.dat", Data, NobodyId}, {"u/link.dat", linkTo("data.dat"), NobodyId}},
       Show, {"--layout=old", "--detect", "u/link.dat"}, "", false, 0, ""},
      {"ShowsThroughTheUsersOwnLink", {theirs, {"u/data.dat", Data, NobodyId}, {"u/link.dat", linkTo("@/u/data.dat"), NobodyId}},
       Show, {"--layout=old", "--detect", "link.dat"}, "u", true, 0, ""},
      {"MaketestMakesTestFileInAnotherUsersDirectory", {theirs}, Maketest, {}, "u", false, 0, std::nullopt},
  };
}
// clang-format on

void PrintTo(const WalkCase& walk, std::ostream* out) { *out << walk.Title; }

class WalkedNames : public testing::TestWithParam<WalkCase> {};

std::string showCase(const testing::TestParamInfo<WalkCase>& info) { return info.param.Title; }

LABELLED_TEST_P(WalkedNames, ANameLeadsOnlyWhereItsOwnersMayLead, "root") {
  const WalkCase& walk = GetParam();
  SKIP_UNLESS_ROOT("needs root, to plant other users' files and links");
  ScratchDirectory directory;
  for (const Planted& planted : walk.Before) plant(directory, planted);
  auto before = everything(directory.Path);

  ProgramResult run = runProgram(walk.Program, walk.Arguments, directory / walk.Directory, {.AsNobody = walk.AsNobody});

  ASSERT_EQ(run.ExitStatus, walk.ExitStatus) << run.Errors;
  if (walk.Errors) {
    EXPECT_EQ(run.Errors, *walk.Errors);
  }
  if (walk.ExitStatus != 0) {
    EXPECT_EQ(run.Output, "");
    EXPECT_TRUE(everything(directory.Path) == before) << "a refused run changed a name or a byte";
  } else if (walk.Program == Show) {
    EXPECT_EQ(run.Output, "old 2\n");
  } else if (walk.Program == Import) {
    EXPECT_EQ(readFile(directory / walk.Directory + "/out.dat").size(), 322u);
  } else {
    EXPECT_EQ(readFile(directory / walk.Directory + "/test.dat").size(), 500 * OldLength);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, WalkedNames, testing::ValuesIn(walkCases()), showCase);

// What root makes in another user's directory is that user's, so root's next run there finds no
// third owner's file on its way, and the user keeps what lies in the user's own directory.
LABELLED_TEST(WalkedNames, TheTestFileThatRootMakesInAUsersDirectoryIsTheUsers, "root") {
  SKIP_UNLESS_ROOT("needs root, to run in another user's directory");
  ScratchDirectory directory;
  plant(directory, {"u", DirectoryEntry, NobodyId, 0755});
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ProgramResult made = runProgram(Maketest, {}, directory / "u");
    ASSERT_EQ(made.ExitStatus, 0) << made.Errors;
    struct stat status {};
    ASSERT_EQ(stat((directory / "u/test.dat").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, NobodyId);
    EXPECT_EQ(status.st_gid, NobodyId);
    EXPECT_EQ(status.st_size, 500 * OldLength);
  }
}

}  // namespace
