// marmot-sync between a data file and the address books that people keep beside it: khard editing
// the vdir in its own way, and a CardDAV server that vdirsyncer keeps in step with the vdir.

#include <filesystem>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "address_books.h"
#include "program_run.h"

namespace {

const std::string Sync = MARMOT_SYNC_PATH;
const std::string Show = MARMOT_SHOW_PATH;
const std::string Import = MARMOT_IMPORT_PATH;
const std::string Maketest = MAKETEST_PATH;
// maketest's first record, Fay Willington, and its card; the old layout's records and the place of
// their phone.
const std::string Fay = "e0ad3a77-1acc-5935-a9af-c2da5674cba8";
const std::string FayPhone = "1 318-243-2768";
constexpr std::size_t Length = 176, PhoneAt = 117, PhoneWidth = 18;

// The cards of a vdir, by name, the status left out.
std::map<std::string, std::string> cardsOf(const std::string& directory) {
  std::map<std::string, std::string> cards;
  for (const std::string& name : directoryEntries(directory)) {
    if (name.ends_with(".vcf")) cards[name] = readFile(directory + "/" + name);
  }
  return cards;
}

// The data file's record of this number, from 1, or nothing past its end.
std::string recordAt(const std::string& data, std::size_t number) {
  return data.size() < number * Length ? "" : data.substr((number - 1) * Length, Length);
}

std::string withPhone(std::string record, std::string phone) {
  phone.resize(PhoneWidth, ' ');
  record.resize(Length, ' ');
  return record.replace(PhoneAt, PhoneWidth, phone);
}

// A program for khard's EDITOR that changes one text in the file it is given.
std::string editorReplacing(const KhardBook& book, const std::string& from, const std::string& to) {
  const std::string editor = book / "editor";
  writeFile(editor, "#!/bin/sh\nsed -i 's/" + from + "/" + to + "/' \"$1\"\n");
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  return editor;
}

// test.dat as maketest writes it, and its cards in khard's address book, in step.
void makeBothSides(const KhardBook& book) {
  ASSERT_EQ(runProgram(Maketest, {}, book.Directory.Path).ExitStatus, 0);
  ASSERT_EQ(runProgram(Show, {"--vdir=cards", "test.dat"}, book.Directory.Path).ExitStatus, 0);
}

void expectQuietSync(const KhardBook& book, const std::string& contacts) {
  const std::string data = readFile(book / "test.dat");
  const std::map<std::string, std::string> cards = cardsOf(book / "cards");
  ProgramResult again = runProgram(Sync, {"test.dat", "cards"}, book.Directory.Path);
  EXPECT_EQ(again.ExitStatus, 0) << again.Errors;
  EXPECT_EQ(again.Output, "in step: " + contacts + " contacts\n");
  EXPECT_EQ(again.Errors, "");
  EXPECT_TRUE(readFile(book / "test.dat") == data);
  EXPECT_TRUE(cardsOf(book / "cards") == cards);
}

// A phone edited in khard, which writes the whole card anew in its own way, reaches its record and
// nothing else: every other record keeps its bytes, no card is written, and the next sync is quiet.
LABELLED_TEST(SyncKhard, APhoneEditedInKhardReachesItsRecordAlone, "ecosystem") {
  SKIP_WITHOUT_ECOSYSTEM_PROGRAM(Khard);
  KhardBook book;
  makeBothSides(book);
  const std::string data = readFile(book / "test.dat");
  ProgramResult edited = book.khard({"edit", "uid:" + Fay}, editorReplacing(book, FayPhone, "1 318-555-0100"));
  ASSERT_EQ(edited.ExitStatus, 0) << edited.Errors;
  ASSERT_TRUE(edited.Output.starts_with("Modification successful\n")) << edited.Output;
  const std::map<std::string, std::string> cards = cardsOf(book / "cards");

  ProgramResult synced = runProgram(Sync, {"test.dat", "cards"}, book.Directory.Path);
  EXPECT_EQ(synced.ExitStatus, 0) << synced.Errors;
  EXPECT_EQ(synced.Output,
            "card e0ad3a77\xe2\x80\xa6.vcf \xe2\x86\x92 record 1 (Willington, Fay): phone\n"
            "1 record and 0 cards changed\n");
  std::string expected = data;
  expected.replace(0, Length, withPhone(recordAt(data, 1), "1 318-555-0100"));
  EXPECT_TRUE(readFile(book / "test.dat") == expected);
  EXPECT_TRUE(cardsOf(book / "cards") == cards);
  expectQuietSync(book, "500");
}

// A contact made in khard from a template becomes a new record in the first blank record of the
// data file, and the next one, with no blank record left, at its end; every other record keeps its
// bytes and khard's cards stay as khard wrote them.
LABELLED_TEST(SyncKhard, AContactMadeInKhardTakesTheFirstBlankRecordElseTheEnd, "ecosystem") {
  SKIP_WITHOUT_ECOSYSTEM_PROGRAM(Khard);
  KhardBook book;
  makeBothSides(book);
  std::string data = readFile(book / "test.dat");
  data.replace(6 * Length, Length, std::string(Length, ' '));  // record 7 blanked by the MARMOT program
  writeFile(book / "test.dat", data);
  ProgramResult blanked = runProgram(Sync, {"test.dat", "cards"}, book.Directory.Path);
  ASSERT_EQ(blanked.ExitStatus, 0) << blanked.Errors;
  ASSERT_EQ(cardsOf(book / "cards").size(), 499u) << blanked.Output;

  struct Made {
    std::string Template, Names;
    std::size_t Number;
    std::string Record;
  };
  const std::vector<Made> made{
      {"First name : Ada\nLast name  : Quill\nPhone :\n    home : 1 318-555-0142\n", "Quill, Ada", 7,
       withPhone(std::string("Quill") + std::string(25, ' ') + "Ada", "1 318-555-0142")},
      {"First name : Bo\nLast name  : Strom\nPhone :\n    cell : 555-0199\n", "Strom, Bo", 501,
       withPhone(std::string("Strom") + std::string(25, ' ') + "Bo", "555-0199")},
  };
  for (const Made& each : made) {
    writeFile(book / "new.yaml", each.Template);
    ProgramResult khard = book.khard({"new", "-a", "marmot", "-i", "new.yaml"});
    ASSERT_EQ(khard.ExitStatus, 0) << khard.Output << khard.Errors;
    const std::map<std::string, std::string> cards = cardsOf(book / "cards");
    ProgramResult synced = runProgram(Sync, {"test.dat", "cards"}, book.Directory.Path);
    EXPECT_EQ(synced.ExitStatus, 0) << synced.Errors;
    EXPECT_TRUE(std::regex_search(
        synced.Output,
        std::regex("^card [0-9a-z]{8}\xe2\x80\xa6\\.vcf \xe2\x86\x92 new record " + std::to_string(each.Number) +
                   " \\(" + each.Names + "\\)\n1 record and 0 cards changed\n$")))
        << synced.Output;
    std::string expected = data;
    if (each.Number * Length > expected.size()) expected.resize(each.Number * Length, ' ');
    expected.replace((each.Number - 1) * Length, Length, each.Record);
    EXPECT_TRUE(readFile(book / "test.dat") == expected) << recordAt(readFile(book / "test.dat"), each.Number);
    data = readFile(book / "test.dat");
    EXPECT_TRUE(cardsOf(book / "cards") == cards);
  }
  expectQuietSync(book, "501");
}

// An edit of the data file reaches khard: a record replaced by the bytes that marmot-import makes
// of its contact with a new phone and street, or a phone written over in place. khard shows the
// new values, no other card changes, and the next sync is quiet.
LABELLED_TEST(SyncKhard, AnEditOfTheDataFileReachesKhard, "ecosystem") {
  SKIP_WITHOUT_ECOSYSTEM_PROGRAM(Khard);
  struct Edit {
    const char* How;
    std::size_t Number;
    std::string Uid;
    std::vector<std::string> Shown;  // what khard shows of the contact afterwards
  };
  const std::vector<Edit> edits{
      {"marmot-import", 2, "e10cc7a2-6791-5641-8345-19b722663ea9", {"voice: 1 318-555-0177", "4 Oak Lane"}},
      {"in place", 1, Fay, {"voice: 1 318-555-0100"}},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.How);
    KhardBook book;
    makeBothSides(book);
    std::string data = readFile(book / "test.dat");
    if (edit.Number == 2) {
      writeFile(book / "ray.csv",
                "last_name,first_name,middle_initial,street,town,state,zip,field8,phone,field10,notes\n"
                "Rothchild,Ray,F,4 Oak Lane,Houma,La,76807,3125,1 318-555-0177,,......Notes go here......\n");
      ProgramResult imported = runProgram(Import, {"--layout=old", "-o", "ray.dat", "ray.csv"}, book.Directory.Path);
      ASSERT_EQ(imported.ExitStatus, 0) << imported.Errors;
      data.replace(Length, Length, readFile(book / "ray.dat"));
    } else {
      data = data.replace(0, Length, withPhone(recordAt(data, 1), "1 318-555-0100"));
    }
    writeFile(book / "test.dat", data);
    std::map<std::string, std::string> cards = cardsOf(book / "cards");

    ProgramResult synced = runProgram(Sync, {"test.dat", "cards"}, book.Directory.Path);
    EXPECT_EQ(synced.ExitStatus, 0) << synced.Errors;
    EXPECT_TRUE(
        std::regex_search(synced.Output, std::regex("^record " + std::to_string(edit.Number) +
                                                    " \\([^)]*\\) \xe2\x86\x92 card [0-9a-f]{8}\xe2\x80\xa6\\.vcf: "
                                                    "(street, )?phone\n0 records and 1 card changed\n$")))
        << synced.Output;
    EXPECT_TRUE(readFile(book / "test.dat") == data);
    ProgramResult shown = book.khard({"show", "uid:" + edit.Uid});
    EXPECT_EQ(shown.ExitStatus, 0) << shown.Errors;
    for (const std::string& value : edit.Shown) {
      EXPECT_NE(shown.Output.find(value), std::string::npos) << shown.Output;
    }
    ProgramResult listed = book.khard({"list", "Willington", "Fay"});
    EXPECT_NE(listed.Output.find(edit.Number == 1 ? "1 318-555-0100" : FayPhone), std::string::npos) << listed.Output;
    std::map<std::string, std::string> after = cardsOf(book / "cards");
    cards.erase(edit.Uid + ".vcf");
    after.erase(edit.Uid + ".vcf");
    EXPECT_TRUE(after == cards);
    expectQuietSync(book, "500");
  }
}

