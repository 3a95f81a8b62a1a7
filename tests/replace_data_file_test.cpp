// The data file's replacement (common/datafile/replace_data_file.h) on scratch files: the new
// bytes under the data file's name with its guards, the version read kept as "DATA~" or dropped,
// a "DATA~" that is not the program's own refused before anything is made, and a save during the
// replacement never lost.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "replace_data_file.h"
#include "test_labels.h"

namespace {

const std::string Old = "the version read: record 1, record 2";
const std::string New = "the new version: record 1, record 2, record 3";
const std::string Saved = "a save by the product meanwhile";

std::vector<std::string> names(std::initializer_list<std::string> list) { return list; }

// The data file "marmot.dat" in a scratch directory, walked and held as a sync holds it.
struct HeldFile {
  ScratchDirectory Directory;
  std::string Data = Directory / "marmot.dat";
  std::string Backup = Directory / "marmot.dat~";
  HeldDataFile Held;
  explicit HeldFile(mode_t mode = 0640) {
    writeFile(Data, Old);
    chmod(Data.c_str(), mode);
  }
  void hold() { Held = holdDataFile(osWalkName(Data), Location::HoldDataFile); }
  std::vector<std::string> entries() const { return directoryEntries(Directory.Path); }
};

struct stat statusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

// With a backup the version read becomes "DATA~" (a former one replaced); without, it loses its
// last name and a "DATA~" there is not looked at. Nothing else stays in the directory, and the
// new version has the data file's permissions.
TEST(ReplaceDataFile, TheNewBytesTakeTheNameAndTheVersionReadBecomesTheBackup) {
  struct Case {
    const char* Name;
    std::optional<std::string> BackupBefore;
    bool KeepBackup;
    std::optional<std::string> BackupAfter;
  };
  const Case cases[] = {
      {"first backup", std::nullopt, true, Old},
      {"backup replaced", "an older version", true, Old},
      {"no backup", std::nullopt, false, std::nullopt},
      {"no backup, the old one kept", "an older version", false, "an older version"},
      {"no backup, a link there not looked at", linkTo("elsewhere"), false, linkTo("elsewhere")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HeldFile file;
    if (c.BackupBefore) makeEntry(file.Backup, *c.BackupBefore);
    ino_t readInode = statusOf(file.Data).st_ino;
    file.hold();

    ReplaceAnswer answer = replaceDataFile(
        file.Held, New, {.KeepBackup = c.KeepBackup, .TestSaveAt = {}, .TestSave = {}, .TestSaveInto = -1});

    EXPECT_EQ(answer.Outcome, Replaced::Done);
    EXPECT_EQ(entryAt(file.Data), New);
    EXPECT_EQ(statusOf(file.Data).st_mode & 07777, 0640u);
    EXPECT_EQ(entryAt(file.Backup), c.BackupAfter);
    if (c.KeepBackup) {
      EXPECT_EQ(statusOf(file.Backup).st_ino, readInode) << "the very file read";
    }
    EXPECT_EQ(file.entries(), c.BackupAfter ? names({"marmot.dat", "marmot.dat~"}) : names({"marmot.dat"}));
  }
}

// A "DATA~" that is not this program's own is never replaced: refused before anything is made,
// the data file, "DATA~" and what it leads to exactly as they were.
TEST(ReplaceDataFile, ABackupThatIsNotTheProgramsOwnIsRefusedBeforeAnythingIsMade) {
  struct Case {
    const char* Name;
    std::string Backup;  // as makeEntry makes it
    BackupFound Expected;
    bool Linked = false;      // a second name of "other.txt"
    bool OthersFile = false;  // given to nobody (root only)
    bool DataItself = false;  // the data file's own second name
  };
  const Case cases[] = {
      {"a link to a file", linkTo("other.txt"), BackupFound::SymbolicLink},
      {"a link to nothing", linkTo("missing"), BackupFound::SymbolicLink},
      {"a FIFO", FifoEntry, BackupFound::NotAFile},
      {"a directory", DirectoryEntry, BackupFound::NotAFile},
      {"a second name of another file", "", BackupFound::OtherNames, true},
      {"a second name of the data file", "", BackupFound::OtherNames, false, false, true},
      {"another user's file", "nobody's own", BackupFound::OthersFile, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.OthersFile && !runningAsRoot()) {
      std::cout << "skipped \"" << c.Name << "\": giving a file to another user needs root\n";
      continue;
    }
    HeldFile file;
    writeFile(file.Directory / "other.txt", "another file");
    if (c.Linked) {
      ASSERT_EQ(link((file.Directory / "other.txt").c_str(), file.Backup.c_str()), 0);
    }
    if (c.DataItself) {
      ASSERT_EQ(link(file.Data.c_str(), file.Backup.c_str()), 0);
    }
    if (!c.Linked && !c.DataItself) makeEntry(file.Backup, c.Backup);
    if (c.OthersFile) {
      ASSERT_EQ(chown(file.Backup.c_str(), 65534, 65534), 0);
    }
    std::vector<std::string> before = file.entries();
    std::optional<std::string> backupBefore = entryAt(file.Backup);
    file.hold();

    ReplaceAnswer answer = replaceDataFile(file.Held, New, {});

    EXPECT_EQ(answer.Outcome, Replaced::BackupRefused);
    EXPECT_EQ(answer.Backup, c.Expected);
    EXPECT_NE(backupRefusal(answer.Backup), "");
    EXPECT_EQ(entryAt(file.Data), Old);
    EXPECT_EQ(entryAt(file.Backup), backupBefore);
    EXPECT_EQ(entryAt(file.Directory / "other.txt"), "another file");
    EXPECT_EQ(file.entries(), before) << "nothing made";
  }
}

// A save before the last look, or in place, is seen there; one between the last look and the
// exchange is seen in what the exchange traded out, and traded back. Either way the save keeps
// the data file's name, nothing else is made or left, and a backup there stays as it was. A save
// just after the exchange keeps the name it took, and the version read becomes the backup.
TEST(ReplaceDataFile, ASaveDuringTheReplacementIsNeverLost) {
  enum class Save { ByRenameBefore, InPlaceBefore, WhileTheNewVersionIsMade, JustBeforeTheExchange, JustAfter };
  struct Case {
    const char* Name;
    Save When;
    std::string BackupAfter = "an older version";
  };
  const Case cases[] = {
      {"saved by a rename before the replacement", Save::ByRenameBefore},
      {"changed in place before the replacement", Save::InPlaceBefore},
      {"saved by a rename while the new version is made", Save::WhileTheNewVersionIsMade},
      {"saved by a rename just before the exchange", Save::JustBeforeTheExchange},
      {"saved by a rename just after the exchange", Save::JustAfter, Old},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HeldFile file;
    writeFile(file.Backup, "an older version");
    file.hold();
    ReplaceOptions options;
    std::string expected = Saved;
    switch (c.When) {
      case Save::ByRenameBefore:
        writeFile(file.Directory / "save.tmp", Saved);
        ASSERT_EQ(rename((file.Directory / "save.tmp").c_str(), file.Data.c_str()), 0);
        break;
      case Save::InPlaceBefore:
        expected = Old + " and more";
        writeFile(file.Data, expected);
        break;
      case Save::WhileTheNewVersionIsMade:
        writeFile(file.Directory / "save.tmp", Saved);
        options.TestSaveAt = ReplaceOptions::SaveAt::OnceTheNewVersionIsMade;
        options.TestSave = "save.tmp";
        break;
      case Save::JustBeforeTheExchange:
        writeFile(file.Directory / "save.tmp", Saved);
        options.TestSaveAt = ReplaceOptions::SaveAt::JustBeforeTheExchange;
        options.TestSave = "save.tmp";
        break;
      case Save::JustAfter:
        writeFile(file.Directory / "save.tmp", Saved);
        options.TestSaveAt = ReplaceOptions::SaveAt::JustAfterTheExchange;
        options.TestSave = "save.tmp";
        break;
    }

    ReplaceAnswer answer = replaceDataFile(file.Held, New, options);

    EXPECT_EQ(answer.Outcome, Replaced::ChangedMeanwhile);
    EXPECT_EQ(entryAt(file.Data), expected);
    EXPECT_EQ(entryAt(file.Backup), c.BackupAfter);
    EXPECT_EQ(file.entries(), names({"marmot.dat", "marmot.dat~"}));
  }
}

// The product had the data file open before the exchange and saves into it in place once the
// version read has its last name ("DATA~"), or just before it loses it: the save takes the data
// file's name back from the new version, which is removed, "DATA~" is again what it was, and
// the sync is told that the data file changed.
TEST(ReplaceDataFile, ASaveInPlaceIntoTheVersionReadAfterTheExchangeGetsTheDataFilesNameBack) {
  struct Case {
    const char* Name;
    std::optional<std::string> BackupBefore;
    bool KeepBackup;
  };
  const Case cases[] = {
      {"saved into the first backup", std::nullopt, true},
      {"saved into the backup that replaced an older one", "an older version", true},
      {"saved just before it loses its last name", std::nullopt, false},
      {"saved just before it loses its last name, a backup there", "an older version", false},
  };
  const std::string savedInPlace = Old + ", record 3 saved in place";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HeldFile file;
    if (c.BackupBefore) writeFile(file.Backup, *c.BackupBefore);
    ino_t readInode = statusOf(file.Data).st_ino;
    file.hold();
    int product = open(file.Data.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(product, 0);

    ReplaceAnswer answer = replaceDataFile(file.Held, New,
                                           {.KeepBackup = c.KeepBackup,
                                            .TestSaveAt = ReplaceOptions::SaveAt::InPlaceBeforeTheLastProof,
                                            .TestSave = savedInPlace,
                                            .TestSaveInto = product});
    close(product);

    EXPECT_EQ(answer.Outcome, Replaced::ChangedMeanwhile);
    EXPECT_EQ(entryAt(file.Data), savedInPlace);
    EXPECT_EQ(statusOf(file.Data).st_ino, readInode) << "the very file saved into";
    EXPECT_EQ(entryAt(file.Backup), c.BackupBefore);
    EXPECT_EQ(file.entries(), c.BackupBefore ? names({"marmot.dat", "marmot.dat~"}) : names({"marmot.dat"}));
  }
}

// A hidden file that a killed run left is removed only where it is this program's own and nothing
// is lost with it: the new bytes made again, the data file as read, or its backup. Any other own
// one is kept and named; what is not of the shape, has other names, is a link or is held by a
// running replacement is not touched, nor named.
TEST(ReplaceDataFile, AKilledRunsHiddenFileIsClearedOnlyWhereNothingIsLost) {
  struct Case {
    const char* Name;
    std::string Leftover;  // as makeEntry makes it
    bool Removed;
    bool Named;
    const char* At = ".marmot.dat.k3j2h4g5f6d7.new";
    bool Linked = false;
    bool Locked = false;
  };
  const Case cases[] = {
      {"the new bytes made again", New, true, false},
      {"the data file as read", Old, true, false},
      {"the backup", "an older version", true, false},
      {"an empty new version", "", true, false},
      {"a new version cut short", New.substr(0, 10), false, true},
      {"a version traded out", "a save that came at the trade", false, true},
      {"locked by a running replacement", New, false, false, ".marmot.dat.k3j2h4g5f6d7.new", false, true},
      {"a second name", New, false, false, ".marmot.dat.k3j2h4g5f6d7.new", true},
      {"a link", linkTo("marmot.dat"), false, false},
      {"not a random part", New, false, false, ".marmot.dat.K3J2H4G5F6D7.new"},
      {"another data file's", New, false, false, ".other.dat.k3j2h4g5f6d7.new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HeldFile file;
    writeFile(file.Backup, "an older version");
    std::string leftover = file.Directory / c.At;
    makeEntry(leftover, c.Leftover);
    if (c.Linked) {
      ASSERT_EQ(link(leftover.c_str(), (file.Directory / "second").c_str()), 0);
    }
    int locked = c.Locked ? open(leftover.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (c.Locked) {
      ASSERT_EQ(flock(locked, LOCK_EX | LOCK_NB), 0);
    }
    file.hold();

    ReplaceAnswer answer = replaceDataFile(file.Held, New, {});
    if (locked >= 0) close(locked);

    EXPECT_EQ(answer.Outcome, Replaced::Done);
    EXPECT_EQ(entryAt(file.Data), New);
    EXPECT_EQ(entryAt(file.Backup), Old);
    EXPECT_EQ(entryAt(leftover), c.Removed ? std::nullopt : std::optional(c.Leftover));
    EXPECT_EQ(answer.KeptLeftovers, c.Named ? names({c.At}) : names({}));
  }
}

// A second hold of a held data file, as a second sync would take it, is refused at once.
TEST(ReplaceDataFile, ASecondHoldOfTheDataFileIsRefused) {
  HeldFile file;
  file.hold();
  EXPECT_EXIT(holdDataFile(osWalkName(file.Data), Location::HoldDataFile), testing::ExitedWithCode(70),
              "Error 70 at pgm-ctr: 51");
}

// Root replacing a user's data file leaves the user's file: owner and group are the data file's.
LABELLED_TEST(ReplaceDataFile, RootsNewVersionIsTheDataFileOwners, "root") {
  SKIP_UNLESS_ROOT("giving the data file to another user needs root");
  HeldFile file(0600);
  ASSERT_EQ(chown(file.Data.c_str(), 65534, 65534), 0);
  file.hold();

  ASSERT_EQ(replaceDataFile(file.Held, New, {}).Outcome, Replaced::Done);

  struct stat now = statusOf(file.Data);
  EXPECT_EQ(now.st_uid, 65534u);
  EXPECT_EQ(now.st_gid, 65534u);
  EXPECT_EQ(now.st_mode & 07777, 0600u);
  EXPECT_EQ(statusOf(file.Backup).st_uid, 65534u);
}

}  // namespace
