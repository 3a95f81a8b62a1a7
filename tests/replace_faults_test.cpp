// The data file's replacement under strace, through the test driver (replace_driver.cpp): each
// call that fails is told at its location, and a kill at any call leaves the version read under
// one of its names, which a run after it never loses.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "test_labels.h"

namespace {

const std::string Driver = REPLACE_DRIVER_PATH;
const std::string Strace = "/usr/bin/strace";
const std::string Old = "the version read";
const std::string New = "the new version, longer";
const std::string Older = "an older version";
const std::string SavedInPlace = "the version read, saved in place";

// What the directory holds: each name's bytes, the hidden file of a run under "(hidden)".
std::map<std::string, std::string> held(const ScratchDirectory& directory) {
  std::map<std::string, std::string> found;
  for (const std::string& name : directoryEntries(directory.Path)) {
    if (name == "new.bytes" || name == "save.bytes") continue;
    bool hidden = name.starts_with(".marmot.dat.") && name.ends_with(".new");
    found[hidden ? "(hidden)" : name] = readFile(directory / name);
  }
  return found;
}

void prepare(const ScratchDirectory& directory) {
  writeFile(directory / "marmot.dat", Old);
  writeFile(directory / "marmot.dat~", Older);
  writeFile(directory / "new.bytes", New);
  writeFile(directory / "save.bytes", SavedInPlace);
}

ProgramResult runTraced(const ScratchDirectory& directory, const std::string& call, const std::string& inject,
                        const std::vector<std::string>& driverOptions = {}) {
  std::vector<std::string> arguments{
      "-f",       "-qq",           "-E", "ASAN_OPTIONS=detect_leaks=0",   "-o",   "/dev/null",
      "-e",       "trace=" + call, "-e", "inject=" + call + ":" + inject, Driver, "marmot.dat",
      "new.bytes"};
  arguments.insert(arguments.end(), driverOptions.begin(), driverOptions.end());
  return runProgram(Strace, arguments, directory.Path);
}

struct Fault {
  std::string Call;
  std::string Code;
  int Nth;
  int Number, Location;
  std::map<std::string, std::string> Afterwards;
  std::vector<std::string> DriverOptions = {};
};

void PrintTo(const Fault& fault, std::ostream* out) {
  *out << fault.Call << " #" << fault.Nth << " fails with " << fault.Code;
  for (const std::string& option : fault.DriverOptions) *out << " " << option;
}

class ReplaceFaults : public testing::TestWithParam<Fault> {};

LABELLED_TEST_P(ReplaceFaults, EachFailingCallIsToldWithTheVersionReadKept, "strace") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  const Fault& fault = GetParam();
  if (AddressSanitized && fault.Call == "write") {
    GTEST_SKIP() << "AddressSanitizer's runtime writes to a pipe of its own, so the nth write is not the program's";
  }
  ScratchDirectory directory;
  prepare(directory);

  ProgramResult run = runTraced(directory, fault.Call, "error=" + fault.Code + ":when=" + std::to_string(fault.Nth),
                                fault.DriverOptions);

  EXPECT_EQ(run.ExitStatus, fault.Number);
  // Without a console the report is the line alone.
  const std::string report = "Error " + std::to_string(fault.Number) + " at pgm-ctr: " + std::to_string(fault.Location);
  EXPECT_NE(run.Errors.find(report), std::string::npos) << run.Errors;
  EXPECT_EQ(held(directory), fault.Afterwards);
}