// vdirsyncer with a configuration of its own, keeping two vdirs in step with the server's address
// book: "cards", which marmot-sync keeps in step with the data file, and "phone", a phone's
// address book. Each pair is synced alone; the output and errors of the run.
struct VdirsyncerPairs {
  const ScratchDirectory& Directory;
  VdirsyncerPairs(const ScratchDirectory& directory, const CardServer& server) : Directory(directory) {
    std::string config = "[general]\nstatus_path = \"" + directory / "vdirsyncer-status/" + "\"\n";
    for (const std::string vdir : {"cards", "phone"}) {
      config += "[pair " + vdir + "]\na = \"" + vdir + "_vdir\"\nb = \"" + vdir +
                "_server\"\ncollections = null\n"
                "[storage " +
                vdir + "_vdir]\ntype = \"filesystem\"\npath = \"" + directory / vdir +
                "/\"\nfileext = \".vcf\"\n"
                "[storage " +
                vdir + "_server]\ntype = \"carddav\"\nurl = \"" + server.url("/marmot/contacts/") + "\"\n";
    }
    writeFile(directory / "vdirsyncer.conf", config);
  }
  ProgramResult run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"HOME=" + Directory.Path, Vdirsyncer, "-c", "vdirsyncer.conf"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram(Env, command, Directory.Path);
  }
};

