// marmot-import on the far side of the address books: contacts that khard made or edited, and
// cards that a CardDAV server stored and handed back, come in as the records they stand for.

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "address_books.h"
#include "program_run.h"

namespace {

const std::string Show = MARMOT_SHOW_PATH;
const std::string Import = MARMOT_IMPORT_PATH;
const std::string Maketest = MAKETEST_PATH;
const std::string Soffice = "/usr/bin/soffice";

struct Field {
  std::string Name;
  std::size_t Width;
};
// The fields of the two layouts in their order, as the byte table of the records gives them.
const std::vector<Field> OldFields{
    {"last_name", 30}, {"first_name", 30}, {"middle_initial", 1}, {"street", 30}, {"town", 15}, {"state", 2},
    {"zip", 5},        {"field8", 4},      {"phone", 18},         {"field10", 1}, {"notes", 40}};
const std::vector<Field> NewFields{
    {"last_name", 30}, {"first_name", 30}, {"middle_initial", 1}, {"street", 30},  {"town", 15},
    {"state", 2},      {"zip", 5},         {"field8", 4},         {"phone", 24},   {"field10", 24},
    {"field11", 24},   {"field12", 1},     {"notes", 40},         {"field14", 46}, {"field15", 46}};

std::size_t lengthOf(const std::vector<Field>& fields) {
  std::size_t length = 0;
  for (const Field& field : fields) length += field.Width;
  return length;
}
const std::size_t OldLength = lengthOf(OldFields);
const std::size_t NewLength = lengthOf(NewFields);

// A record of the layout with these fields' bytes, placed left and padded with blanks.
std::string recordOf(const std::vector<Field>& fields, const std::map<std::string, std::string>& values) {
  std::string record;
  for (const Field& field : fields) {
    auto value = values.find(field.Name);
    std::string bytes = value == values.end() ? "" : value->second;
    EXPECT_LE(bytes.size(), field.Width) << field.Name;
    bytes.resize(field.Width, ' ');
    record += bytes;
  }
  return record;
}

std::size_t offsetOf(const std::vector<Field>& fields, const std::string& name) {
  std::size_t offset = 0;
  for (const Field& field : fields) {
    if (field.Name == name) return offset;
    offset += field.Width;
  }
  throw std::logic_error("no field " + name);
}

// The records of a file that hold a contact (not padding alone), sorted: a vdir is read in the
// order of its file names, which are UIDs, so a round trip keeps the records and not their order.
std::vector<std::string> contactRecords(const std::string& bytes, std::size_t length) {
  EXPECT_EQ(bytes.size() % length, 0u);
  std::vector<std::string> records;
  for (std::size_t at = 0; at + length <= bytes.size(); at += length) {
    std::string record = bytes.substr(at, length);
    if (record.find_first_not_of(std::string(" \0", 2)) != std::string::npos) records.push_back(record);
  }
  std::sort(records.begin(), records.end());
  return records;
}

// The names and bytes of the regular files of a directory, the vdir status left out.
std::map<std::string, std::string> filesOf(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const std::string& name : directoryEntries(directory)) {
    // The status that marmot-show keeps in a vdir is no card.
    if (name != ".marmot-status") files[name] = readFile(directory + "/" + name);
  }
  return files;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A vCard text value without its escapes, cut at its unescaped semicolons.
std::vector<std::string> components(const std::string& value) {
  std::vector<std::string> parts{""};
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] == ';') {
      parts.emplace_back();
    } else if (value[at] == '\\' && at + 1 < value.size()) {
      parts.back() += value[++at] == 'n' ? '\n' : value[at];
    } else {
      parts.back() += value[at];
    }
  }
  return parts;
}

