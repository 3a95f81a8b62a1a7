// The case rule of file names over a scratch tree: probing a name's spellings and listing the
// directory find the same entries for every name, and the walk, whichever way it takes, finds the
// same entry and refuses the same twins.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "os_names.h"
#include "program_run.h"
#include "test_labels.h"

namespace {

void makeFile(const std::string& path) { std::ofstream(path) << "x"; }

// A directory whose size (st_size) makes the walk probe a name of one or two letters, on tmpfs as
// on a disk.
void fillDirectory(const std::string& directory) {
  mkdir(directory.c_str(), 0755);
  for (int i = 0; i < 200; ++i) makeFile(directory + "/" + std::to_string(100000 + i));
}

std::int64_t sizeOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

struct LikeCase {
  const char* Name;
  std::vector<std::string> Alike;  // in byte order
};

// clang-format off
const LikeCase LikeCases[] = {
    {"exact.dat",  {"exact.dat"}},
    {"EXACT.DAT",  {"exact.dat"}},                            // another case
    {"data.dat",   {"DATA.DAT", "Data.Dat", "data.dat"}},     // twins, the first in byte order first
    {"b",          {"B", "b"}},
    {"café.dat",   {"CAFé.DAT"}},                             // é is two bytes that never vary
    {"CAFÉ.DAT",   {"CAFÉ.dat"}},
    {"1234",       {"1234"}},                                 // no letters: one spelling
    {"link.dat",   {"LINK.DAT", "link.dat"}},                 // two names of one file
    {"dangling",   {"Dangling"}},                             // a link to nothing is an entry
    {"sub",        {"Sub"}},
    {"averylongnamewithmanyletters.txt", {"AVeryLongNameWithManyLetters.TXT"}},  // too many to probe
    {"missing.dat", {}},
    {"..",          {}},                                      // never an entry of its own
};
// clang-format on

TEST(CaseRule, ProbingAndListingFindTheSameEntries) {
  ScratchDirectory scratch;
  for (const char* name : {"exact.dat", "DATA.DAT", "Data.Dat", "data.dat", "B", "b", "CAFé.DAT", "CAFÉ.dat", "1234",
                           "LINK.DAT", "AVeryLongNameWithManyLetters.TXT"}) {
    makeFile(scratch / name);
  }
  ASSERT_EQ(link((scratch / "LINK.DAT").c_str(), (scratch / "link.dat").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (scratch / "Dangling").c_str()), 0);
  ASSERT_EQ(mkdir((scratch / "Sub").c_str(), 0755), 0);
  WalkedName walked = osWalkDirectoryName(scratch.Path);
  ASSERT_EQ(walked.End, WalkEnd::Found);
  OsDirectory directory = std::move(walked.Directory);
  for (const LikeCase& like : LikeCases) {
    for (CaseWay way : {CaseWay::Probe, CaseWay::List}) {
      OsError found;
      EXPECT_EQ(osEntriesLike(directory, like.Name, way, found), like.Alike)
          << like.Name << (way == CaseWay::Probe ? " probed" : " listed");
      EXPECT_FALSE(found) << like.Name;
    }
  }
}

// A directory that may be searched but not read shows no names either way; root reads it.
TEST(CaseRule, ASearchOnlyDirectoryShowsNoNamesEitherWay) {
  ScratchDirectory scratch;
  const std::string searched = scratch / "searched";
  ASSERT_EQ(mkdir(searched.c_str(), 0755), 0);
  makeFile(searched + "/X");
  WalkedName walked = osWalkDirectoryName(searched);
  ASSERT_EQ(walked.End, WalkEnd::Found);
  OsDirectory directory = std::move(walked.Directory);
  ASSERT_EQ(chmod(searched.c_str(), 0311), 0);
  const std::vector<std::string> expected = geteuid() == 0 ? std::vector<std::string>{"X"} : std::vector<std::string>{};
  for (CaseWay way : {CaseWay::Probe, CaseWay::List}) {
    OsError found;
    EXPECT_EQ(osEntriesLike(directory, "x", way, found), expected) << (way == CaseWay::Probe ? "probed" : "listed");
    EXPECT_FALSE(found);
  }
  chmod(searched.c_str(), 0755);
}

// Which way the walk takes: only that its answers stay the same depends on it.
TEST(CaseRule, FewLettersInALargeDirectoryAreProbed) {
  EXPECT_EQ(caseWayFor("a", 1000), CaseWay::Probe);
  EXPECT_EQ(caseWayFor("a.b", 1000), CaseWay::List) << "a small directory is listed";
  EXPECT_EQ(caseWayFor("newdata.dat", 4096), CaseWay::List);
  EXPECT_EQ(caseWayFor("newdata.dat", 3'000'000), CaseWay::Probe);
  EXPECT_EQ(caseWayFor("é1-2_3", 1000), CaseWay::Probe) << "only ASCII letters vary";
  EXPECT_EQ(caseWayFor("averylongnamewithmanyletters.txt", std::int64_t{1} << 60), CaseWay::List);
}

struct WalkCase {
  const char* Name;
  WalkEnd End;
  const char* Entry;  // for Found
  bool CaseTwin;
};

// clang-format off
const WalkCase WalkCases[] = {
    {"d/x",    WalkEnd::Found,             "x", false},  // exact
    {"d/X",    WalkEnd::Found,             "x", false},  // another case
    {"d/y",    WalkEnd::Found,             "y", true},   // exact, with a twin: told
    {"d/Yy",   WalkEnd::Found,             "YY", true},  // none exact: the first of the twins
    {"d/q",    WalkEnd::Missing,           "", false},
    {"t/x",    WalkEnd::AmbiguousOnTheWay, "", false},   // "t" and "T" on the way
    {"T/x",    WalkEnd::AmbiguousOnTheWay, "", false},
    {"dd/x",   WalkEnd::Found,             "x", false},  // a directory found in another case
    {"d/ABCDEFGHIJKLMNOPQRSTUVWXYZ", WalkEnd::Found, "abcdefghijklmnopqrstuvwxyz", false},  // listed
    {"d/abcdefghijklmnopqrstuvwxyZ", WalkEnd::Found, "abcdefghijklmnopqrstuvwxyz", false},
    {"d/zyxwvutsrqponmlkjihgfedcbA", WalkEnd::Found, "ZYXWVUTSRQPONMLKJIHGFEDCBA", true},
};
// clang-format on

TEST(CaseRule, TheWalkFindsTheSameEntryEitherWay) {
  ScratchDirectory scratch;
  fillDirectory(scratch / "d");
  fillDirectory(scratch / "t");
  fillDirectory(scratch / "T");
  fillDirectory(scratch / "DD");
  for (const char* name : {"d/x", "t/x", "T/x", "d/y", "d/Y", "d/YY", "d/yY", "DD/x", "d/abcdefghijklmnopqrstuvwxyz",
                           "d/ZYXWVUTSRQPONMLKJIHGFEDCBA", "d/zyxwvutsrqponmlkjihgfedcba"}) {
    makeFile(scratch / name);
  }
  // The walk's directories: large enough that a name of one or two letters is probed there, and
  // one of 26 letters is listed, where a directory's size grows with its entries.
  if (caseWayFor("yy", sizeOf(scratch / "d")) != CaseWay::Probe ||
      caseWayFor("x", sizeOf(scratch / "DD")) != CaseWay::Probe) {
    GTEST_SKIP() << "this file system gives its directories sizes too small for the walk to probe";
  }
  ASSERT_EQ(caseWayFor("abcdefghijklmnopqrstuvwxyz", sizeOf(scratch / "d")), CaseWay::List);
  for (const WalkCase& walk : WalkCases) {
    WalkedName walked = osWalkName(scratch / walk.Name);
    EXPECT_EQ(walked.End, walk.End) << walk.Name;
    if (walked.End == WalkEnd::Found) {
      EXPECT_EQ(walked.Entry, walk.Entry) << walk.Name;
    }
    EXPECT_EQ(walked.CaseTwin, walk.CaseTwin) << walk.Name;
  }
}

}  // namespace