// What a vdirsyncer run did to either side, of its lines: the items copied or deleted and the
// conflicts, which are empty when it found both sides in step.
std::string vdirsyncerChanges(const ProgramResult& run) {
  std::string changes;
  std::regex change("^.*(Copying|Deleting|onflict).*$", std::regex::multiline);
  const std::string both = run.Output + run.Errors;
  for (auto at = std::sregex_iterator(both.begin(), both.end(), change); at != std::sregex_iterator(); ++at) {
    changes += at->str() + "\n";
  }
  return changes;
}

// The file of a vdir that holds the card of this UID; empty when none does. The server's cards
// may end their lines in LF alone.
std::string cardWithUid(const std::string& directory, const std::string& uid) {
  for (const auto& [name, card] : cardsOf(directory)) {
    if (std::regex_search(card, std::regex("\nUID:urn:uuid:" + uid + "\r?\n"))) return directory + "/" + name;
  }
  return "";
}

// A phone's address book and the data file, through a CardDAV server: vdirsyncer between each
// vdir and the server, marmot-sync between the data file and its vdir. A phone edited on the phone
// reaches its record, and a phone edited in the data file reaches the phone; a contact changed
// on both, settled with --prefer, reaches the phone as settled. No conflict is left on either
// side, and a second round changes nothing anywhere.
LABELLED_TEST(SyncCardDav, EditsOnThePhoneAndInTheDataFileCrossTheServer, "slow", "ecosystem") {
  SKIP_WITHOUT_ECOSYSTEM_PROGRAM(Radicale);
  SKIP_WITHOUT_ECOSYSTEM_PROGRAM(Curl);
  SKIP_WITHOUT_ECOSYSTEM_PROGRAM(Vdirsyncer);
  ScratchDirectory directory;
  ASSERT_EQ(runProgram(Maketest, {}, directory.Path).ExitStatus, 0);
  std::string data = readFile(directory / "test.dat").substr(0, 5 * Length);
  writeFile(directory / "test.dat", data);
  ASSERT_EQ(runProgram(Show, {"--vdir=cards", "test.dat"}, directory.Path).ExitStatus, 0);
  std::filesystem::create_directory(directory / "phone");
  CardServer server = startCardServer(directory);
  ASSERT_EQ(server.Problem, "");
  ProgramResult made = makeAddressBook(server, directory);
  ASSERT_EQ(made.Output, "201\n201\n") << made.Errors;
  VdirsyncerPairs vdirsyncer(directory, server);
  ProgramResult discovered = vdirsyncer.run({"discover"});
  ASSERT_EQ(discovered.ExitStatus, 0) << discovered.Output << discovered.Errors;
  for (const std::string pair : {"cards", "phone"}) {
    ProgramResult synced = vdirsyncer.run({"sync", pair});
    ASSERT_EQ(synced.ExitStatus, 0) << synced.Output << synced.Errors;
  }
  ASSERT_EQ(cardsOf(directory / "phone").size(), 5u);

  // The phone's edit: up to the server, down to the vdir, into the data file.
  const std::string onPhone = cardWithUid(directory / "phone", Fay);
  ASSERT_NE(onPhone, "");
  const std::string card = readFile(onPhone);
  ASSERT_NE(card.find(FayPhone), std::string::npos) << card;
  writeFile(onPhone, std::regex_replace(card, std::regex(FayPhone), "1 318-555-0100"));
  for (const std::string pair : {"phone", "cards"}) {
    ProgramResult synced = vdirsyncer.run({"sync", pair});
    EXPECT_EQ(synced.ExitStatus, 0) << synced.Output << synced.Errors;
    EXPECT_EQ(vdirsyncerChanges(synced).find("onflict"), std::string::npos) << synced.Output << synced.Errors;
  }
  ProgramResult synced = runProgram(Sync, {"test.dat", "cards"}, directory.Path);
  EXPECT_EQ(synced.ExitStatus, 0) << synced.Errors;
  EXPECT_EQ(synced.Output,
            "card e0ad3a77\xe2\x80\xa6.vcf \xe2\x86\x92 record 1 (Willington, Fay): phone\n"
            "1 record and 0 cards changed\n");
  data.replace(0, Length, withPhone(recordAt(data, 1), "1 318-555-0100"));
  EXPECT_TRUE(readFile(directory / "test.dat") == data);

  // The data file's edit: into the vdir, up to the server, down to the phone.
  const std::string ray = "e10cc7a2-6791-5641-8345-19b722663ea9";
  data.replace(Length, Length, withPhone(recordAt(data, 2), "1 318-555-0177"));
  writeFile(directory / "test.dat", data);
  synced = runProgram(Sync, {"test.dat", "cards"}, directory.Path);
  EXPECT_EQ(synced.ExitStatus, 0) << synced.Errors;
  EXPECT_EQ(synced.Output,
            "record 2 (Rothchild, Ray) \xe2\x86\x92 card e10cc7a2\xe2\x80\xa6.vcf: phone\n"
            "0 records and 1 card changed\n");
  for (const std::string pair : {"cards", "phone"}) {
    ProgramResult round = vdirsyncer.run({"sync", pair});
    EXPECT_EQ(round.ExitStatus, 0) << round.Output << round.Errors;
    EXPECT_NE(vdirsyncerChanges(round).find("Copying (updating) item urn:uuid:" + ray), std::string::npos)
        << round.Output << round.Errors;
    EXPECT_EQ(vdirsyncerChanges(round).find("onflict"), std::string::npos) << round.Output << round.Errors;
  }
  const std::string rayOnPhone = cardWithUid(directory / "phone", ray);
  ASSERT_NE(rayOnPhone, "");
  EXPECT_NE(readFile(rayOnPhone).find("1 318-555-0177"), std::string::npos) << readFile(rayOnPhone);
  EXPECT_NE(readFile(cardWithUid(directory / "phone", Fay)).find("1 318-555-0100"), std::string::npos);

  // The same contact changed on the phone and in the data file, differently: marmot-sync's
  // conflict, which vdirsyncer never sees; settled for the data file, the round takes it to the
  // phone.
  const std::string joseph = "a95c7a85-e664-51cb-95d5-3587d89b65d2";
  const std::string josephOnPhone = cardWithUid(directory / "phone", joseph);
  ASSERT_NE(josephOnPhone, "");
  writeFile(josephOnPhone,
            std::regex_replace(readFile(josephOnPhone), std::regex("\nTEL([^:\n]*):[^\r\n]*"), "\nTEL$1:555-1111"));
  data.replace(2 * Length, Length, withPhone(recordAt(data, 3), "555-2222"));
  writeFile(directory / "test.dat", data);
  for (const std::string pair : {"phone", "cards"}) {
    ProgramResult round = vdirsyncer.run({"sync", pair});
    EXPECT_EQ(round.ExitStatus, 0) << round.Output << round.Errors;
    EXPECT_EQ(vdirsyncerChanges(round).find("onflict"), std::string::npos) << round.Output << round.Errors;
  }
  synced = runProgram(Sync, {"test.dat", "cards"}, directory.Path);
  EXPECT_EQ(synced.ExitStatus, 1);
  EXPECT_TRUE(synced.Errors.starts_with("marmot-sync: conflict: record 3 (Willington, Joseph) and card cards/" +
                                        joseph + ".vcf: phone '555-2222' in the data file, '555-1111' in the card"))
      << synced.Errors;
  EXPECT_TRUE(readFile(directory / "test.dat") == data);
  synced = runProgram(Sync, {"--prefer=data", "test.dat", "cards"}, directory.Path);
  EXPECT_EQ(synced.ExitStatus, 0) << synced.Errors;
  EXPECT_EQ(synced.Output,
            "record 3 (Willington, Joseph) \xe2\x86\x92 card a95c7a85\xe2\x80\xa6.vcf: phone (--prefer=data)\n"
            "0 records and 1 card changed\n");
  for (const std::string pair : {"cards", "phone"}) {
    ProgramResult round = vdirsyncer.run({"sync", pair});
    EXPECT_EQ(round.ExitStatus, 0) << round.Output << round.Errors;
    EXPECT_EQ(vdirsyncerChanges(round).find("onflict"), std::string::npos) << round.Output << round.Errors;
  }
  EXPECT_NE(readFile(josephOnPhone).find("555-2222"), std::string::npos) << readFile(josephOnPhone);
  EXPECT_TRUE(readFile(directory / "test.dat") == data);

  // A second round: nothing to do on any side.
  const std::map<std::string, std::string> cards = cardsOf(directory / "cards"), phone = cardsOf(directory / "phone");
  synced = runProgram(Sync, {"test.dat", "cards"}, directory.Path);
  EXPECT_EQ(synced.ExitStatus, 0) << synced.Errors;
  EXPECT_EQ(synced.Output, "in step: 5 contacts\n");
  for (const std::string pair : {"cards", "phone"}) {
    ProgramResult round = vdirsyncer.run({"sync", pair});
    EXPECT_EQ(round.ExitStatus, 0) << round.Output << round.Errors;
    EXPECT_EQ(vdirsyncerChanges(round), "") << round.Output << round.Errors;
  }
  EXPECT_TRUE(readFile(directory / "test.dat") == data);
  EXPECT_TRUE(cardsOf(directory / "cards") == cards);
  EXPECT_TRUE(cardsOf(directory / "phone") == phone);
  stopCardServer(server);
}

}  // namespace