// What marmot-import says of the UIDs of a vdir that marmot-show wrote of these cards: the
// directory is read in the order of its file names, which are the UIDs, and the UID that a
// contact gets counts the earlier contacts of the same names. So where two contacts have the same
// names and the second one's UID sorts first, each is read where the other stood, its UID is not
// the one that its record gets, and each is told as not kept. The loss lines in the order of the
// files, and how many.
std::pair<std::string, std::size_t> uidsNotKept(const std::string& cards, const std::string& directory) {
  struct Card {
    std::string Uid, Names, Shown;
  };
  std::vector<Card> read;
  std::map<std::string, std::vector<std::string>> uidsOfNames;  // in the order of the records
  std::regex card("\r\nUID:([^\r]*)\r\n(?:[^\r]*\r\n)*?N:([^\r]*)\r\n");
  for (auto at = std::sregex_iterator(cards.begin(), cards.end(), card); at != std::sregex_iterator(); ++at) {
    std::vector<std::string> names = components((*at)[2]);
    std::string shown = names[0].empty() || names[1].empty() ? names[0] + names[1] : names[0] + ", " + names[1];
    read.push_back({(*at)[1], (*at)[2], shown.empty() ? "no name" : shown});
    uidsOfNames[read.back().Names].push_back(read.back().Uid);
  }
  std::sort(read.begin(), read.end(), [](const Card& a, const Card& b) { return a.Uid < b.Uid; });
  std::map<std::string, std::size_t> earlier;
  std::string lines;
  std::size_t count = 0;
  for (const Card& each : read) {
    if (uidsOfNames[each.Names][earlier[each.Names]++] == each.Uid) continue;
    lines += "marmot-import: " + directory + "/" + each.Uid.substr(9) + ".vcf:1 (" + each.Shown + "): UID '" +
             each.Uid + "' not kept\n";
    ++count;
  }
  return {lines, count};
}

// The line that marmot-import writes on the standard error for a vdir of these cards that it
// reads into the file: the summary alone, since contacts of the same names are read in the order
// that their UIDs count, and each keeps its UID.
std::string importReport(const std::string& cards, const std::string& data) {
  std::size_t records = 0;
  for (std::size_t at = 0; (at = cards.find("BEGIN:VCARD\r\n", at)) != std::string::npos; ++at) ++records;
  return "marmot-import: " + std::to_string(records) + " records written to " + data + "\n";
}

