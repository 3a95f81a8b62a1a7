// The vdir's status read as what it is: none, a status of this data file or another's, or one
// that cannot be read, with the reason; and written so that it reads back as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "os_names.h"
#include "program_run.h"
#include "vdir_status.h"

namespace {

const std::string DataFile = "/home/ann/test.dat";
const std::string Hash(40, 'a');

struct Vdir {
  ScratchDirectory Scratch;
  OsDirectory Directory;
  MadeOwner Owner;
  Vdir() {
    WalkedName walked = osWalkDirectoryName(Scratch.Path);
    EXPECT_EQ(walked.End, WalkEnd::Found);
    Directory = std::move(walked.Directory);
    OsError error;
    Owner = osMadeOwnerIn(Directory, error);
    EXPECT_FALSE(error);
  }
  StatusRead read(const std::string& dataFile = DataFile) const { return readVdirStatus(Directory, Owner, dataFile); }
};

std::string contactLine(const std::string& uid, const std::string& name, const std::string& number = "1") {
  return uid + " " + name + " " + Hash + " " + number + " " + Hash + "\n";
}

std::string statusOf(const std::string& contacts, std::size_t count, const std::string& data = DataFile) {
  return "marmot-vdir-status 2\ndata " + data + "\nlayout -\n" + contacts + "end " + std::to_string(count) + "\n";
}

// Each status as the reader takes it: what it found, the start of the reason it gives, and the
// contacts it read.
TEST(VdirStatus, EachStatusIsReadAsWhatItIs) {
  const std::string one = contactLine("urn:uuid:1", "1.vcf");
  std::string many;
  for (std::size_t i = 0; i <= LargestStatusContacts; ++i) many += one;
  struct Case {
    std::string Title;
    std::optional<std::string> Bytes;  // none: no status
    StatusFound Found;
    std::string Reason;
    std::size_t Contacts;
  };
  const Case cases[] = {
      {"no status", std::nullopt, StatusFound::Missing, "", 0},
      {"a status of no contacts", statusOf("", 0), StatusFound::Read, "", 0},
      {"a status of one", statusOf(one, 1), StatusFound::Read, "", 1},
      {"another data file's", statusOf(one, 1, "/home/bob/other.dat"), StatusFound::OtherDataFile, "", 1},
      {"the standard input's", statusOf(one, 1, "-"), StatusFound::Read, "", 1},
      {"an empty file", "", StatusFound::Unreadable, "line 0: cut short", 0},
      {"another version", "marmot-vdir-status 3\n", StatusFound::Unreadable, "line 1: not a status", 0},
      {"version 2 without its layout", "marmot-vdir-status 2\ndata -\n" + one + "end 1\n", StatusFound::Unreadable,
       "line 3: no layout", 0},
      {"version 2 of an odd layout", "marmot-vdir-status 2\ndata -\nlayout wide\nend 0\n", StatusFound::Unreadable,
       "line 3: no layout", 0},
      {"cut short", statusOf(one, 1).substr(0, statusOf(one, 1).size() - 6), StatusFound::Unreadable,
       "line 4: cut short", 0},
      {"no line end at the end", statusOf(one, 1).substr(0, statusOf(one, 1).size() - 1), StatusFound::Unreadable,
       "line 5: a last line", 0},
      {"an end that miscounts", statusOf(one, 2), StatusFound::Unreadable, "line 5: an end", 0},
      {"more after the end", statusOf(one, 1) + one, StatusFound::Unreadable, "line 6: more after", 0},
      {"no data line", "marmot-vdir-status 2\n" + one, StatusFound::Unreadable, "line 2: no data", 0},
      {"a short hash", statusOf("u 1.vcf abc 1 " + Hash + "\n", 1), StatusFound::Unreadable, "line 4: not a contact",
       0},
      {"record 0", statusOf(contactLine("u", "1.vcf", "0"), 1), StatusFound::Unreadable, "line 4: not a contact", 0},
      {"a record number past the counter", statusOf(contactLine("u", "1.vcf", "99999999999"), 1),
       StatusFound::Unreadable, "line 4: not a contact", 0},
      {"a card's name with a slash", statusOf(contactLine("u", "..%2fx.vcf"), 1), StatusFound::Unreadable,
       "line 4: not a contact", 0},
      {"a raw tab in a value", statusOf(contactLine("u\tv", "1.vcf"), 1), StatusFound::Unreadable,
       "line 4: not a contact", 0},
      {"a broken escape", statusOf(contactLine("u%4", "1.vcf"), 1), StatusFound::Unreadable, "line 4: not a contact",
       0},
      {"a UID past its bound", statusOf(contactLine(std::string(LongestStatusUid + 1, 'u'), "1.vcf"), 1),
       StatusFound::Unreadable, "line 4: not a contact", 0},
      {"a line of ten million bytes", statusOf(std::string(10'000'000, 'u'), 0), StatusFound::Unreadable,
       "line 4: longer than", 0},
      {"more contacts than records", statusOf(many, LargestStatusContacts + 1), StatusFound::Unreadable,
       "line 32771: more contacts", 0},
  };
  for (const Case& status : cases) {
    SCOPED_TRACE(status.Title);
    Vdir vdir;
    if (status.Bytes) writeFile(vdir.Scratch / std::string(StatusName), *status.Bytes);
    StatusRead read = vdir.read();
    EXPECT_EQ(read.Found, status.Found);
    EXPECT_TRUE(read.Reason.starts_with(status.Reason)) << read.Reason;
    EXPECT_EQ(read.Reason.empty(), status.Reason.empty()) << read.Reason;
    EXPECT_EQ(read.Status.Contacts.size(), status.Contacts);
  }
}

// The layout the records were read in reads back as it was written; a status of the first
// version, which had no layout line and so no layout to read the records in, is not read.
TEST(VdirStatus, TheLayoutReadsBack) {
  for (const Layout layout : {Layout::Old, Layout::New, Layout::Detect}) {
    VdirStatus status{DataFile, {}, layout};
    status.Contacts.push_back({"urn:uuid:1", "1.vcf", {}, 3, {}});
    StatusRead read = statusFromText(statusText(status), DataFile);
    EXPECT_EQ(read.Found, StatusFound::Read) << read.Reason;
    EXPECT_TRUE(read.Status == status);
  }
  StatusRead first = statusFromText(
      "marmot-vdir-status 1\ndata " + DataFile + "\n" + contactLine("urn:uuid:1", "1.vcf") + "end 1\n", DataFile);
  EXPECT_EQ(first.Found, StatusFound::Unreadable);
  EXPECT_TRUE(first.Reason.starts_with("line 1: not a status")) << first.Reason;
}

// What is at the status's name and is not a status of the owner's is not read: a link, a FIFO
// (which never holds the run), a directory, another user's file.
LABELLED_TEST(VdirStatus, WhatIsNoStatusFileIsNotRead, "root") {
  struct Case {
    std::string Title;
    std::string Entry;
    bool Nobodys;
  };
  const Case cases[] = {
      {"a link", linkTo("elsewhere"), false},
      {"a FIFO", FifoEntry, false},
      {"a directory", DirectoryEntry, false},
      {"another user's file", statusOf("", 0), true},
  };
  for (const Case& planted : cases) {
    SCOPED_TRACE(planted.Title);
    if (planted.Nobodys && !runningAsRoot()) GTEST_SKIP() << NeedsRoot;
    Vdir vdir;
    writeFile(vdir.Scratch / "elsewhere", statusOf("", 0));
    makeEntry(vdir.Scratch / std::string(StatusName), planted.Entry);
    if (planted.Nobodys) {
      ASSERT_EQ(lchown((vdir.Scratch / std::string(StatusName)).c_str(), NobodyId, NobodyId), 0);
    }
    StatusRead read = vdir.read();
    EXPECT_EQ(read.Found, StatusFound::Unreadable);
    EXPECT_FALSE(read.Reason.empty());
  }
}

// A written status reads back as it was, whatever bytes its names hold, and its temporary file is
// gone; the standard input's empty name pairs with any data file.
TEST(VdirStatus, AWrittenStatusReadsBackAsItWas) {
  Vdir vdir;
  VdirStatus status{"/home/ann/my data\n%.dat", {}};
  Sha1Digest card{}, record{};
  card[0] = 0xff;
  record[19] = 0x01;
  status.Contacts.push_back({"urn:uuid:1 2", "odd\nname%.vcf", card, 32767, record});
  status.Contacts.push_back({"", "-", record, 1, card});
  status.Contacts.push_back({"\xC3\xA9t\xC3\xA9", "caf\xC3\xA9.vcf", card, 2, card});
  std::string failedAt;
  ASSERT_FALSE(writeVdirStatus(vdir.Directory, vdir.Owner, status, failedAt)) << failedAt;
  EXPECT_EQ(directoryEntries(vdir.Scratch.Path), std::vector<std::string>{std::string(StatusName)});
  StatusRead read = vdir.read(status.DataFile);
  EXPECT_EQ(read.Found, StatusFound::Read) << read.Reason;
  EXPECT_TRUE(read.Status == status);
  EXPECT_EQ(vdir.read("").Found, StatusFound::Read);
  EXPECT_EQ(vdir.read(DataFile).Found, StatusFound::OtherDataFile);
  std::string text = readFile(vdir.Scratch / std::string(StatusName));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << "a line each, no name breaks one";
}

}  // namespace