// The new version that a failure stops before its exchange loses its name on the way out. The
// calls of a replacement with a backup there: the walk's listing (getdents64 1 and 2), the
// data file's lock (flock 1), the listing for leftovers (getdents64 3), the new version's lock,
// write, guards and flush (flock 2, write 1, fchmod 1, fsync 1), the exchange (renameat2 1), the
// backup's trade and the removal of the older one (renameat2 2, unlinkat 1), the directory's flush
// (fsync 2). With a save in place into the version read once it is "DATA~" (or just before it
// loses its name), the save trades places with the new version (renameat2 3, or 2 without a
// backup), the older backup takes its name back (renameat2 4), and the new version is removed
// (unlinkat 1): a failure at any of them leaves the save under a name.
// clang-format off
const Fault Faults[] = {
    {"flock",      "EAGAIN", 1, 70, 51, {{"marmot.dat", Old}, {"marmot.dat~", Older}}},
    {"getdents64", "EIO",    3, 57, 57, {{"marmot.dat", Old}, {"marmot.dat~", Older}}},
    {"flock",      "EIO",    2, 57, 53, {{"marmot.dat", Old}, {"marmot.dat~", Older}}},
    {"write",      "ENOSPC", 1, 61, 53, {{"marmot.dat", Old}, {"marmot.dat~", Older}}},
    {"fchmod",     "EIO",    1, 57, 53, {{"marmot.dat", Old}, {"marmot.dat~", Older}}},
    {"fsync",      "EIO",    1, 57, 53, {{"marmot.dat", Old}, {"marmot.dat~", Older}}},
    {"renameat2",  "EIO",    1, 57, 54, {{"marmot.dat", Old}, {"marmot.dat~", Older}}},
    {"renameat2",  "EIO",    2, 57, 55, {{"marmot.dat", New}, {"marmot.dat~", Older}, {"(hidden)", Old}}},
    {"unlinkat",   "EIO",    1, 57, 55, {{"marmot.dat", New}, {"marmot.dat~", Old}, {"(hidden)", Older}}},
    {"fsync",      "EIO",    2, 57, 56, {{"marmot.dat", New}, {"marmot.dat~", Old}}},
    {"renameat2",  "EIO",    3, 57, 55, {{"marmot.dat", New}, {"marmot.dat~", SavedInPlace}, {"(hidden)", Older}}, {"--save-in-place", "save.bytes"}},
    {"renameat2",  "EIO",    4, 57, 55, {{"marmot.dat", SavedInPlace}, {"marmot.dat~", New}, {"(hidden)", Older}}, {"--save-in-place", "save.bytes"}},
    {"unlinkat",   "EIO",    1, 57, 55, {{"marmot.dat", SavedInPlace}, {"marmot.dat~", Older}, {"(hidden)", New}}, {"--save-in-place", "save.bytes"}},
    {"renameat2",  "EIO",    2, 57, 55, {{"marmot.dat", New}, {"marmot.dat~", Older}, {"(hidden)", SavedInPlace}}, {"--no-backup", "--save-in-place", "save.bytes"}},
    {"unlinkat",   "EIO",    1, 57, 55, {{"marmot.dat", SavedInPlace}, {"marmot.dat~", Older}, {"(hidden)", New}}, {"--no-backup", "--save-in-place", "save.bytes"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Injected, ReplaceFaults, testing::ValuesIn(Faults));

// A kill as any call of the replacement is entered leaves the version read under a name, and the
// run after it replaces the data file as an uninterrupted one does, its own version read kept as
// the backup: a hidden file that may be the last copy of a version is kept and named, one whose
// bytes another name or the new version holds, or that is empty, is cleared.
LABELLED_TEST(ReplaceKills, AKillAtAnyCallKeepsTheVersionReadAndTheNextRunLosesNothing, "strace") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  struct Kill {
    std::string Call;
    int Nth;
  };
  const Kill kills[] = {{"flock", 2},     {"write", 1},     {"fchmod", 1},   {"fsync", 1},
                        {"renameat2", 1}, {"renameat2", 2}, {"unlinkat", 1}, {"fsync", 2}};
  for (const Kill& kill : kills) {
    SCOPED_TRACE(kill.Call + " #" + std::to_string(kill.Nth));
    ScratchDirectory directory;
    prepare(directory);

    ProgramResult killed = runTraced(directory, kill.Call, "signal=SIGKILL:when=" + std::to_string(kill.Nth));
    ASSERT_NE(killed.ExitStatus, 0);
    auto holdsBytes = [&](const std::string& version) {
      for (const auto& [name, bytes] : held(directory)) {
        if (bytes == version) return true;
      }
      return false;
    };
    EXPECT_TRUE(holdsBytes(Old)) << "after the kill";
    std::string readAgain = readFile(directory / "marmot.dat");
    std::map<std::string, std::string> killedState = held(directory);
    // A hidden file whose bytes no other name and not the new version holds may be the last copy.
    bool lastCopy = killedState.contains("(hidden)") && !killedState["(hidden)"].empty() &&
                    killedState["(hidden)"] != New && killedState["(hidden)"] != readAgain &&
                    killedState["(hidden)"] != killedState["marmot.dat~"];

    ProgramResult again = runProgram(Driver, {"marmot.dat", "new.bytes"}, directory.Path);
    EXPECT_EQ(again.ExitStatus, 0) << again.Errors;
    std::map<std::string, std::string> after = held(directory);
    EXPECT_EQ(after["marmot.dat"], New);
    EXPECT_EQ(after["marmot.dat~"], readAgain) << "the version that the next run read";
    // Only a hidden file that may be the last copy of a version is kept, and it is named.
    EXPECT_EQ(after.contains("(hidden)"), lastCopy);
    EXPECT_EQ(again.Output.starts_with("kept .marmot.dat."), lastCopy) << again.Output;
    if (lastCopy) {
      EXPECT_EQ(after["(hidden)"], killedState["(hidden)"]);
    }
  }
}

}  // namespace