// Two contacts as a user writes them in khard's template: a middle name longer than the one
// letter the record keeps, an extended address, a town outside ASCII, two phones of which one is
// preferred, and notes of two lines with a comma and a semicolon. khard adds its own UID, REV and
// FN to each card.
LABELLED_TEST(ImportKhard, ContactsMadeInKhardImportWithTheirFields, "ecosystem") {
  SKIP_WITHOUT_ECOSYSTEM_PROGRAM(Khard);
  KhardBook book;
  writeFile(book / "ada.yaml",
            "First name : Ada\nAdditional : Maria\nLast name  : Quill\n"
            "Phone :\n    home : 1 318-555-0142\n"
            "Address :\n    home :\n        Street   : 12 Elm Street\n        Code     : 73125\n"
            "        City     : Houma\n        Region   : La\n"
            "Note : |\n    Call after 6, not Sundays;\n    ring twice\n");
  writeFile(book / "bo.yaml",
            "First name : Bo\nAdditional : Kim\nLast name  : Str\xc3\xb6m\n"
            "Phone :\n    home : 555-0177\n    cell, pref : 555-0199\n"
            "Address :\n    work :\n        Extended : Apt 4\n        Street   : 7 Oak Lane\n"
            "        Code     : 8001\n        City     : Z\xc3\xbcrich\n        Region   : ZH\n");
  for (const std::string yaml : {"ada.yaml", "bo.yaml"}) {
    ProgramResult made = book.khard({"new", "-a", "marmot", "-i", yaml});
    ASSERT_EQ(made.ExitStatus, 0) << made.Output << made.Errors;
  }
  std::vector<std::string> names = directoryEntries(book / "cards");
  ASSERT_EQ(names.size(), 2u);
  std::map<std::string, std::string> uidOfCard;
  for (const std::string& name : names) {
    std::smatch uid;
    std::string card = readFile(book / "cards/" + name);
    ASSERT_TRUE(std::regex_search(card, uid, std::regex("\r\nUID:([^\r]*)\r\n"))) << card;
    uidOfCard[card.find("N:Quill;") != std::string::npos ? "ada" : "bo"] = uid[1];
    ASSERT_EQ(name, uid[1].str() + ".vcf") << "khard names a card by its UID";
  }

  ProgramResult imported = runProgram(Import, {"cards", "-o", "test.dat"}, book.Directory.Path);
  EXPECT_EQ(imported.ExitStatus, 0);
  std::vector<std::string> reported = linesOf(imported.Errors);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(),
            "marmot-import: 2 records written to test.dat; 2 values cut, 3 properties not kept (TEL 1, UID 2)");
  reported.pop_back();
  std::sort(reported.begin(), reported.end());
  std::string ada = "marmot-import: cards/" + uidOfCard["ada"] + ".vcf:1 (Quill, Ada): ";
  std::string bo = "marmot-import: cards/" + uidOfCard["bo"] + ".vcf:1 (Str\xc3\xb6m, Bo): ";
  std::vector<std::string> losses{ada + "middle_initial 'Maria' cut to 'M'",
                                  ada + "UID '" + uidOfCard["ada"] + "' not kept",
                                  bo + "middle_initial 'Kim' cut to 'K'", bo + "TEL '555-0177' not kept",
                                  bo + "UID '" + uidOfCard["bo"] + "' not kept"};
  std::sort(losses.begin(), losses.end());
  EXPECT_EQ(reported, losses) << imported.Errors;

  // The names, the address, the phone and the notes, each byte in its place: the lines of the
  // notes end in CR LF, and the town's umlaut is CP437's.
  std::vector<std::string> expected{
      recordOf(NewFields, {{"last_name", "Quill"},
                           {"first_name", "Ada"},
                           {"middle_initial", "M"},
                           {"street", "12 Elm Street"},
                           {"town", "Houma"},
                           {"state", "La"},
                           {"zip", "73125"},
                           {"phone", "1 318-555-0142"},
                           {"notes", "Call after 6, not Sundays;\r\nring twice"}}),
      recordOf(NewFields, {{"last_name", "Str\x94m"},
                           {"first_name", "Bo"},
                           {"middle_initial", "K"},
                           {"street", "Apt 4, 7 Oak Lane"},
                           {"town", "Z\x81rich"},
                           {"state", "ZH"},
                           {"zip", "8001"},
                           {"phone", "555-0199"}}),
  };
  std::sort(expected.begin(), expected.end());
  ASSERT_TRUE(fileExists(book / "test.dat"));
  EXPECT_EQ(contactRecords(readFile(book / "test.dat"), NewLength), expected);
  EXPECT_EQ(readFile(book / "test.dat").size(), 2 * NewLength);
}

// The test data as a vdir in khard: an edit that changes nothing leaves every card as it was, and
// the vdir imports as the data's records; an edit of a phone has khard write that card anew in its
// own way (its properties reordered, a REV, the phone as a tel: URI), and the vdir imports as the
// data with that one phone changed.
LABELLED_TEST(ImportKhard, TheTestDataEditedInKhardImportsAsItsRecords, "ecosystem") {
  SKIP_WITHOUT_ECOSYSTEM_PROGRAM(Khard);
  KhardBook book;
  ASSERT_EQ(runProgram(Maketest, {}, book.Directory.Path).ExitStatus, 0);
  ASSERT_EQ(runProgram(Show, {"--vdir=cards", "test.dat"}, book.Directory.Path).ExitStatus, 0);
  ProgramResult cards = runProgram(Show, {"--format=vcard", "test.dat"}, book.Directory.Path);
  ASSERT_EQ(cards.ExitStatus, 0);
  // Contacts of the same names whose UIDs sort the other way round are among the data.
  EXPECT_GT(uidsNotKept(cards.Output, "cards").second, 0u);
  std::string data = readFile(book / "test.dat");
  std::map<std::string, std::string> shown = filesOf(book / "cards");
  ASSERT_EQ(shown.size(), 500u);
  const std::string fay = "uid:e0ad3a77-1acc-5935-a9af-c2da5674cba8";

  ProgramResult unchanged = book.khard({"edit", fay});
  EXPECT_EQ(unchanged.ExitStatus, 0) << unchanged.Errors;
  EXPECT_TRUE(unchanged.Output.starts_with("Nothing changed\n")) << unchanged.Output;
  EXPECT_TRUE(filesOf(book / "cards") == shown);
  ProgramResult imported = runProgram(Import, {"--layout=old", "cards", "-o", "back.dat"}, book.Directory.Path);
  EXPECT_EQ(imported.ExitStatus, 0);
  EXPECT_EQ(imported.Errors, importReport(cards.Output, "back.dat"));
  ASSERT_TRUE(fileExists(book / "back.dat"));
  EXPECT_EQ(contactRecords(readFile(book / "back.dat"), OldLength), contactRecords(data, OldLength));
  // The cards of what came back are the cards that went: each contact kept its UID.
  ASSERT_EQ(runProgram(Show, {"--vdir=again", "back.dat"}, book.Directory.Path).ExitStatus, 0);
  EXPECT_TRUE(filesOf(book / "again") == shown);

  writeFile(book / "edit-phone", "#!/bin/sh\nsed -i 's/1 318-243-2768/1 318-555-0100/' \"$1\"\n");
  std::filesystem::permissions(book / "edit-phone", std::filesystem::perms::owner_all);
  ProgramResult edited = book.khard({"edit", fay}, book / "edit-phone");
  EXPECT_EQ(edited.ExitStatus, 0) << edited.Errors;
  EXPECT_TRUE(edited.Output.starts_with("Modification successful\n")) << edited.Output;
  std::string card = readFile(book / "cards/e0ad3a77-1acc-5935-a9af-c2da5674cba8.vcf");
  EXPECT_NE(card.find("\r\nTEL;TYPE=voice;VALUE=uri:tel:1 318-555-0100\r\n"), std::string::npos) << card;
  EXPECT_NE(card.find("\r\nREV:"), std::string::npos) << card;

  ProgramResult again = runProgram(Import, {"--layout=old", "cards", "-o", "edited.dat"}, book.Directory.Path);
  EXPECT_EQ(again.ExitStatus, 0);
  EXPECT_EQ(again.Errors, importReport(cards.Output, "edited.dat"));
  ASSERT_TRUE(fileExists(book / "edited.dat"));
  std::string expected = data;
  ASSERT_EQ(expected.substr(offsetOf(OldFields, "phone"), 18), "1 318-243-2768    ");
  expected.replace(offsetOf(OldFields, "phone"), 18, "1 318-555-0100    ");
  EXPECT_EQ(contactRecords(readFile(book / "edited.dat"), OldLength), contactRecords(expected, OldLength));
}

// curl with the requests of a configuration file, each answer's status on a line, up to the first
// that fails; none waits for more than 30 seconds. No
// "Expect: 100-continue", which the server does not answer and curl would wait a second for.
ProgramResult curlRequests(const ScratchDirectory& directory, const std::string& requests,
                           const std::string& header = "Accept: text/vcard") {
  writeFile(directory / "requests.conf", requests);
  return runProgram(Curl,
                    {"-s", "-S", "-f", "--fail-early", "-m", "30", "-H", "Expect:", "-H", header, "-w",
                     "%{http_code}\\n", "-K", "requests.conf"},
                    directory.Path);
}

// How many answers had each status, of curl's lines of them.
std::map<std::string, std::size_t> statusCounts(const std::string& statuses) {
  std::map<std::string, std::size_t> counts;
  for (const std::string& status : linesOf(statuses)) ++counts[status];
  return counts;
}

// The test data with a blank record among them and a contact of the characters that vCard
// escapes, in names long enough that their lines fold: the cards of the vdir go to a CardDAV
// address book one by one, come back one by one as the server stores and writes them (in its own
// order of properties), and import as the data's records that hold a contact.
LABELLED_TEST(ImportCardDav, CardsStoredOnACardDavServerImportAsTheRecords, "slow", "ecosystem") {
  SKIP_WITHOUT_ECOSYSTEM_PROGRAM(Radicale);
  SKIP_WITHOUT_ECOSYSTEM_PROGRAM(Curl);
  ScratchDirectory directory;
  ASSERT_EQ(runProgram(Maketest, {}, directory.Path).ExitStatus, 0);
  std::string data = readFile(directory / "test.dat");
  std::string box;
  for (int i = 0; i < 40; ++i) box += '\xcd';  // CP437's double line, three bytes each in UTF-8
  data = data.substr(0, OldLength * 7) + std::string(OldLength, ' ') +
         recordOf(OldFields, {{"last_name", "O;Hara, Jr.; of Bay, Lake; Co."},
                              {"first_name", "Zo\x89, Ann; Lou, Kay; Di, Em; B"},
                              {"middle_initial", "Q"},
                              {"street", "1\\2 Rue: Caf\x82, Bldg; 3"},
                              {"town",
                               "Montr\x82"
                               "al"},
                              {"state", "QC"},
                              {"phone", "+1 514-555-0100"},
                              {"notes", box}}) +
         data.substr(OldLength * 7);
  writeFile(directory / "test.dat", data);
  ASSERT_EQ(runProgram(Show, {"--vdir=cards", "--layout=old", "test.dat"}, directory.Path).ExitStatus, 0);
  ProgramResult shown = runProgram(Show, {"--format=vcard", "--layout=old", "test.dat"}, directory.Path);
  ASSERT_EQ(shown.ExitStatus, 0);
  std::vector<std::string> cards = directoryEntries(directory / "cards");
  std::erase(cards, ".marmot-status");  // the vdir's status, no card
  ASSERT_EQ(cards.size(), 501u);

  CardServer server = startCardServer(directory);
  ASSERT_EQ(server.Problem, "");
  ProgramResult made = makeAddressBook(server, directory);
  EXPECT_EQ(made.Output, "201\n201\n") << made.Errors;

  std::string puts;
  for (const std::string& card : cards) {
    puts += "upload-file = \"cards/" + card + "\"\nurl = \"" + server.url("/marmot/contacts/" + card) + "\"\n";
  }
  ProgramResult put = curlRequests(directory, puts, "Content-Type: text/vcard");
  EXPECT_EQ(statusCounts(put.Output), (std::map<std::string, std::size_t>{{"201", cards.size()}})) << put.Errors;

  ProgramResult listed = runProgram(
      Curl,
      {"-s", "-S", "-m", "30", "-X", "REPORT", "-H", "Depth: 1", "-H", "Content-Type: application/xml", "--data-binary",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CR:addressbook-query xmlns=\"DAV:\" "
       "xmlns:CR=\"urn:ietf:params:xml:ns:carddav\"><prop><getetag/></prop></CR:addressbook-query>",
       server.url("/marmot/contacts/")},
      directory.Path);
  EXPECT_EQ(listed.ExitStatus, 0) << listed.Errors;
  std::string gets;
  std::size_t fetched = 0;
  std::regex href("<href>/marmot/contacts/([^<]+)</href>");
  for (auto at = std::sregex_iterator(listed.Output.begin(), listed.Output.end(), href); at != std::sregex_iterator();
       ++at, ++fetched) {
    gets += "url = \"" + server.url("/marmot/contacts/" + (*at)[1].str()) + "\"\noutput = \"fetched/" + (*at)[1].str() +
            "\"\n";
  }
  EXPECT_EQ(fetched, cards.size()) << listed.Output.substr(0, 2000);
  std::filesystem::create_directory(directory / "fetched");
  ProgramResult got = curlRequests(directory, gets);
  EXPECT_EQ(statusCounts(got.Output), (std::map<std::string, std::size_t>{{"200", fetched}})) << got.Errors;
  stopCardServer(server);
  EXPECT_EQ(directoryEntries(directory / "fetched"), cards);

  ProgramResult imported = runProgram(Import, {"--layout=old", "fetched", "-o", "back.dat"}, directory.Path);
  EXPECT_EQ(imported.ExitStatus, 0);
  EXPECT_EQ(imported.Errors, importReport(shown.Output, "back.dat"));
  ASSERT_TRUE(fileExists(directory / "back.dat"));
  EXPECT_EQ(contactRecords(readFile(directory / "back.dat"), OldLength), contactRecords(data, OldLength));
}

// The spreadsheet's round trip of marmot-show's CSV that the README gives: every column read as
// text and UTF-8 both ways, so that a zip of "0032" and a field8 of "0000" stay text and
// "Qu\u00e9bec" stays itself, and the CSV comes back byte for byte, lines ended with LF as the
// spreadsheet writes them. Brought back, the records are the file's own.
LABELLED_TEST(ImportSpreadsheet, MarmotShowsCsvComesBackFromTheSpreadsheetByteForByte, "ecosystem") {
  ASSERT_TRUE(usesLabel("ecosystem"));
  // Only its own mode of install-deps installs the spreadsheet, which is large.
  if (!fileExists(Soffice)) GTEST_SKIP() << "soffice is not installed; tools/install-deps spreadsheet installs it";
  ScratchDirectory directory;
  ASSERT_EQ(runProgram(Maketest, {}, directory.Path).ExitStatus, 0);
  ProgramResult shown = runProgram(Show, {"--lf", "--format=csv", "test.dat"}, directory.Path);
  ASSERT_EQ(shown.ExitStatus, 0) << shown.Errors;
  writeFile(directory / "all.csv", shown.Output +
                                       "Tremblay,Marie,,12 rue Principale,Qu\xc3\xa9"
                                       "bec,QC,0032,0032,,,\"Call first, then write\"\n");
  ProgramResult all = runProgram(Import, {"--layout=old", "-o", "all.dat", "all.csv"}, directory.Path);
  ASSERT_EQ(all.ExitStatus, 0) << all.Errors;
  shown = runProgram(Show, {"--lf", "--format=csv", "all.dat"}, directory.Path);
  ASSERT_EQ(shown.ExitStatus, 0) << shown.Errors;
  writeFile(directory / "contacts.csv", shown.Output);
  ProgramResult sheet = runProgram(
      Env,
      {"HOME=" + directory.Path, Soffice, "-env:UserInstallation=file://" + directory / "profile", "--headless",
       "--infilter=Text - txt - csv (StarCalc):44,34,76,1,1/2/2/2/3/2/4/2/5/2/6/2/7/2/8/2/9/2/10/2/11/2/12/2/13/2/"
       "14/2/15/2",
       "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false", "--outdir", "sheet",
       "contacts.csv"},
      directory.Path);
  ASSERT_EQ(sheet.ExitStatus, 0) << sheet.Output << sheet.Errors;
  const std::string back = readFile(directory / "sheet/contacts.csv");
  EXPECT_NE(back.find(",Qu\xc3\xa9"
                      "bec,QC,0032,0032,"),
            std::string::npos);
  const std::vector<std::string> backLines = linesOf(back), shownLines = linesOf(shown.Output);
  EXPECT_EQ(backLines.size(), shownLines.size());
  for (std::size_t i = 0; i < std::min(backLines.size(), shownLines.size()); ++i) {
    // The first line that differs, not the whole file.
    if (backLines[i] != shownLines[i]) {
      ADD_FAILURE() << "line " << i + 1 << " came back as\n" << backLines[i] << "\nfor\n" << shownLines[i];
      break;
    }
  }
  EXPECT_TRUE(back == shown.Output);
  ProgramResult imported = runProgram(Import, {"--layout=old", "-o", "back.dat", "sheet/contacts.csv"}, directory.Path);
  ASSERT_EQ(imported.ExitStatus, 0) << imported.Errors;
  EXPECT_EQ(imported.Errors, "marmot-import: 501 records written to back.dat\n");
  EXPECT_EQ(readFile(directory / "back.dat"), readFile(directory / "all.dat"));
}

}  // namespace
