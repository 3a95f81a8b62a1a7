// marmot-import end to end: cards as address books and phones write them, each field's bytes in
// the record and each loss told; the round trips through marmot-show; the input it refuses; and
// what the disk holds after every way a run can end.

#include <fcntl.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "conversion_model.h"
#include "program_run.h"
#include "pty_run.h"

using namespace std::string_literals;

namespace {

// The programs under test are named by macros that the build has to define. Every run gets a
// scratch directory to work in, so a path given here has to lead to the program from there too.
const std::string Import = MARMOT_IMPORT_PATH;
// The summary's end for records of the new layout that a look at the file would take for old
// ones (a conversion writes blanks where they hold a field, the notes among them).
const std::string ReadsAsOld =
    "; the file reads as the old layout: read it with marmot-show --layout=new, and never "
    "run newfmt on it, which would take it for old records";
// marmot-show is the other half of the round trips: it turns records into CSV, JSON or cards, and
// marmot-import has to turn that text back into the same bytes.
const std::string Show = MARMOT_SHOW_PATH;
// maketest and newfmt supply the real data: the first writes test.dat in its working directory,
// the second rewrites that file in the new layout. testData() runs both once and keeps the two
// results.
const std::string Maketest = MAKETEST_PATH;
const std::string Newfmt = NEWFMT_PATH;
// A fixed path, not a search of the PATH. The tests that trace or inject system calls look for
// this file first and skip themselves where it is absent.
const std::string Strace = "/usr/bin/strace";
const std::string Shell = "/bin/sh";
// The macro must expand to a string literal, since the path is made by joining adjacent literals.
// The slash at the end matters: a fixture's name is appended to it directly.
const std::string Fixtures = MARMOT_SOURCE_DIR "/tests/data/import/";
// The last line of every usage error about an option. An input that is refused for its content has
// exit status 2 as well, but without this line, so the cases append it themselves where it
// belongs.
const std::string TryHelp = "Try 'marmot-import --help' for more information.\n";

// The fields of a layout, in order, with their widths.
struct Field {
  // The field's name as the programs spell it: it is the key in Values, a column name in CSV and a
  // key in JSON, so a change here has to match them.
  std::string Name;
  // The width counts bytes of the record's encoding, not characters. In UTF-8, 'Sankt Märgenw'
  // takes 14 of a town's 15 bytes, and another 'ä', which needs two, no longer fits.
  std::size_t Width;
};
using Fields = std::vector<Field>;
// The widths add up to 176 bytes. The phone begins at byte 117 (counted from zero), field10 at 135
// and the notes at 136; tests that build old records by offset depend on these places.
const Fields OldFields{{"last_name", 30}, {"first_name", 30}, {"middle_initial", 1}, {"street", 30}, {"town", 15},
                       {"state", 2},      {"zip", 5},         {"field8", 4},         {"phone", 18},  {"field10", 1},
                       {"notes", 40}};
// The widths add up to 322 bytes. Everything up to field8 lies where it does in the old layout;
// the phone still begins at 117 but is 24 wide instead of 18, and the notes begin at 190. Tests
// that compare by offset use these numbers.
const Fields NewFields{{"last_name", 30}, {"first_name", 30}, {"middle_initial", 1}, {"street", 30},  {"town", 15},
                       {"state", 2},      {"zip", 5},         {"field8", 4},         {"phone", 24},   {"field10", 24},
                       {"field11", 24},   {"field12", 1},     {"notes", 40},         {"field14", 46}, {"field15", 46}};
// Any name other than "old" gives the new layout, so a misspelt layout is not caught here. The
// reference is to one of the two constants above and stays valid for the whole run.
const Fields& fieldsOf(const std::string& layout) { return layout == "old" ? OldFields : NewFields; }
// Summed from the widths at each call, so it follows a change of the tables by itself; OldLength
// and NewLength, used elsewhere in the tests, have to agree with it.
std::size_t lengthOf(const Fields& fields) {
  std::size_t length = 0;
  for (const Field& field : fields) length += field.Width;
  return length;
}

// A record of the layout with the values (bytes of the record's encoding) placed left in their
// fields and padded with blanks.
using Values = std::map<std::string, std::string>;
// Walks the layout, not the values, so the order in which a case lists its values is of no
// importance and fields without a value come out as blanks. A mistake in a case's data throws
// std::logic_error, so that it is not taken for a failure of the program.
std::string recordOf(const Fields& fields, const Values& values) {
  std::string record;
  std::size_t placed = 0;
  for (const Field& field : fields) {
    auto value = values.find(field.Name);
    std::string bytes = value == values.end() ? "" : value->second;
    // Counts the values that found their field. A name that the layout lacks is met by no step of
    // this loop, and would otherwise vanish without a word.
    if (value != values.end()) ++placed;
    // This has to come before the padding: the subtraction below is unsigned, so a value longer
    // than its field would give a huge count of blanks instead of a negative one.
    if (bytes.size() > field.Width) throw std::logic_error(field.Name + " is wider than its field: " + bytes);
    record += bytes + std::string(field.Width - bytes.size(), ' ');
  }
  // For example, {"phone", "fax"} against the new layout places one value of two, and the case is
  // stopped here. The same check catches field11 given for an old record.
  if (placed != values.size()) throw std::logic_error("a value for a field that the layout lacks");
  return record;
}

// UTF-8 text in another encoding, through iconv; the byte-order mark of UTF-16 put before it.
std::string inEncoding(const std::string& text, const std::string& encoding) {
  // iconv_open takes the target set first and the source second, the reverse of the order in which
  // this function's comment names them.
  iconv_t converter = iconv_open(encoding.c_str(), "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) throw std::logic_error("no encoding " + encoding);
  // Four bytes for each byte of input is the widest growth here, an ASCII letter in UTF-32. The 16
  // beyond that leave room for the escape sequences of encodings with shift states and for a mark,
  // even when the text is empty.
  std::string bytes(text.size() * 4 + 16, '\0');
  // iconv's signature wants a pointer to non-const input although it does not write to it; the
  // cast serves the signature alone.
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* out = bytes.data();
  std::size_t outLeft = bytes.size();
  // iconv moves the four variables along as it converts. Its result is a count of characters
  // converted irreversibly, or -1 on an error, and only the latter is looked at below.
  const std::size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
  // A call without input writes whatever brings the output back to the initial shift state, as
  // ISO-2022-JP needs after Japanese text. Without it the text would end in the middle of a
  // shifted run.
  iconv(converter, nullptr, nullptr, &out, &outLeft);
  iconv_close(converter);
  // Checked after iconv_close, so that the throw leaves no open converter behind. The value was
  // saved from the first call, since the flush has a result of its own.
  if (done == static_cast<std::size_t>(-1)) throw std::logic_error("text that " + encoding + " lacks");
  // What is left of the room is cut off: with 20 bytes of room and 6 left over, 14 were written.
  bytes.resize(bytes.size() - outLeft);
  return bytes;
}
std::string utf16(const std::string& text, bool bigEndian) {
  // The sets named with LE or BE write no mark of their own, so the two bytes put in front are the
  // only one. Callers that add more text afterwards use inEncoding for it, since a second mark
  // would be part of the text.
  return bigEndian ? "\xFE\xFF" + inEncoding(text, "UTF-16BE") : "\xFF\xFE" + inEncoding(text, "UTF-16LE");
}
std::string utf32(const std::string& text, bool bigEndian) {
  using namespace std::string_literals;
  // The s suffix is needed because these marks hold zero bytes. As plain C strings the first would
  // be empty and the second would end after FF FE, which is the mark of UTF-16LE.
  return bigEndian ? "\0\0\xFE\xFF"s + inEncoding(text, "UTF-32BE") : "\xFF\xFE\0\0"s + inEncoding(text, "UTF-32LE");
}
// Takes three bytes at a time as one number of 24 bits and writes it as four digits of 6 bits. The
// byte 0x51 alone gives 0x510000, whose digits are 20 and 16, 'U' and 'Q', and two '=' fill the
// group: UQ==.
std::string base64(const std::string& bytes) {
  static const char Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to unsigned char keeps a byte such as 0xE9 from being extended with its sign. The
    // upper bits would then be set, and the first digit, which is not masked, would index far
    // outside the table.
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    text += Digits[group >> 18];
    text += Digits[(group >> 12) & 63];
    // The third digit needs a second byte and the fourth a third one. Where the text has run out,
    // '=' stands in their place, so the result is in groups of four characters at any length.
    text += i + 1 < bytes.size() ? Digits[(group >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? Digits[group & 63] : '=';
  }
  return text;
}

// Compares the records field by field, so that a failure names the record and the field.
void expectRecords(const std::string& written, const std::string& expected, const Fields& fields) {
  // The records are cut by the given layout, so the caller has to pass the one that both texts
  // were made in; otherwise the names in the messages would be of other fields.
  const std::size_t length = lengthOf(fields);
  // A difference in size does not end the comparison: the records that both texts have are still
  // compared, which shows whether a record is absent from the end or the bytes shifted earlier.
  EXPECT_EQ(written.size(), expected.size()) << "the file is not the records expected";
  for (std::size_t start = 0; start < std::min(written.size(), expected.size()); start += length) {
    std::size_t offset = start;
    for (const Field& field : fields) {
      // The message that follows counts records from one, as people do: a difference at byte 400
      // of new records, 322 bytes each, is told as record 2.
      EXPECT_EQ(written.substr(offset, field.Width), expected.substr(offset, field.Width))
          << "record " << start / length + 1 << ", " << field.Name;
      offset += field.Width;
    }
  }
}

// getline drops the line feed but leaves a carriage return on the line, so callers that read
// marmot-show's cards compare with "\r" at the end. A last line without its line feed is returned
// like any other.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The standard error of a run: the losses, in no fixed order, then the summary.
void expectLossesAndSummary(const std::string& errors, std::vector<std::string> losses, const std::string& summary) {
  // Tested on the raw text, because linesOf gives the same lines whether or not the last one was
  // ended.
  EXPECT_TRUE(errors.ends_with("\n")) << errors;
  std::vector<std::string> lines = linesOf(errors);
  // This ends the helper and not the test that called it, since an ASSERT returns from its own
  // function. It has to come before back(), which an empty vector does not allow.
  ASSERT_FALSE(lines.empty()) << "no summary";
  EXPECT_EQ(lines.back(), summary);
  lines.pop_back();
  // Both sides are sorted and then compared whole, so a loss told twice, one left out and one too
  // many each fail, while their order does not matter. The losses are taken by value for the sake
  // of this sort.
  std::sort(lines.begin(), lines.end());
  std::sort(losses.begin(), losses.end());
  EXPECT_EQ(lines, losses);
}

// Within single quotes the shell takes everything literally except the quote itself. That one is
// written as: end the quoted part, an escaped quote, begin again. So it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  // The s suffix makes both branches a std::string, which the conditional expression needs to have
  // one type.
  for (char c : text) quoted += c == '\'' ? "'\\''"s : std::string(1, c);
  return quoted + "'";
}

// The program run by the shell with the commands before it, as in "umask 027; exec ...".
ProgramResult runImportAfter(const std::string& commands, const std::vector<std::string>& arguments,
                             const std::string& directory, RunOptions options = {}) {
  // exec puts the program in the shell's place, so limits, umask, ignored signals and redirections
  // set before it carry over, and the status seen is the program's own. The commands may not be
  // empty, as a script cannot begin with a semicolon; a caller with nothing to set passes "true".
  std::string script = commands + "; exec " + shellQuoted(Import);
  for (const std::string& argument : arguments) script += " " + shellQuoted(argument);
  return runProgram(Shell, {"-c", script}, directory, options);
}

// ---------------------------------------------------------------------------------------------
// Cards as others write them.

struct CardCase {
  // The fixture is copied under this very name, since the losses and the summary are compared with
  // the name in them.
  std::string File;
  std::vector<Values> Records;  // CP437 bytes
  // The lines without their line feeds, in any order. At least one is needed: the run with
  // --strict is expected to fail, and would succeed on a card that loses nothing.
  std::vector<std::string> Losses;
  // Has to hold the name out.dat once, because the quiet run's summary is made from it by putting
  // quiet.dat in its place.
  std::string Summary;
};

const std::vector<CardCase>& cardCases() {
  // Bytes of code page 437 are written as hex escapes, and several words are split into adjacent
  // literals after one. An escape takes in every hex digit that follows, so "\x81" followed
  // directly by "den" would be read as one number; the split ends it.
  static const std::vector<CardCase> cases = {
      {"business-4.0.vcf",
       // The work address and number have PREF=1; the extended address goes before the street.
       {{{"last_name", "Ablewhite"},
         {"first_name", "Henrietta"},
         {"middle_initial", "Q"},
         {"street", "Suite 400, 1200 Harbor View Bo"},
         {"town", "Port Ellery"},
         {"state", "ME"},
         {"zip", "04123"},
         {"phone", "+1-555-0142 ext. 318"},
         {"notes", "Fair, booth 12.\r\nCall mornings."}}},
       {"marmot-import: business-4.0.vcf:1 (Ablewhite, Henrietta): middle_initial 'Quincy' cut to 'Q'",
        "marmot-import: business-4.0.vcf:1 (Ablewhite, Henrietta): street 'Suite 400, 1200 Harbor View Boulevard' "
        "cut to 'Suite 400, 1200 Harbor View Bo'",
        "marmot-import: business-4.0.vcf:1 (Ablewhite, Henrietta): ORG 'Larkspur Instruments Ltd.;Calibration "
        "Laboratory' not kept",
        "marmot-import: business-4.0.vcf:1 (Ablewhite, Henrietta): TITLE 'Head of Calibration' not kept",
        "marmot-import: business-4.0.vcf:1 (Ablewhite, Henrietta): TEL '+1-555-0199' not kept",
        "marmot-import: business-4.0.vcf:1 (Ablewhite, Henrietta): TEL '+1-555-0123' not kept",
        "marmot-import: business-4.0.vcf:1 (Ablewhite, Henrietta): ADR ';;17 Birchwood Lane;Kessington;ME;04150;' "
        "not kept",
        "marmot-import: business-4.0.vcf:1 (Ablewhite, Henrietta): EMAIL 'h.ablewhite@larkspur.example' not kept",
        "marmot-import: business-4.0.vcf:1 (Ablewhite, Henrietta): PHOTO not kept"},
       "marmot-import: 1 record written to out.dat; 2 values cut, 7 properties not kept (ADR 1, EMAIL 1, ORG 1, "
       "PHOTO 1, TEL 2, TITLE 1)" +
           ReadsAsOld},
      {"phone-3.0.vcf",
       // item2's TYPE=WORK,pref and item3's TYPE=pref choose; the name's ü is folded between
       // its two bytes.
       {{{"last_name",
          "M\x81ller-L\x81"
          "denscheidt"},
         {"first_name", "J\x94rg"},
         {"street",
          "Gro\xe1mannstra\xe1"
          "e 7"},
         {"town",
          "Au\xe1"
          "erfeld"},
         {"state", "BY"},
         {"zip", "86150"},
         {"phone", "+49 89 5550 4400"},
         {"notes", "Kommt, wenn \x8Ennchen\r\nda ist."}}},
       {"marmot-import: phone-3.0.vcf:1 (Müller-Lüdenscheidt, Jörg): TEL '+49 170 5550123' not kept"},
       "marmot-import: 1 record written to out.dat; 1 property not kept (TEL 1)"},
      {"webbook-3.0.vcf",
       // Line feeds alone; the second card has FN alone, split at its last blank.
       {{{"last_name",
          "K\x84\xe1"
          "bohrer"},
         {"first_name", "Grete"},
         {"street", "\x99hringer Weg 12"},
         {"town",
          "\x9a"
          "berlingen"},
         {"state", "BW"},
         {"zip", "88662"},
         {"phone", "0151 5550 2277"},
         {"notes", "Treffen: Dienstag, 10 Uhr\r\nOrt: Caf\x82 am "}},
        {{"last_name", "Straaten"}, {"first_name", "Ludwig van"}, {"phone", "+31 20 555 0190"}}},
       {"marmot-import: webbook-3.0.vcf:1 (Käßbohrer, Grete): EMAIL 'grete.k@mailbox.example' not kept",
        "marmot-import: webbook-3.0.vcf:1 (Käßbohrer, Grete): TEL '030 5550 1188' not kept",
        "marmot-import: webbook-3.0.vcf:1 (Käßbohrer, Grete): notes 'Treffen: Dienstag, 10 Uhr\\x0d\\x0aOrt: Café am "
        "See' cut to 'Treffen: Dienstag, 10 Uhr\\x0d\\x0aOrt: Café am '"},
       "marmot-import: 2 records written to out.dat; 1 value cut, 2 properties not kept (EMAIL 1, TEL 1)"},
      {"quoted-2.1.vcf",
       // Quoted-printable UTF-8 with soft line breaks, and the bare parameter PREF.
       {{{"last_name", "Gr\x81nwald"},
         {"first_name", "J\x81rgen"},
         {"street",
          "Schlo\xe1"
          "allee 3"},
         {"town",
          "R\x81"
          "desheim"},
         {"state", "HE"},
         {"zip", "65385"},
         {"phone", "0711 5550 9000"},
         {"notes",
          "Im S\x81"
          "den,\r\nbitte anrufen."}}},
       {"marmot-import: quoted-2.1.vcf:1 (Grünwald, Jürgen): TEL '0171 5550 331' not kept"},
       "marmot-import: 1 record written to out.dat; 1 property not kept (TEL 1)"},
      {"latin1-2.1.vcf",
       // ISO-8859-1 bytes; code page 437 has no Ø.
       {{{"last_name", "J\x81rgensen"},
         {"first_name", "Bj\x94rn"},
         {"street",
          "Stra\xe1"
          "e des Fr\x81hlings 4"},
         {"town", "K\x94lnbach"},
         {"state", "NW"},
         {"zip", "50667"},
         {"phone", "0221 5550 7070"},
         {"notes", "Kunde seit 1998, Filiale ?stby"}}},
       {"marmot-import: latin1-2.1.vcf:1 (Jürgensen, Björn): notes 'Kunde seit 1998, Filiale Østby': CP437 has no "
        "'Ø', written as '?'"},
       "marmot-import: 1 record written to out.dat; 1 character replaced"},
  };
  return cases;
}

// Three runs over one card: the full one, compared field by field and loss by loss, then a quiet
// and a strict one. Each writes to a name of its own, since the program refuses a file that
// exists.
void expectCardImported(const CardCase& card) {
  SCOPED_TRACE(card.File);
  ScratchDirectory directory;
  writeFile(directory / card.File, readFile(Fixtures + card.File));
  ProgramResult run = runProgram(Import, {"--layout=new", "-o", "out.dat", card.File}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(run.Output, "");
  std::string expected;
  for (const Values& values : card.Records) expected += recordOf(NewFields, values);
  // A missing file is reported without ending the helper, so that the losses and the two further
  // runs are still looked at; they often show why there was no file.
  if (fileExists(directory / "out.dat")) {
    expectRecords(readFile(directory / "out.dat"), expected, NewFields);
  } else {
    ADD_FAILURE() << "no out.dat";
  }
  expectLossesAndSummary(run.Errors, card.Losses, card.Summary);

  // Quiet, the summary alone; strict, the first loss ends the run and nothing is written.
  ProgramResult quiet = runProgram(Import, {"-q", "-o", "quiet.dat", card.File}, directory.Path);
  EXPECT_EQ(quiet.ExitStatus, 0);
  std::string summary = card.Summary;
  // The 7 is the length of "out.dat". Nothing else in the summary differs: this run has no
  // --layout option and still has to say the same, ReadsAsOld included, so the new layout is what
  // the program takes by default.
  summary.replace(summary.find("out.dat"), 7, "quiet.dat");
  EXPECT_EQ(quiet.Errors, summary + "\n");
  ProgramResult strict = runProgram(Import, {"--strict", "-o", "strict.dat", card.File}, directory.Path);
  // The first loss ends the strict run, and which one comes first is not laid down. So the next
  // checks ask for two lines, the last one exact and the first one among the losses of the case.
  EXPECT_EQ(strict.ExitStatus, 1) << strict.Errors;
  EXPECT_FALSE(fileExists(directory / "strict.dat"));
  std::vector<std::string> told = linesOf(strict.Errors);
  // The first line is compared with itself, so this checks the number of lines and the second one.
  // With no lines at all, the expected two differ from the empty list, and the failure is still
  // reported.
  EXPECT_EQ(told, (std::vector<std::string>{told.empty() ? "" : told.front(),
                                            "marmot-import: strict.dat: nothing written: --strict makes every loss "
                                            "an error"}));
  EXPECT_TRUE(!told.empty() && std::find(card.Losses.begin(), card.Losses.end(), told.front()) != card.Losses.end())
      << "the first line is not one of the losses: " << strict.Errors;
}

TEST(ImportCards, EachFieldOfACardIsItsBytesInCodePage437AndEachLossIsTold) {
  for (const CardCase& card : cardCases()) {
    expectCardImported(card);
  }
}

// The cards of all the files read in one run, and again from a vdir: one after the other, in
// the order of the names, a hidden card and other files passed over.
TEST(ImportCards, SeveralInputsAndADirectoryAreReadInOrder) {
  ScratchDirectory directory;
  std::filesystem::create_directory(directory / "cards");
  // In the byte order of the names: business, latin1, phone, quoted, webbook.
  const std::vector<std::string> order{"business-4.0.vcf", "latin1-2.1.vcf", "phone-3.0.vcf", "quoted-2.1.vcf",
                                       "webbook-3.0.vcf"};
  // The arguments grow by one card in each step below, so that the run over the single files gets
  // them in the same order in which their records are collected.
  std::vector<std::string> arguments{"-q", "-o", "each.dat"};
  std::string inOrder;
  for (const std::string& name : order) {
    writeFile(directory / ("cards/" + name), readFile(Fixtures + name));
    // What the card gives alone; the fields themselves are the case above.
    ProgramResult alone = runProgram(Import, {"-q", "-o", "alone.dat", "cards/" + name}, directory.Path);
    EXPECT_EQ(alone.ExitStatus, 0) << name;
    inOrder += readFile(directory / "alone.dat");
    // Needed before the next step: the program does not write to a name that exists, so the second
    // card would be refused.
    std::filesystem::remove(directory / "alone.dat");
    arguments.push_back("cards/" + name);
  }
  // Five files give six records, since webbook-3.0.vcf holds two cards. This ends the test if a
  // run wrote nothing, because the comparisons below could then agree on too little.
  ASSERT_EQ(inOrder.size(), 6 * NewLength);
  // Both are put into the directory after the single runs: a real card under a hidden name and a
  // file without the ending of a card. If either were read, the directory's run would give a
  // seventh record or an error.
  writeFile(directory / "cards/.hidden.vcf", readFile(Fixtures + "phone-3.0.vcf"));
  writeFile(directory / "cards/notes.txt", "not a card\n");
  ProgramResult each = runProgram(Import, arguments, directory.Path);
  EXPECT_EQ(each.ExitStatus, 0) << each.Errors;
  EXPECT_TRUE(entryAt(directory / "each.dat") == inOrder);
  ProgramResult all = runProgram(Import, {"-q", "-o", "all.dat", "cards"}, directory.Path);
  EXPECT_EQ(all.ExitStatus, 0) << all.Errors;
  // Only the beginning is compared, as the rest lists the losses of the five files summed up,
  // which the tests of the single cards cover.
  EXPECT_TRUE(all.Errors.starts_with("marmot-import: 6 records written to all.dat; ")) << all.Errors;
  EXPECT_TRUE(entryAt(directory / "all.dat") == inOrder);
}

// A vdir's entries that are no regular file, a directory, a FIFO and a link, named as cards: each
// is refused with exit 1 and its name, and nothing is written, rather than passed over in silence.
TEST(ImportCards, AVdirsEntryThatIsNoRegularFileIsRefusedAndNothingWritten) {
  for (const std::string& entry : {DirectoryEntry, FifoEntry, linkTo("a.vcf")}) {
    SCOPED_TRACE(entry);
    ScratchDirectory directory;
    // Lies beside the vdir, not in it, so it is no card of the run but a good target for the link.
    // Were the link followed, the run would succeed.
    writeFile(directory / "a.vcf", readFile(Fixtures + "phone-3.0.vcf"));
    // A relative link is resolved from the directory that holds it, so from inside cards the
    // target is ../a.vcf. The loop's own value serves to tell the link's case from the others.
    makeEntry(directory / "cards/b.vcf", entry == linkTo("a.vcf") ? linkTo("../a.vcf") : entry);
    // A good card whose name comes after b.vcf. If the odd entry were passed over, this card would
    // be written and the run would end with 0, so the silent case cannot look like the refusal.
    writeFile(directory / "cards/c.vcf", readFile(Fixtures + "phone-3.0.vcf"));
    ProgramResult run = runProgram(Import, {"-q", "-o", "out.dat", "cards"}, directory.Path);
    EXPECT_EQ(run.ExitStatus, 1) << run.Errors;
    EXPECT_EQ(run.Errors, entry == linkTo("a.vcf")
                              ? "marmot-import: cards/b.vcf: a symbolic link; only the directory's own files are read\n"
                              : "marmot-import: cards/b.vcf: not a regular file\n");
    EXPECT_FALSE(std::filesystem::exists(directory / "out.dat"));
  }
}

// The rules of a card that the fixtures leave out: names in any case, every escape, a line that
// is no property, FN alone, the fields of their own name, and a UID that is not marmot-show's.
struct SmallCard {
  // Shown in the trace of a failure; the cases share one file name, so the title is what tells
  // them apart.
  std::string Title;
  // The whole of in.vcf, byte for byte. The line at which a card begins, told in the losses, is
  // counted in this text.
  std::string Text;
  Values Record;  // CP437 bytes
  // The whole standard error in its order, unlike the cards above, whose losses are sorted first.
  std::string Errors;
};

// Returned by value since the last case, with its photo, is built by a loop and added to the list.
// The others are written out in full.
std::vector<SmallCard> smallCards() {
  // A backslash of the card is doubled here for C++: "O\\;Brien" is O\;Brien in the file. Two
  // cases end in ReadsAsOld: one fills field8, the other has a phone of 19 bytes, '+1-555-0100
  // ext. 12', which goes one byte past the 18 of the old layout's phone.
  std::vector<SmallCard> cards = {
      {"names in lower case, and every escape",
       "begin:vcard\r\nversion:3.0\r\nn:O\\;Brien;Se\\,an;;;\r\nnote:a\\\\b\\Nc\\qd\r\nend:vcard\r\n",
       {{"last_name", "O;Brien"}, {"first_name", "Se,an"}, {"notes", "a\\b\r\ncqd"}},
       "marmot-import: 1 record written to out.dat\n"},
      {"a line that is no property continues the value before it",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nNOTE:first line\r\nsecond line\r\nEND:VCARD\r\n",
       {{"last_name", "Doe"}, {"first_name", "Jane"}, {"notes", "first line\r\nsecond line"}},
       "marmot-import: 1 record written to out.dat\n"},
      {"a formatted name of one word is the last name",
       "BEGIN:VCARD\nVERSION:4.0\nFN:Cher\nX-MARMOT-FIELD8:0042\nx-marmot-field15:kept\nEND:VCARD\n",
       {{"last_name", "Cher"}, {"field8", "0042"}, {"field15", "kept"}},
       "marmot-import: 1 record written to out.dat" + ReadsAsOld + "\n"},
      {"the parts of a name and of an address that have no field",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;Ann Marie;Dr.;Jr.\r\n"
       "ADR;TYPE=work:PO Box 12;Unit 5;1 Main St;Houma;LA;70360;USA\r\nEND:VCARD\r\n",
       {{"last_name", "Doe"},
        {"first_name", "Jane"},
        {"middle_initial", "A"},
        {"street", "Unit 5, 1 Main St"},
        {"town", "Houma"},
        {"state", "LA"},
        {"zip", "70360"}},
       "marmot-import: in.vcf:1 (Doe, Jane): middle_initial 'Ann Marie' cut to 'A'\n"
       "marmot-import: in.vcf:1 (Doe, Jane): N honorific prefix 'Dr.' not kept\n"
       "marmot-import: in.vcf:1 (Doe, Jane): N honorific suffix 'Jr.' not kept\n"
       "marmot-import: in.vcf:1 (Doe, Jane): ADR post office box 'PO Box 12' not kept\n"
       "marmot-import: in.vcf:1 (Doe, Jane): ADR country 'USA' not kept\n"
       "marmot-import: 1 record written to out.dat; 1 value cut, 4 properties not kept (ADR country 1, ADR post "
       "office box 1, N honorific prefix 1, N honorific suffix 1)\n"},
      {"a number without an extension, and a UID of another program",
       "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:5f0c1a4e-0d7b-4c53-9a1e-2b8f6c3d9e10\r\nN:Doe;Jane;;;\r\n"
       "TEL;VALUE=uri:tel:+1-555-0100\r\nEND:VCARD\r\n",
       {{"last_name", "Doe"}, {"first_name", "Jane"}, {"phone", "+1-555-0100"}},
       "marmot-import: in.vcf:1 (Doe, Jane): UID 'urn:uuid:5f0c1a4e-0d7b-4c53-9a1e-2b8f6c3d9e10' not kept\n"
       "marmot-import: 1 record written to out.dat; 1 property not kept (UID 1)\n"},
      {"a tel: URI's parameters beside its extension, which the number does not say, and a TEL not chosen",
       "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Doe;Jane;;;\r\n"
       "TEL;VALUE=uri;PREF=1:tel:+1-555-0100;ext=12;isub=99;phone-context=example.com\r\n"
       "TEL;VALUE=uri;PREF=2:tel:+1-555-0199;isub=7\r\nEND:VCARD\r\n",
       {{"last_name", "Doe"}, {"first_name", "Jane"}, {"phone", "+1-555-0100 ext. 12"}},
       "marmot-import: in.vcf:1 (Doe, Jane): TEL '+1-555-0199' not kept\n"
       "marmot-import: in.vcf:1 (Doe, Jane): TEL parameter 'isub=99;phone-context=example.com' not kept\n"
       "marmot-import: 1 record written to out.dat; 2 properties not kept (TEL 1, TEL parameter 1)" +
           ReadsAsOld + "\n"},
      {"a fold inside a property's name and inside a quoted parameter",
       "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Doe;Jane;;;\r\nTE\r\n L;PREF=1:+1-555-0100\r\n"
       "ADR;LABEL=\"1 Main St\r\n  Houma\":;;1 Main St;Houma;LA;70360;\r\nEND:VCARD\r\n",
       {{"last_name", "Doe"},
        {"first_name", "Jane"},
        {"street", "1 Main St"},
        {"town", "Houma"},
        {"state", "LA"},
        {"zip", "70360"},
        {"phone", "+1-555-0100"}},
       "marmot-import: 1 record written to out.dat\n"},
      {"a groupware export whose only name is its FN, beside an N of empty parts",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Example "
       "Groupware//EN\r\nUID:20230118T101500Z-4711@groupware.example\r\n"
       "N:;;;;\r\nFN:Jane Doe\r\nEMAIL;TYPE=INTERNET:jane@example.org\r\nREV:2023-01-18T10:15:00Z\r\nEND:VCARD\r\n",
       {{"last_name", "Doe"}, {"first_name", "Jane"}},
       "marmot-import: in.vcf:1 (Doe, Jane): EMAIL 'jane@example.org' not kept\n"
       "marmot-import: in.vcf:1 (Doe, Jane): UID '20230118T101500Z-4711@groupware.example' not kept\n"
       "marmot-import: 1 record written to out.dat; 2 properties not kept (EMAIL 1, UID 1)\n"},
      {"an N of blanks beside an FN: the FN names, as beside an N of empty parts",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN: ;\t;;;\r\nFN:Jane Doe\r\nEND:VCARD\r\n",
       {{"last_name", "Doe"}, {"first_name", "Jane"}},
       "marmot-import: 1 record written to out.dat\n"},
      {"an FN of blanks before another: the other names",
       "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:  \r\nFN:Jane Doe\r\nEND:VCARD\r\n",
       {{"last_name", "Doe"}, {"first_name", "Jane"}},
       "marmot-import: 1 record written to out.dat\n"},
      {"an FN of blanks names no one, and a loss of its card is of no name",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:   \r\nTEL;PREF=1:555-0100\r\nTEL:555-0199\r\nEND:VCARD\r\n",
       {{"phone", "555-0100"}},
       "marmot-import: in.vcf:1 (no name): TEL '555-0199' not kept\n"
       "marmot-import: 1 record written to out.dat; 1 property not kept (TEL 1)\n"},
      {"an N whose one part is the additional name: the FN names, the additional name stays",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;Dr.;;\r\nFN:Dr. Anna Berg\r\nTEL;TYPE=CELL:+46 70 555 0101\r\nEND:VCARD\r\n",
       {{"last_name", "Berg"}, {"first_name", "Dr. Anna"}, {"middle_initial", "D"}, {"phone", "+46 70 555 0101"}},
       "marmot-import: in.vcf:1 (Berg, Dr. Anna): middle_initial 'Dr.' cut to 'D'\n"
       "marmot-import: 1 record written to out.dat; 1 value cut\n"},
      {"names in two languages, and two UIDs: the first of each is taken, the others told",
       "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:1\r\nUID:urn:uuid:2\r\nN:;;;;\r\n"
       "FN;ALTID=1;LANGUAGE=en:Jane Doe\r\nFN;ALTID=1;LANGUAGE=fr:Jeanne Doe\r\nEND:VCARD\r\n",
       {{"last_name", "Doe"}, {"first_name", "Jane"}},
       "marmot-import: in.vcf:1 (Doe, Jane): UID 'urn:uuid:2' not kept\n"
       "marmot-import: in.vcf:1 (Doe, Jane): FN 'Jeanne Doe' not kept\n"
       "marmot-import: in.vcf:1 (Doe, Jane): UID 'urn:uuid:1' not kept\n"
       "marmot-import: 1 record written to out.dat; 3 properties not kept (FN 1, UID 2)\n"},
      {"a line break in a part of an address, decoded from quoted-printable, is CR LF as the records hold it",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jane;;;\r\n"
       "ADR;ENCODING=QUOTED-PRINTABLE:;;1 Main St=0ASuite 4;Houma;LA;70360;\r\nEND:VCARD\r\n",
       {{"last_name", "Doe"},
        {"first_name", "Jane"},
        {"street", "1 Main St\r\nSuite 4"},
        {"town", "Houma"},
        {"state", "LA"},
        {"zip", "70360"}},
       "marmot-import: 1 record written to out.dat\n"},
      {"marmot-show's card of a record without names: its FN names no one",
       "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Record 7\r\nN:;;;;\r\nTEL:555-0100\r\nEND:VCARD\r\n",
       {{"phone", "555-0100"}},
       "marmot-import: 1 record written to out.dat\n"},
  };
  // A photo of 200 KB inline, folded as writers fold it, between the names and the address.
  std::string photo = "PHOTO;ENCODING=b;TYPE=JPEG:";
  // A fixed seed gives the same photo in each run, so a failure can be repeated. The standard lays
  // down the numbers of mt19937, whatever the library.
  std::mt19937 random(8);
  const std::string Base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each step adds a digit or, at every 75th, a fold. The property's head is 27 characters long,
  // so the first fold comes at i = 48, when the line has 27 + 48 = 75 characters; each later line
  // is a blank and 74 digits.
  for (std::size_t i = 0; i < 200000; ++i)
    photo += (i + 27) % 75 == 0 ? "\r\n " : std::string(1, Base64[random() % 64]);
  // The address comes after the photo, so the case fails if the reader loses its place in the
  // folded lines. The photo itself is told by its name alone, without its value.
  cards.push_back({"a photo of 200 KB",
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\n" + photo +
                       "\r\nADR;TYPE=home:;;1 Main St;Houma;LA;70360;\r\nEND:VCARD\r\n",
                   {{"last_name", "Doe"},
                    {"first_name", "Jane"},
                    {"street", "1 Main St"},
                    {"town", "Houma"},
                    {"state", "LA"},
                    {"zip", "70360"}},
                   "marmot-import: in.vcf:1 (Doe, Jane): PHOTO not kept\n"
                   "marmot-import: 1 record written to out.dat; 1 property not kept (PHOTO 1)\n"});
  return cards;
}

// Runs the card without a layout option, so the record expected is one of the new layout. The
// whole standard error is compared as one text, which also fixes the order of the losses.
void expectSmallCard(const SmallCard& card) {
  SCOPED_TRACE(card.Title);
  ScratchDirectory directory;
  writeFile(directory / "in.vcf", card.Text);
  ProgramResult run = runProgram(Import, {"-o", "out.dat", "in.vcf"}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Errors, card.Errors);
  if (fileExists(directory / "out.dat")) {
    expectRecords(readFile(directory / "out.dat"), recordOf(NewFields, card.Record), NewFields);
  } else {
    ADD_FAILURE() << "no out.dat";
  }
}

TEST(ImportCards, TheFinerRulesOfACard) {
  for (const SmallCard& card : smallCards()) {
    expectSmallCard(card);
  }
}

// Files of cards joined by cat: a card's END and the next one's BEGIN on one line, and the
// byte-order mark of a file after an END or at the start of a line between cards (that of the
// input's start is its own). The cards read exactly, and each kind of join is told once an input,
// at its first line; -q tells neither.
TEST(ImportCards, CardsOfFilesJoinedWithoutALineBreakAreReadAndEachJoinToldOnceAnInput) {
  // The byte-order mark as its three bytes in UTF-8. It is put before, after and between the cards
  // below, always as bytes of the file and not through an encoder.
  const std::string Mark = "\xEF\xBB\xBF";
  // Gives the lines between BEGIN and END alone. The test writes those two itself, because how one
  // card's END meets the next one's BEGIN is what it is about.
  auto card = [](const std::string& name, const std::string& more = "") {
    return "VERSION:3.0\r\nN:" + name + ";;;\r\n" + more;
  };
  ScratchDirectory directory;
  writeFile(directory / "j.vcf", "BEGIN:VCARD\r\n" + card("Doe;Jane") + "END:VCARDBEGIN:VCARD\r\n" +
                                     card("Roe;Rick", "EMAIL:rick@example.com\r\n") + "end:vcardbegin:vcard\r\n" +
                                     card("Poe;Ann") + "END:VCARD" + Mark + "\r\n" + Mark + "BEGIN:VCARD\r\n" +
                                     card("Loe;Lou") + "END:VCARD" + Mark + "BEGIN:VCARD\r\n" + card("Moe;Max") +
                                     "END:VCARD");
  writeFile(directory / "k.vcf", Mark + "BEGIN:VCARD\r\n" + card("Hoe;Hal") + "END:VCARD\r\n" + Mark + "\r\n" + Mark +
                                     "BEGIN:VCARD\r\n" + card("Noe;Ned") + "END:VCARD\r\n");
  const std::string Join =
      ": END:VCARD and BEGIN:VCARD on one line, as where files are joined without a line break: read as the end of "
      "one card and the beginning of the next, here and in the rest of the input\n";
  const std::string MarkTold =
      ": a byte-order mark between cards, as where files are joined: passed over, here and in the rest of the "
      "input\n";
  ProgramResult run = runProgram(Import, {"-o", "out.dat", "j.vcf", "k.vcf"}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0);
  // The notes about joins stand among the losses in the order of the input, and neither is counted
  // in the summary: no byte of a card was lost.
  EXPECT_EQ(run.Errors, "marmot-import: j.vcf:4" + Join +
                            "marmot-import: j.vcf:4 (Roe, Rick): EMAIL 'rick@example.com' not kept\n"
                            "marmot-import: j.vcf:11" +
                            MarkTold + "marmot-import: k.vcf:5" + MarkTold +
                            "marmot-import: 7 records written to out.dat; 1 property not kept (EMAIL 1)\n");
  std::string records;
  for (auto [last, first] : std::vector<std::pair<std::string, std::string>>{{"Doe", "Jane"},
                                                                             {"Roe", "Rick"},
                                                                             {"Poe", "Ann"},
                                                                             {"Loe", "Lou"},
                                                                             {"Moe", "Max"},
                                                                             {"Hoe", "Hal"},
                                                                             {"Noe", "Ned"}}) {
    records += recordOf(NewFields, {{"last_name", last}, {"first_name", first}});
  }
  expectRecords(readFile(directory / "out.dat"), records, NewFields);
  ProgramResult quiet = runProgram(Import, {"-q", "-o", "quiet.dat", "j.vcf", "k.vcf"}, directory.Path);
  // The two kinds of join are told by their own lines alone, which -q leaves out. The summary is
  // the same as without it.
  EXPECT_EQ(quiet.Errors, "marmot-import: 7 records written to quiet.dat; 1 property not kept (EMAIL 1)\n");
}

// A card that gives no field is no record: a blank record is the data file's empty slot. Each is
// told where it begins, with the names of what it holds, and every property of it not kept; the
// summary counts it apart from the records. Cards of one property, as address books write them
// for an address alone or a company, between two contacts.
TEST(ImportCards, ACardThatGivesNoFieldIsNoRecord) {
  ScratchDirectory directory;
  writeFile(directory / "in.vcf",
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nFN:Jane Doe\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:a1b2c3\r\nEMAIL;TYPE=INTERNET:info@example.org\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:org\r\nORG:Larkspur Instruments Ltd.\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:0b6f3c52-9e04-4d8a-a177-2c5e90d346b8\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nNOTE:\r\nTEL:\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:3.0\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\nVERSION:4.0\nFN:Cher\nEND:VCARD\n");
  const std::string records = recordOf(NewFields, {{"last_name", "Doe"}, {"first_name", "Jane"}}) +
                              recordOf(NewFields, {{"last_name", "Cher"}});
  const std::string losses =
      "marmot-import: in.vcf:6 (no name): no record: the card gives no field, and holds UID, EMAIL\n"
      "marmot-import: in.vcf:6 (no name): EMAIL 'info@example.org' not kept\n"
      "marmot-import: in.vcf:6 (no name): UID 'a1b2c3' not kept\n"
      "marmot-import: in.vcf:11 (no name): no record: the card gives no field, and holds KIND, ORG\n"
      "marmot-import: in.vcf:11 (no name): KIND 'org' not kept\n"
      "marmot-import: in.vcf:11 (no name): ORG 'Larkspur Instruments Ltd.' not kept\n"
      "marmot-import: in.vcf:16 (no name): no record: the card gives no field, and holds UID\n"
      "marmot-import: in.vcf:16 (no name): UID 'urn:uuid:0b6f3c52-9e04-4d8a-a177-2c5e90d346b8' not kept\n"
      "marmot-import: in.vcf:20 (no name): no record: the card gives no field, and holds N, TEL, NOTE\n"
      "marmot-import: in.vcf:26 (no name): no record: the card gives no field, and holds no property\n";
  // Five properties are counted: one EMAIL, one KIND, one ORG and the two UIDs. The cards without
  // a field are a number of their own, beside the two records.
  auto summary = [](const std::string& data) {
    return "marmot-import: 2 records written to " + data +
           "; 5 cards without a field not written, 5 properties not kept (EMAIL 1, KIND 1, ORG 1, UID 2)\n";
  };
  ProgramResult run = runProgram(Import, {"-o", "out.dat", "in.vcf"}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Errors, losses + summary("out.dat"));
  ASSERT_TRUE(fileExists(directory / "out.dat"));
  expectRecords(readFile(directory / "out.dat"), records, NewFields);

  // marmot-show gives a card for each record, each a contact.
  ProgramResult shown = runProgram(Show, {"--format=vcard", "--layout=new", "out.dat"}, directory.Path);
  EXPECT_EQ(shown.ExitStatus, 0) << shown.Errors;
  std::vector<std::string> names;
  // The lines that begin a card and the ones that name it are enough to show two cards and no
  // nameless one between them. "N:" does not match "NOTE:", as the colon is part of what is looked
  // for.
  for (const std::string& line : linesOf(shown.Output)) {
    if (line.starts_with("BEGIN:") || line.starts_with("N:")) names.push_back(line);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"BEGIN:VCARD\r", "N:Doe;Jane;;;\r", "BEGIN:VCARD\r", "N:Cher;;;;\r"}));

  // Quiet, the summary alone; strict, a card that gives no field is an error, though it holds nothing.
  ProgramResult quiet = runProgram(Import, {"-q", "-o", "quiet.dat", "in.vcf"}, directory.Path);
  EXPECT_EQ(quiet.ExitStatus, 0);
  EXPECT_EQ(quiet.Errors, summary("quiet.dat"));
  // This card loses no property, so the missing record is the only thing for --strict to object
  // to.
  writeFile(directory / "nothing.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nEND:VCARD\r\n");
  ProgramResult strict = runProgram(Import, {"--strict", "-o", "strict.dat", "nothing.vcf"}, directory.Path);
  EXPECT_EQ(strict.ExitStatus, 1);
  EXPECT_EQ(strict.Errors,
            "marmot-import: nothing.vcf:1 (no name): no record: the card gives no field, and holds no property\n"
            "marmot-import: strict.dat: nothing written: --strict makes every loss an error\n");
  EXPECT_FALSE(fileExists(directory / "strict.dat"));

  // In the old layout, a card whose only field is one that the layout lacks gives a blank record too.
  writeFile(directory / "field11.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nX-MARMOT-FIELD11:x\r\nEND:VCARD\r\n");
  // Whether a card gives a field is decided after the layout: field11 exists in the new layout
  // alone, so here the value is lost, and with it the record. Without --strict the run still
  // succeeds.
  ProgramResult old = runProgram(Import, {"--layout=old", "-o", "old.dat", "field11.vcf"}, directory.Path);
  EXPECT_EQ(old.ExitStatus, 0);
  EXPECT_EQ(old.Errors,
            "marmot-import: field11.vcf:1 (no name): no record: the card gives no field, and holds X-MARMOT-FIELD11\n"
            "marmot-import: field11.vcf:1 (no name): X-MARMOT-FIELD11 'x' not kept: the old layout has no such field\n"
            "marmot-import: 0 records written to old.dat; 1 card without a field not written, 1 property not kept "
            "(X-MARMOT-FIELD11 1)\n");
  // The file is there and holds no byte: a run that finds no record to write still makes its DATA.
  EXPECT_TRUE(entryAt(directory / "old.dat") == "");
}

// A blank CSV row and a blank JSON line are blank records all the same, between contacts, so that
// the round trips of files with blank records give them back.
TEST(ImportFormats, ABlankRowOrLineIsStillABlankRecord) {
  // The blank record stands between two others. At the end of the file, a record left out and a
  // record moved would be harder to tell apart.
  const std::string records = recordOf(NewFields, {{"last_name", "Doe"}}) + recordOf(NewFields, {}) +
                              recordOf(NewFields, {{"last_name", "Roe"}});
  // The blank CSV row is ",", two empty cells for the two columns, not an empty line, which the
  // reader passes over. The JSON line gives both its keys with empty values.
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"in.csv", "last_name,town\r\nDoe,\r\n,\r\nRoe,\r\n"},
           {"in.json", "{\"last_name\":\"Doe\"}\n{\"last_name\":\"\",\"town\":\"\"}\n{\"last_name\":\"Roe\"}\n"}}) {
    SCOPED_TRACE(name);
    ScratchDirectory directory;
    writeFile(directory / name, text);
    ProgramResult run = runProgram(Import, {"-o", "out.dat", name}, directory.Path);
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Errors, "marmot-import: 3 records written to out.dat\n");
    EXPECT_TRUE(entryAt(directory / "out.dat") == records);
  }
}

// CSV files joined by cat: the header of the second, after its byte-order mark or without one,
// is no contact. It is told once an input, at its first line, after the last contact too; -q
// tells nothing.
TEST(ImportFormats, TheHeaderOfJoinedCsvFilesIsPassedOverAndToldOnceAnInput) {
  // The whole header line with its line feed, so that a text made by joining it with rows is what
  // cat would make of two files.
  const std::string Header = "last_name,first_name\n";
  ScratchDirectory directory;
  writeFile(directory / "j.csv", Header + "Doe,Jane\n\xEF\xBB\xBF" + Header + "Roe,Rick\n" + Header + "Poe,Ann\n");
  // Here the repeated header is the last line, with no contact after it that could bring the
  // message out: it is to be told at the end of the input all the same.
  writeFile(directory / "k.csv", Header + "Hoe,Hal\n" + Header);
  const std::string Told =
      ": the header again, as where files are joined: passed over, here and in the rest of the "
      "input\n";
  ProgramResult run = runProgram(Import, {"-o", "out.dat", "j.csv", "k.csv"}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0);
  // No loss is counted for a repeated header, so the summary ends after the number of records.
  EXPECT_EQ(run.Errors, "marmot-import: j.csv:3" + Told + "marmot-import: k.csv:3" + Told +
                            "marmot-import: 4 records written to out.dat\n");
  std::string records;
  for (auto [last, first] : std::vector<std::pair<std::string, std::string>>{
           {"Doe", "Jane"}, {"Roe", "Rick"}, {"Poe", "Ann"}, {"Hoe", "Hal"}}) {
    records += recordOf(NewFields, {{"last_name", last}, {"first_name", first}});
  }
  expectRecords(readFile(directory / "out.dat"), records, NewFields);
  ProgramResult quiet = runProgram(Import, {"-q", "-o", "quiet.dat", "j.csv", "k.csv"}, directory.Path);
  EXPECT_EQ(quiet.Errors, "marmot-import: 4 records written to quiet.dat\n");
}

// Without --format, each input's format is told from its first bytes, after a byte-order mark
// and blank lines.
TEST(ImportFormats, EachInputsFormatIsToldFromItsFirstBytes) {
  // All the inputs below say the same contact in their own format, so this one record is the
  // answer to each of them.
  const std::string record = recordOf(NewFields, {{"last_name", "Doe"}, {"first_name", "Jane"}});
  // The position in this list becomes part of the file's name, in0 to in5, and the last loop of
  // the test names three of them. An input added before those shifts their numbers. The two in
  // UTF-16 have two marks: the file's own, and one that is part of the converted text.
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"a card after a mark and blank lines",
       "\xEF\xBB\xBF\r\n\r\nBegin:VCard\r\nVERSION:4.0\r\nN:Doe;Jane;;;\r\nEND:VCARD\r\n"},
      {"a JSON line after a blank line", "\n{\"first_name\":\"Jane\",\"last_name\":\"Doe\"}\n"},
      {"a CSV after a mark", "\xEF\xBB\xBFlast_name,first_name\r\nDoe,Jane\r\n"},
      {"a CSV after two UTF-8 marks", "\xEF\xBB\xBF\xEF\xBB\xBFlast_name,first_name\r\nDoe,Jane\r\n"},
      {"UTF-16 cards whose text begins with a mark of its own",
       utf16("\xEF\xBB\xBF"
             "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nEND:VCARD\r\n",
             false)},
      {"a UTF-16 JSON line whose text begins with a mark of its own",
       utf16("\xEF\xBB\xBF{\"first_name\":\"Jane\",\"last_name\":\"Doe\"}\n", true)},
  };
  ScratchDirectory directory;
  std::vector<std::string> arguments{"-q", "-o", "all.dat"};
  std::string all;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i].first);
    // The names have no ending, so that nothing but the content can tell the format.
    std::string name = "in" + std::to_string(i);
    writeFile(directory / name, inputs[i].second);
    ProgramResult run = runProgram(Import, {"-o", name + ".dat", name}, directory.Path);
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "marmot-import: 1 record written to " + name + ".dat\n");
    EXPECT_TRUE(entryAt(directory / (name + ".dat")) == record);
    // The inputs are collected for one more run in which cards, JSON Lines and CSV follow each
    // other. There the format must be found anew for each input, not taken from the first.
    arguments.push_back(name);
    all += record;
  }
  // Each of several inputs on its own.
  ProgramResult run = runProgram(Import, arguments, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_TRUE(entryAt(directory / "all.dat") == all);
  // An input shorter than the bytes that tell a card is told when it ends.
  writeFile(directory / "short.json", "{}\r\n");
  // The shell opens the file as the standard input, and "-" names it. The four bytes "{}" with CR
  // LF are fewer than those of BEGIN:VCARD, so the reader cannot wait for a full beginning before
  // it decides.
  ProgramResult shortLine = runImportAfter("exec <short.json", {"-o", "short.dat", "-"}, directory.Path);
  EXPECT_EQ(shortLine.ExitStatus, 0);
  EXPECT_EQ(shortLine.Errors, "marmot-import: 1 record written to short.dat" + ReadsAsOld + "\n");
  // An object without keys is a record of blanks, not nothing: 322 blanks are expected here.
  EXPECT_TRUE(entryAt(directory / "short.dat") == recordOf(NewFields, {}));
  // A mark that begins the text after the file's own is passed over in the format named too.
  for (const auto& [name, format] :
       std::vector<std::pair<std::string, std::string>>{{"in3", "csv"}, {"in4", "vcard"}, {"in5", "json"}}) {
    SCOPED_TRACE(name);
    ProgramResult named = runProgram(Import, {"--format=" + format, "-o", name + "-named.dat", name}, directory.Path);
    EXPECT_EQ(named.ExitStatus, 0) << named.Errors;
    EXPECT_EQ(named.Errors, "marmot-import: 1 record written to " + name + "-named.dat\n");
    EXPECT_TRUE(entryAt(directory / (name + "-named.dat")) == record);
  }
}

// ---------------------------------------------------------------------------------------------
// Line ends: LF, CR LF, CR CR LF (as phones write cards) and a CR alone, each one line end.

struct LineEndKind {
  // Becomes part of the trace, beside the title of the input it is combined with.
  std::string Title;
  // The mixed kind has four ends and starts again with the first after the fourth; the others
  // repeat their one.
  std::vector<std::string> Ends;  // taken in turn, line after line
};

// The plain LF is missing from the list because it is the measure: each of these is compared with
// the same text in LF.
const std::vector<LineEndKind>& lineEndKinds() {
  static const std::vector<LineEndKind> kinds = {
      {"CR LF", {"\r\n"}},
      {"CR CR LF", {"\r\r\n"}},
      {"a CR alone", {"\r"}},
      {"all four mixed", {"\r\r\n", "\r", "\n", "\r\n"}},
  };
  return kinds;
}

// The text with each of its line feeds made one of the kind's ends, in turn. A CR alone before a
// blank line of LF would be one CR LF with it: there the next end is taken.
std::string withLineEnds(const std::string& text, const LineEndKind& kind) {
  std::string out;
  // Counts the ends used so far and not the lines, as the step over a CR below uses up two of them
  // for one line.
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      out += text[i];
      continue;
    }
    std::string end = kind.Ends[next++ % kind.Ends.size()];
    // With the mixed kind, "a", an empty line and "b" may come to the CR alone: the next character
    // of the text is a line feed, so LF is taken, and the empty line gets CR LF. CR followed by LF
    // would have been read as a single end. A kind of CR alone needs no such step: two of them in
    // a row are two ends.
    if (end == "\r" && i + 1 < text.size() && text[i + 1] == '\n' && kind.Ends.size() > 1)
      end = kind.Ends[next++ % kind.Ends.size()];
    out += end;
  }
  return out;
}

// The run on the text, and on the same text with LF ends: the same status, the same records byte
// for byte and the same lines told, the lines of each counted alike.
void expectReadAsItsLfTwin(const std::string& file, const std::string& text, const std::string& lfText,
                           const std::vector<std::string>& arguments) {
  // Each of the two runs has a directory of its own, so that both can use the same names. The
  // messages hold these names and are compared as they are.
  ScratchDirectory directory;
  ScratchDirectory twin;
  writeFile(directory / file, text);
  writeFile(twin / file, lfText);
  // The arguments are those of the case with the output and the input added, and both runs get the
  // same ones.
  std::vector<std::string> all = arguments;
  all.insert(all.end(), {"-o", "out.dat", file});
  ProgramResult run = runProgram(Import, all, directory.Path);
  ProgramResult lf = runProgram(Import, all, twin.Path);
  EXPECT_EQ(run.ExitStatus, lf.ExitStatus);
  // Where the lines told differ, the first difference: a loss may show 4,096 bytes of a value.
  const auto differ = std::mismatch(run.Errors.begin(), run.Errors.end(), lf.Errors.begin(), lf.Errors.end());
  // std::mismatch with both ends given stops at the end of the shorter text, so this is at most
  // the length of either, and the two substr calls below cannot begin past the end.
  const std::size_t at = static_cast<std::size_t>(differ.first - run.Errors.begin());
  // Shows up to 100 bytes before the difference. The comparison comes first because the
  // subtraction is unsigned: 30 - 100 would be a huge number.
  const std::size_t from = at < 100 ? 0 : at - 100;
  EXPECT_TRUE(run.Errors == lf.Errors) << "the lines told differ at byte " << at << ": '"
                                       << run.Errors.substr(from, 200) << "', with LF: '" << lf.Errors.substr(from, 200)
                                       << "'";
  // Also holds for the inputs that are refused: then neither run has left a file, and the two are
  // alike in that.
  EXPECT_TRUE(entryAt(directory / "out.dat") == entryAt(twin / "out.dat")) << "the records differ";
}

// The inputs of each format that the table reads with each kind of line end: the shapes of a line
// that each reader takes apart (folds, a soft break of quoted-printable, a value over several
// lines, blank lines, a quoted cell over lines) and losses that name the lines after them.
struct LineEndInput {
  // Joined with the kind of line end in the trace, which names one of the table's combinations.
  std::string Title;
  // Chosen by the format, and the CSV inputs are recognised by the name in.csv in the test, which
  // treats their quoted cell apart.
  std::string File;
  std::string Text;  // with LF ends
  // Given before the output and the input. The old layout is asked for where a case wants a loss
  // from each contact.
  std::vector<std::string> Arguments;
};

const std::vector<LineEndInput>& lineEndInputs() {
  // The CSV and JSON cases give field14, which the old layout lacks. So each contact gives a loss
  // with the line where it begins, and a line end counted twice or not at all shows in the
  // numbers. The refused inputs do the same through the line in their message, after blank lines
  // and values over two lines.
  static const std::vector<LineEndInput> inputs = {
      {"cards",
       "in.vcf",
       "BEGIN:VCARD\nVERSION:3.0\nN:Doe;Jane;;;\nNOTE:first line\nsecond line\nEMAIL:jane@example.com\n"
       "TEL;TYPE=cell:+1-555-\n 0100\nEND:VCARD\n\n\nBEGIN:VCARD\nVERSION:2.1\nN:Roe;Rick\n"
       "NOTE;ENCODING=QUOTED-PRINTABLE:Caf=C3=\n=A9 at =\n6\nORG:Acme\nEND:VCARD\nBEGIN:VCARD\nVERSION:4.0\n"
       "FN:Ann Poe\nURL:https://example.com\nEND:VCARD\n",
       {}},
      {"a card refused at its line",
       "in.vcf",
       "BEGIN:VCARD\nVERSION:3.0\n\nN:Doe;Jane;;;\nNOTE:a\nb\nEND:VCARD\n\nBEGIN:VCARD\nN:Roe;Rick;;;\n:no name\n",
       {}},
      {"CSV",
       "in.csv",
       "last_name,first_name,notes,field14\nDoe,Jane,\"a\nb\",x\n\nRoe,Rick,,y\n\"Poe\",Ann,,z\n",
       {"--layout=old"}},
      {"CSV refused at its line", "in.csv", "last_name,notes\nDoe,\"a\nb\"\n\nRoe,\"c\"d\n", {}},
      {"JSON Lines",
       "in.json",
       "{\"last_name\":\"Doe\",\"field14\":\"x\"}\n\n{ \"last_name\" : \"Roe\", \"field14\":\"y\" }\n"
       "{\"last_name\":\"Poe\",\"field14\":\"z\"}\n",
       {"--layout=old"}},
      {"JSON Lines refused at its line", "in.json", "{\"last_name\":\"Doe\"}\n\n{\"last_name\":\"Roe\"\n", {}},
  };
  return inputs;
}

// Six inputs with four kinds of ends are 24 combinations, each of two runs.
TEST(ImportLineEnds, EachKindOfLineEndReadsAsALineFeedInEveryFormat) {
  for (const LineEndInput& input : lineEndInputs()) {
    for (const LineEndKind& kind : lineEndKinds()) {
      SCOPED_TRACE(input.Title + ", " + kind.Title);
      std::string text = withLineEnds(input.Text, kind);
      std::string lfText = input.Text;
      if (input.File == "in.csv") {
        // A quoted cell keeps the line break in it as it stands: the twin has the same bytes there.
        const std::size_t inner = text.find("\"a");
        // The cell is "a, a line break and b" in both CSV inputs, so the first b behind the quote
        // ends the part that is taken over.
        const std::size_t innerEnd = text.find('b', inner);
        // The four bytes with LF are replaced by the same cell as it stands in the other text: for
        // CR LF that is five bytes. A CSV input added to the table needs this cell, since find
        // would otherwise return no position.
        lfText.replace(lfText.find("\"a\nb"), 4, text.substr(inner, innerEnd - inner + 1));
      }
      expectReadAsItsLfTwin(input.File, text, lfText, input.Arguments);
    }
  }
}

// A card as a phone writes it, CR CR LF, gives the record that its CR LF twin gives.
TEST(ImportLineEnds, APhonesCardReadsExactly) {
  ScratchDirectory directory;
  // Each line ends in CR CR LF. The type parameters come several to a property, and the address
  // and its X-ABADR share the group item1. The town is split after its escape because the b that
  // follows is a hex digit.
  writeFile(directory / "phone.vcf",
            "BEGIN:VCARD\r\r\nVERSION:3.0\r\r\nPRODID:-//Phone//EN\r\r\nN:Tremblay;Marie;;;\r\r\n"
            "FN:Marie Tremblay\r\r\nTEL;type=CELL;type=VOICE;type=pref:+1 418-555-0142\r\r\n"
            "item1.ADR;type=HOME;type=pref:;;12 rue Saint-Jean;Qu\xC3\xA9"
            "bec;QC;G1R 1N8;\r\r\nitem1.X-ABADR:ca\r\r\nEND:VCARD\r\r\n");
  ProgramResult run = runProgram(Import, {"-o", "out.dat", "phone.vcf"}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0);
  // The zip has 7 bytes and its field 5, so 'G1R 1N8' becomes 'G1R 1'. The FN beside a filled N
  // and the PRODID are not told as losses. X-ABADR is told without the group before its name.
  EXPECT_EQ(run.Errors,
            "marmot-import: phone.vcf:1 (Tremblay, Marie): zip 'G1R 1N8' cut to 'G1R 1'\n"
            "marmot-import: phone.vcf:1 (Tremblay, Marie): X-ABADR 'ca' not kept\n"
            "marmot-import: 1 record written to out.dat; 1 value cut, 1 property not kept (X-ABADR 1)\n");
  expectRecords(readFile(directory / "out.dat"),
                recordOf(NewFields, {{"last_name", "Tremblay"},
                                     {"first_name", "Marie"},
                                     {"street", "12 rue Saint-Jean"},
                                     {"town",
                                      "Qu\x82"
                                      "bec"},
                                     {"state", "QC"},
                                     {"zip", "G1R 1"},
                                     {"phone", "+1 418-555-0142"}}),
                NewFields);
}

// A line end whose CR is the last byte of a piece that the input is read in, or of a part that a
// long line is given in: only the byte after it tells the end. Ends begin at the last byte and the
// one before it of the pieces that a reader may take (64 KiB to 512 KiB), and long lines end at
// the last bytes of their first part, of 64 KiB.
TEST(ImportLineEnds, ACrAtTheEndOfAPieceWaitsForTheByteAfterIt) {
  struct Shape {
    // The file's name, which also tells the format, and what comes before the first contact: a
    // header for CSV, nothing for the other two.
    std::string File, Head;
    // The old layout makes field14 a loss, so the CSV and JSON contacts are each told with their
    // line. The card's loss is its EMAIL, which needs no option.
    std::vector<std::string> Arguments;
    // A line of the contact whose content has the length given, then the ones after it.
    std::function<std::string(std::size_t)> Padded;
    // The lines that finish the contact, with LF; only a card has any.
    std::string After;
  };
  // The subtractions take off what the line holds besides the padding: "NOTE:" is 5 bytes,
  // "Doe,Jane,x," is 11, and the JSON line has its start and the two bytes that close it. The
  // lengths asked for are 200 bytes or more, so none of them goes below zero.
  const std::vector<Shape> shapes = {
      {"in.vcf",
       "",
       {},
       [](std::size_t length) {
         return "BEGIN:VCARD\nVERSION:3.0\nN:Doe;Jane;;;\nEMAIL:j@example.com\nNOTE:" + std::string(length - 5, 'x');
       },
       "END:VCARD\n"},
      {"in.csv",
       "last_name,first_name,field14,notes\n",
       {"--layout=old"},
       [](std::size_t length) { return "Doe,Jane,x," + std::string(length - 11, 'x'); },
       ""},
      {"in.json",
       "",
       {"--layout=old"},
       [](std::size_t length) {
         const std::string start = "{\"last_name\":\"Doe\",\"field14\":\"x\",\"notes\":\"";
         return start + std::string(length - start.size() - 2, 'x') + "\"}";
       },
       ""},
  };
  for (const Shape& shape : shapes) {
    for (const LineEndKind& kind : lineEndKinds()) {
      SCOPED_TRACE(shape.File + ", " + kind.Title);
      // The padded line takes the first end of the kind, so its place can be worked out exactly.
      // For the mixed kind this is CR CR LF.
      const std::string end = kind.Ends.front();
      // Two texts grow side by side: one with the ends of the kind, whose size decides the
      // padding, and its twin in LF. The header keeps its LF in both.
      std::string text = shape.Head, lfText = shape.Head;
      auto add = [&](std::size_t length) {
        const std::string line = shape.Padded(length);
        // The contact's lines before the padded one, with their ends.
        const std::string lines = line.substr(0, line.rfind('\n') + 1);
        const std::string last = line.substr(lines.size());
        // The lines before and after get the kind's ends from its first one on, at every contact.
        // That is what makes the number of bytes before the padded line the same here as in the
        // count made below.
        text += withLineEnds(lines, kind) + last + end + withLineEnds(shape.After, kind);
        lfText += lines + last + "\n" + shape.After;
      };
      for (std::size_t piece : {64 * 1024, 128 * 1024, 256 * 1024, 512 * 1024}) {
        for (std::size_t at : {piece - 1, piece - 2}) {
          // A line whose end begins at the byte, after the lines of the contact before it.
          const std::string line = shape.Padded(200);
          // Measured on a sample of 200 bytes, since the lines before the padded one do not depend
          // on its length.
          const std::size_t before = line.rfind('\n') + 1;
          const std::size_t headBytes = withLineEnds(line.substr(0, before), kind).size();
          // Passes over a byte that the text has gone beyond already, or that leaves fewer than
          // 200 bytes for the padded content. It also keeps the unsigned subtraction below from
          // going under zero.
          if (text.size() + headBytes + 200 > at) continue;
          // In CSV the header takes 35 bytes. For byte 65,535 the first row gets 65,535 - 35 =
          // 65,500 bytes of content: it fills bytes 35 to 65,534, and its end begins at 65,535,
          // the last byte of the first 64 KiB.
          add(at - text.size() - headBytes);
        }
      }
      // Lines of exactly the first part's length, and one byte less.
      add(64 * 1024);
      // A line one byte shorter than the first part leaves a single byte for its end in it. With
      // CR LF the CR falls inside and the LF outside.
      add(64 * 1024 - 1);
      // The text must have grown past the largest piece, or the test would compare two short files
      // and prove nothing about the later positions.
      ASSERT_GT(text.size(), 512 * 1024u);
      expectReadAsItsLfTwin(shape.File, text, lfText, shape.Arguments);
    }
  }
}

// The loss lines in their own words, from CSV and JSON Lines, and the forms of the contact's name
// in them.
struct LossCase {
  // The trace's text; most cases share one file name.
  std::string Title;
  std::string File;  // "-": the standard input, and the records on the standard output
  // The input as bytes. It is written under a neutral name first and given its real one, or the
  // standard input, afterwards.
  std::string Input;
  std::vector<std::string> Arguments;
  // Made by the case with recordOf, since the layout differs from case to case.
  std::string Record;  // of the layout
  // The whole standard error, losses and summary, in order. It is empty in no case, as the summary
  // is told without -q.
  std::string Errors;
};

const std::vector<LossCase>& lossCases() {
  // Five columns, so each row of the cases has four commas. A row with another number of cells
  // would be refused before any loss could be told.
  static const std::string Header = "last_name,first_name,zip,town,field11\n";
  // The limits lie on both sides of a field's width. 'Sainte-Foy-Sill' has exactly the 15 bytes of
  // a town and is kept in silence; 'G1V 2M' has 6 for a zip of 5 and is cut. In UTF-8 the cut
  // falls before a character that does not fit whole: 14 bytes are kept and a blank fills the
  // last.
  static const std::vector<LossCase> cases = {
      {"a zip cut",
       "in.csv",
       Header + "Tremblay,Simon,G1V 2M2,,\n",
       {"--layout=new"},
       recordOf(NewFields, {{"last_name", "Tremblay"}, {"first_name", "Simon"}, {"zip", "G1V 2"}}),
       "marmot-import: in.csv:2 (Tremblay, Simon): zip 'G1V 2M2' cut to 'G1V 2'\n"
       "marmot-import: 1 record written to out.dat; 1 value cut\n"},
      {"a value one byte longer than its field, and one as long as its field",
       "in.csv",
       Header + "Tremblay,Simon,G1V 2M,Sainte-Foy-Sill,\n",
       {"--layout=new"},
       recordOf(NewFields,
                {{"last_name", "Tremblay"}, {"first_name", "Simon"}, {"zip", "G1V 2"}, {"town", "Sainte-Foy-Sill"}}),
       "marmot-import: in.csv:2 (Tremblay, Simon): zip 'G1V 2M' cut to 'G1V 2'\n"
       "marmot-import: 1 record written to out.dat; 1 value cut\n"},
      {"a character that code page 437 lacks, the last name alone",
       "in.csv",
       Header + "Tremblay,,,Zürich→,\n",
       {"--layout=new"},
       recordOf(NewFields, {{"last_name", "Tremblay"}, {"town", "Z\x81rich?"}}),
       "marmot-import: in.csv:2 (Tremblay): town 'Zürich→': CP437 has no '→', written as '?'\n"
       "marmot-import: 1 record written to out.dat; 1 character replaced\n"},
      {"a field that the old layout lacks, the first name alone",
       "in.csv",
       Header + ",Simon,,,x\n",
       {"--layout=old"},
       recordOf(OldFields, {{"first_name", "Simon"}}),
       "marmot-import: in.csv:2 (Simon): field11 'x' not kept: the old layout has no such field\n"
       "marmot-import: 1 record written to out.dat; 1 column not kept (field11 1)\n"},
      {"no name, and a line feed kept in a quoted value on the row's second line",
       "in.csv",
       "\n" + Header + "\"\",,\"G1V\n2M2\",,\n",
       {"--layout=new"},
       recordOf(NewFields, {{"zip", "G1V\n2"}}),
       "marmot-import: in.csv:3 (no name): zip 'G1V\\x0a2M2' cut to 'G1V\\x0a2'\n"
       "marmot-import: 1 record written to out.dat; 1 value cut\n"},
      {"names of blanks alone, which name no one",
       "in.csv",
       Header + "  ,\t,G1V 2M2,,\n",
       {"--layout=new"},
       recordOf(NewFields, {{"first_name", "\t"}, {"zip", "G1V 2"}}),
       "marmot-import: in.csv:2 (no name): zip 'G1V 2M2' cut to 'G1V 2'\n"
       "marmot-import: 1 record written to out.dat; 1 value cut\n"},
      {"UTF-8 records: a value cut at a character's end",
       "in.csv",
       Header + "Tremblay,,,Sankt Märgenwäld,\n",
       {"--layout=new", "--encoding=UTF-8"},
       recordOf(NewFields, {{"last_name", "Tremblay"}, {"town", "Sankt M\xc3\xa4rgenw"}}),
       "marmot-import: in.csv:2 (Tremblay): town 'Sankt Märgenwäld' cut to 'Sankt Märgenw'\n"
       "marmot-import: 1 record written to out.dat; 1 value cut\n"},
      {"JSON from the standard input, a surrogate pair, UTF-8 records",
       "-",
       "{\"last_name\":\"Tremblay\",\"town\":\"Z\\u00fcrich\\ud83d\\ude00\"}\n",
       {"--encoding=UTF-8"},
       recordOf(NewFields, {{"last_name", "Tremblay"}, {"town", "Z\xc3\xbcrich\xf0\x9f\x98\x80"}}),
       "marmot-import: 1 record written to the standard output\n"},
      {"JSON from the standard input, a surrogate pair in code page 437",
       "-",
       "\n{\"last_name\":\"Tremblay\",\"town\":\"Z\\u00fcrich\\ud83d\\ude00\"}\n",
       {},
       recordOf(NewFields, {{"last_name", "Tremblay"}, {"town", "Z\x81rich?"}}),
       "marmot-import: standard input:2 (Tremblay): town 'Zürich\xf0\x9f\x98\x80': CP437 has no "
       "'\xf0\x9f\x98\x80', written as '?'\n"
       "marmot-import: 1 record written to the standard output; 1 character replaced\n"},
  };
  return cases;
}

void expectLossTold(const LossCase& loss) {
  SCOPED_TRACE(loss.Title);
  ScratchDirectory directory;
  // Both ways start from this file: the standard input is opened from it, and for a named input it
  // is renamed.
  writeFile(directory / "in", loss.Input);
  std::vector<std::string> arguments = loss.Arguments;
  ProgramResult run;
  if (loss.File == "-") {
    // No input is named at all, so the program has to take the standard input by itself, and with
    // no -o the records have to come out on the standard output.
    run = runImportAfter("exec <in", arguments, directory.Path);
    // Compared inside EXPECT_TRUE, as the records hold bytes of code page 437 that would make a
    // printed difference hard to read.
    EXPECT_TRUE(run.Output == loss.Record);
  } else {
    std::filesystem::rename(directory / "in", directory / loss.File);
    // The options of the case come first and the output and input after them, the order in which
    // the cases are written.
    arguments.insert(arguments.end(), {"-o", "out.dat", loss.File});
    run = runProgram(Import, arguments, directory.Path);
    EXPECT_TRUE(entryAt(directory / "out.dat") == loss.Record);
  }
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Errors, loss.Errors);
}

TEST(ImportLosses, EachKindOfLossIsToldInItsOwnWords) {
  for (const LossCase& loss : lossCases()) {
    expectLossTold(loss);
  }
}

// ---------------------------------------------------------------------------------------------
// The CSV exports of address books, made from their header rows as the products write them, and
// another program's CSV read with --columns.

struct ExportCase {
  std::string Title;
  // Also the name in the messages. Where Bytes is empty, the fixture of this name is read instead,
  // so a case cannot test an empty CSV through this table.
  std::string File;   // of tests/data/import/, unless Bytes are given
  std::string Bytes;  // the CSV, written under File
  std::vector<std::string> Arguments;
  // The records in order, each in the new layout. Empty where the run is to fail.
  std::vector<Values> Records;
  // The losses of single values, in any order. A column that has no field at all is not told here
  // but in the summary, unless --strict is given.
  std::vector<std::string> Losses;
  // The last line of the standard error: the summary, or for a run that fails the line that says
  // that nothing was written.
  std::string Summary;
  // Stays 0 for most cases. Anything else makes the test look for an untouched directory instead
  // of records.
  int Status = 0;
};

const std::vector<ExportCase>& exportCases() {
  // The summaries keep two things apart. A column that means a field but lost to another, as a
  // second phone does, is 'not kept' and told by contact. A column that means no field is listed
  // once with the number of its values. In the older export of 42 columns, 9 are fields and 33 are
  // in that list.
  static const std::vector<ExportCase> cases = {
      {"the older Google export, its 42 columns",
       "google-older.csv",
       "",
       {},
       {{{"last_name", "Quill"},
         {"first_name", "Ada"},
         {"middle_initial", "M"},
         {"street", "12 Elm Street"},
         {"town", "Houma"},
         {"state", "La"},
         {"zip", "73125"},
         {"phone", "1 318-555-0142"},
         {"notes", "Call after 6"}},
        {{"last_name", "Stone"}, {"first_name", "Bo"}}},
       {},
       "marmot-import: 2 records written to out.dat; 33 columns have no field, not kept: Name (2 values), Yomi "
       "Name, Given Name Yomi, Additional Name Yomi, Family Name Yomi, Name Prefix, Name Suffix, Initials, Nickname, "
       "Short Name, Maiden Name, Birthday (1 value), Gender, Location, Billing Information, Directory Server, Mileage, "
       "Occupation, Hobby, Sensitivity, Priority, Subject, Language, Photo, Group Membership (2 values), E-mail 1 - "
       "Type (2 values), E-mail 1 - Value (2 values), Phone 1 - Type (1 value), Address 1 - Type (1 value), Address 1 "
       "- Formatted (1 value), Address 1 - PO Box, Address 1 - Country (1 value), Address 1 - Extended Address"},
      {"the current Google export: the first phone that is not empty, the first number of a cell of several",
       "google.csv",
       "",
       {},
       {{{"last_name", "Dube"},
         {"first_name", "Carl"},
         {"middle_initial", "R"},
         {"street", "4 Oak Lane"},
         {"town", "Thibodaux"},
         {"state", "La"},
         {"zip", "70301"},
         {"phone", "1 318-555-0100"},
         {"notes", "Gate code 42\nring twice"}},
        {{"last_name", "Hart"}, {"first_name", "Dee"}, {"phone", "1 318-555-0111"}},
        {{"last_name", "Moss"}, {"first_name", "Eli"}, {"phone", "1 318-555-0170"}}},
       {"marmot-import: google.csv:2 (Dube, Carl): middle_initial 'Rene' cut to 'R'",
        "marmot-import: google.csv:2 (Dube, Carl): Phone 2 - Value '1 318-555-0199' not kept",
        "marmot-import: google.csv:6 (Moss, Eli): Phone 1 - Value '1 318-555-0171' not kept"},
       "marmot-import: 3 records written to out.dat; 1 value cut, 2 columns not kept (Phone 1 - Value 1, Phone 2 - "
       "Value 1); 22 columns "
       "have no field, not kept: Phonetic First Name, Phonetic Middle Name, Phonetic Last Name, Name Prefix, Name "
       "Suffix, Nickname, File As, Organization Name, Organization Title, Organization Department, Birthday, Photo, "
       "Labels (2 values), E-mail 1 - Label, E-mail 1 - Value, Phone 1 - Label (2 values), Phone 2 - Label (2 values), "
       "Address 1 - Label (1 value), Address 1 - Formatted (1 value), Address 1 - PO Box, Address 1 - Country, "
       "Address 1 - Extended Address"},
      {"Outlook's export, its 92 columns quoted: the home address, else the business one, and the phones in turn",
       "outlook.csv",
       "",
       {},
       {{{"last_name", "Roy"},
         {"first_name", "Eve"},
         {"street", "1 Main St"},
         {"town", "Houma"},
         {"state", "La"},
         {"zip", "70360"},
         {"phone", "1 318-555-0123"},
         {"notes", "Prefers mornings"}},
        {{"last_name", "Fox"},
         {"first_name", "Gil"},
         {"middle_initial", "T"},
         {"street", "9 Pine Rd"},
         {"town", "Raceland"},
         {"state", "La"},
         {"zip", "70394"},
         {"phone", "1 318-555-0155"}}},
       {"marmot-import: outlook.csv:2 (Roy, Eve): Business Phone '1 318-555-0124' not kept",
        "marmot-import: outlook.csv:3 (Fox, Gil): Business Street '77 Dock St' not kept",
        "marmot-import: outlook.csv:3 (Fox, Gil): Business City 'Houma' not kept",
        "marmot-import: outlook.csv:3 (Fox, Gil): Home Phone '1 318-555-0156' not kept"},
       "marmot-import: 2 records written to out.dat; 4 columns not kept (Business City 1, Business Phone 1, Business "
       "Street 1, Home Phone 1); 75 columns have no field, not kept: Title (1 value), Suffix, Company (1 value), "
       "Department, Job Title, Business Street 2, Business Street 3, Business Country/Region (1 value), Home Street 2, "
       "Home Street 3, Home Country/Region, Other Street, Other Street 2, Other Street 3, Other City, Other State, "
       "Other Postal Code, Other Country/Region, Assistant's Phone, Business Fax, Business Phone 2, Callback, Car "
       "Phone, Company Main Phone, Home Fax, Home Phone 2, ISDN, Other Fax, Pager, Radio Phone, TTY/TDD Phone, Telex, "
       "Account, Anniversary (2 values), Assistant's Name, Billing Information, Birthday (2 values), Business Address "
       "PO Box, Categories, Children, Directory Server, E-mail Address (1 value), E-mail Type (1 value), E-mail "
       "Display Name (1 value), E-mail 2 Address, E-mail 2 Type, E-mail 2 Display Name, E-mail 3 Address, E-mail 3 "
       "Type, E-mail 3 Display Name, Gender (2 values), Government ID Number, Hobby, Home Address PO Box, Initials, "
       "Internet Free Busy, Keywords, Language, Location, Manager's Name, Mileage, Office Location, Organizational ID "
       "Number, Other Address PO Box, Priority (2 values), Private (2 values), Profession, Referred By, Sensitivity (2 "
       "values), Spouse, User 1, User 2, User 3, User 4, Web Page"},
      {"Outlook's export in Windows-1252, as Outlook writes it, named",
       "outlook-1252.csv",
       "\"Title\",\"First Name\",\"Middle Name\",\"Last Name\",\"Home City\"\r\n"
       "\"\",\"Eve\",\"\",\"Roy\",\"Qu\xE9"
       "bec\"\r\n",
       {"--input-encoding=WINDOWS-1252"},
       {{{"last_name", "Roy"},
         {"first_name", "Eve"},
         {"town",
          "Qu\x82"
          "bec"}}},
       {},
       "marmot-import: 1 record written to out.dat; 1 column has no field, not kept: Title"},
      {"another program's CSV with --columns, and a column of a field's own name",
       "other.csv",
       "Surname,Forename,Mobile,Email,town\nQuill,Ada,1 318-555-0142,ada@example.org,Houma\nStone,Bo,,,\n",
       {"--columns=Surname=last_name,Forename=first_name,Mobile=phone"},
       {{{"last_name", "Quill"}, {"first_name", "Ada"}, {"town", "Houma"}, {"phone", "1 318-555-0142"}},
        {{"last_name", "Stone"}, {"first_name", "Bo"}}},
       {},
       "marmot-import: 2 records written to out.dat; 1 column has no field, not kept: Email (1 value)"},
      {"two --columns options: their pairs are joined",
       "other.csv",
       "Surname,Forename,Mobile\nQuill,Ada,1 318-555-0142\n",
       {"--columns=Surname=last_name", "--columns=Forename=first_name,Mobile=phone"},
       {{{"last_name", "Quill"}, {"first_name", "Ada"}, {"phone", "1 318-555-0142"}}},
       {},
       "marmot-import: 1 record written to out.dat"},
      {"--columns with cards, twice the same file: told once a run, and the cards read as they are",
       "cards.vcf",
       "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Doe;Jane;;;\r\nEND:VCARD\r\n",
       {"--columns=Surname=last_name", "cards.vcf"},
       {{{"last_name", "Doe"}, {"first_name", "Jane"}}, {{"last_name", "Doe"}, {"first_name", "Jane"}}},
       {"marmot-import: cards.vcf: --columns maps the cells of a CSV header, not the properties of a card: passed "
        "over for this input and any other that is not CSV"},
       "marmot-import: 2 records written to out.dat"},
      {"--columns over an export: its pair takes the place of the export's column for that field",
       "google.csv",
       "",
       {"--columns=Labels=notes"},
       {{{"last_name", "Dube"},
         {"first_name", "Carl"},
         {"middle_initial", "R"},
         {"street", "4 Oak Lane"},
         {"town", "Thibodaux"},
         {"state", "La"},
         {"zip", "70301"},
         {"phone", "1 318-555-0100"},
         {"notes", "* myContacts ::: Family"}},
        {{"last_name", "Hart"}, {"first_name", "Dee"}, {"phone", "1 318-555-0111"}, {"notes", "* myContacts"}},
        {{"last_name", "Moss"}, {"first_name", "Eli"}, {"phone", "1 318-555-0170"}}},
       {"marmot-import: google.csv:2 (Dube, Carl): middle_initial 'Rene' cut to 'R'",
        "marmot-import: google.csv:2 (Dube, Carl): Phone 2 - Value '1 318-555-0199' not kept",
        "marmot-import: google.csv:6 (Moss, Eli): Phone 1 - Value '1 318-555-0171' not kept"},
       "marmot-import: 3 records written to out.dat; 1 value cut, 2 columns not kept (Phone 1 - Value 1, Phone 2 - "
       "Value 1); 22 columns "
       "have no field, not kept: Phonetic First Name, Phonetic Middle Name, Phonetic Last Name, Name Prefix, Name "
       "Suffix, Nickname, File As, Organization Name, Organization Title, Organization Department, Birthday, Notes (1 "
       "value), Photo, E-mail 1 - Label, E-mail 1 - Value, Phone 1 - Label (2 values), Phone 2 - Label (2 values), "
       "Address 1 - Label (1 value), Address 1 - Formatted (1 value), Address 1 - PO Box, Address 1 - Country, "
       "Address 1 - Extended Address"},
      {"--strict: a value in a column without field is a loss",
       "google.csv",
       "",
       {"--strict"},
       {},
       {"marmot-import: google.csv:2 (Dube, Carl): Labels '* myContacts ::: Family' not kept: the column has no "
        "field"},
       "marmot-import: out.dat: nothing written: --strict makes every loss an error",
       1},
  };
  return cases;
}

TEST(ImportExports, TheHeadersOfAddressBooksAndThoseThatColumnsNamesAreReadAsTheirFields) {
  // The trailing underscore is needed because export is a reserved word in C++.
  for (const ExportCase& export_ : exportCases()) {
    SCOPED_TRACE(export_.Title);
    ScratchDirectory directory;
    writeFile(directory / export_.File, export_.Bytes.empty() ? readFile(Fixtures + export_.File) : export_.Bytes);
    std::vector<std::string> arguments = export_.Arguments;
    // The case's own arguments may name an input too: the one about cards gives cards.vcf there,
    // and with the one added here the same file is read twice.
    arguments.insert(arguments.end(), {"-o", "out.dat", export_.File});
    ProgramResult run = runProgram(Import, arguments, directory.Path);
    EXPECT_EQ(run.ExitStatus, export_.Status);
    expectLossesAndSummary(run.Errors, export_.Losses, export_.Summary);
    if (export_.Status != 0) {
      // The input is all that may be in the directory. This would also show a hidden file left
      // behind, not just an out.dat.
      EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{export_.File}) << "something was written";
      continue;
    }
    std::string expected;
    for (const Values& values : export_.Records) expected += recordOf(NewFields, values);
    expectRecords(readFile(directory / "out.dat"), expected, NewFields);
  }
}

// ---------------------------------------------------------------------------------------------
// Round trips through marmot-show.

struct RoundTripFile {
  std::string Title;
  // "old" or "new": passed on to both programs as --layout and to fieldsOf for the comparison.
  std::string Layout;
  // The records that must come back, already a whole number of them.
  std::string Bytes;
};

// Records of random bytes, of every value, zero bytes and blanks included.
std::string randomRecords(const Fields& fields, std::size_t count, unsigned seed) {
  // The seed is the caller's, and each data set in the tests has another, so the files differ from
  // each other but not from run to run.
  std::mt19937 random(seed);
  std::string bytes(lengthOf(fields) * count, '\0');
  // The lowest 8 bits of each number are used, so all 256 values can occur, at the end of a field
  // too. Such records need marmot-show's --raw, as a blank or zero at a field's end could be data.
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Records whose fields hold random bytes of the allowed values and are padded with blanks, every
// third field empty and every seventh record blank throughout.
std::string paddedRecords(const Fields& fields, std::size_t count, unsigned seed, bool controls) {
  std::mt19937 random(seed);
  std::string bytes;
  // Draws again until a byte is allowed. The number of draws thus varies from byte to byte, but
  // with a fixed seed it varies in the same way each time.
  auto allowed = [&](bool last) {
    while (true) {
      unsigned char byte = static_cast<unsigned char>(random() & 0xFF);
      bool control = byte < 0x20 || byte == 0x7F;
      if (control && !controls) continue;
      // The last byte of a value is neither a blank nor zero, so that the value ends where the
      // padding begins. With a blank there, nobody could say later whether it belonged to the
      // value.
      if (last && (byte == ' ' || byte == 0)) continue;
      return static_cast<char>(byte);
    }
  };
  for (std::size_t r = 0; r < count; ++r) {
    for (std::size_t f = 0; f < fields.size(); ++f) {
      // Record 3 and each seventh after it are blank. In the others, a field is empty where record
      // and field number add up to a multiple of 3: in record 0 these are fields 0, 3, 6 and so
      // on. The rest get 0 to Width bytes, both included, so full fields occur too.
      std::size_t used = r % 7 == 3 || (r + f) % 3 == 0 ? 0 : random() % (fields[f].Width + 1);
      std::string field;
      for (std::size_t i = 0; i < used; ++i) field += allowed(i + 1 == used);
      bytes += field + std::string(fields[f].Width - used, ' ');
    }
  }
  return bytes;
}

struct TestData {
  // The same records twice: as maketest wrote them in the old layout, and after newfmt turned them
  // into the new one.
  std::string Generated, Converted;
};
// The programs run once in the life of the test program, at the first call, and the later calls
// share the result by reference.
const TestData& testData() {
  static const TestData data = [] {
    ScratchDirectory directory;
    // EXPECT and not ASSERT, because an ASSERT can return from functions without a result only,
    // and this lambda has one. A failed run is then reported by the test that came here first.
    EXPECT_EQ(runProgram(Maketest, {}, directory.Path).ExitStatus, 0);
    TestData made;
    // Has to be read before newfmt runs: it writes the converted records under the same name.
    made.Generated = readFile(directory / "test.dat");
    EXPECT_EQ(runProgram(Newfmt, {"test.dat"}, directory.Path).ExitStatus, 0);
    made.Converted = readFile(directory / "test.dat");
    return made;
  }();
  return data;
}

// marmot-show's output of the file, then marmot-import's records of that output.
std::string throughShowAndImport(const RoundTripFile& file, const std::vector<std::string>& showArguments,
                                 const std::vector<std::string>& importArguments, int importStatus = 0) {
  // A fresh directory for each trip, so that no 'back' of an earlier one can stand in the way or
  // be taken for the result.
  ScratchDirectory directory;
  writeFile(directory / "data", file.Bytes);
  std::vector<std::string> arguments = showArguments;
  // The layout is named rather than guessed. Random or blank records could look like either
  // layout.
  arguments.insert(arguments.end(), {"--layout=" + file.Layout, "data"});
  ProgramResult shown = runProgram(Show, arguments, directory.Path);
  EXPECT_EQ(shown.ExitStatus, 0) << shown.Errors;
  writeFile(directory / "shown", shown.Output);
  arguments = importArguments;
  // -q keeps the summary out, since many of these trips would tell ReadsAsOld. The error text is
  // shown only if the status is not the expected one.
  arguments.insert(arguments.end(), {"-q", "--layout=" + file.Layout, "-o", "back", "shown"});
  ProgramResult imported = runProgram(Import, arguments, directory.Path);
  EXPECT_EQ(imported.ExitStatus, importStatus) << imported.Errors;
  // A text that no file of whole records can equal, so a missing file and an empty one are told
  // apart. The cases that are to be refused ask for exactly this text.
  return fileExists(directory / "back") ? readFile(directory / "back") : "(no file)";
}

// A CSV holds a zero byte of a record's value as it stands (JSON escapes it), and a NUL byte is
// no text: such a CSV is refused.
bool nulInCsv(const std::string& format, const RoundTripFile& file) {
  // Looks for the zero byte in the records themselves, before anything is shown, since it decides
  // which result the caller is to expect.
  return format == "csv" && file.Bytes.find('\0') != std::string::npos;
}

TEST(ImportRoundTrips, CsvAndJsonGiveTheFileBackByteForByte) {
  // Shown with --raw, so that each field comes out in its full width with its padding, and any
  // byte may stand at its end.
  const std::vector<RoundTripFile> raw = {
      {"the generated test data", "old", testData().Generated},
      {"its conversion", "new", testData().Converted},
      {"random old records", "old", randomRecords(OldFields, 64, 1)},
      {"random new records", "new", randomRecords(NewFields, 64, 2)},
      {"every byte value in every field", "old",
       [] {
         // Byte i of record r is (r + i) mod 256. Over the 256 records, each place runs through
         // all the values, so no byte value is left untested at any position of any field.
         std::string bytes;
         for (std::size_t r = 0; r < 256; ++r) {
           for (std::size_t i = 0; i < OldLength; ++i) bytes += static_cast<char>((r + i) & 0xFF);
         }
         return bytes;
       }()},
  };
  // Shown without --raw, so the padding has to be put back by the import. Control bytes are let in
  // here, but a value's last byte is neither a blank nor zero.
  const std::vector<RoundTripFile> padded = {
      {"the generated test data", "old", testData().Generated},
      {"its conversion", "new", testData().Converted},
      {"old records padded with blanks", "old", paddedRecords(OldFields, 64, 3, true)},
      {"new records padded with blanks", "new", paddedRecords(NewFields, 64, 4, true)},
  };
  for (const std::string format : {"csv", "json"}) {
    for (const RoundTripFile& file : raw) {
      SCOPED_TRACE(file.Title + ", " + format + ", raw");
      if (nulInCsv(format, file)) {
        // The import has to refuse the text with status 2 and write nothing. The status is checked
        // inside the helper, and the file's absence is the text it returns.
        EXPECT_EQ(throughShowAndImport(file, {"--raw", "--format=csv"}, {"--format=csv"}, 2), "(no file)");
        continue;
      }
      // The format is named to both programs. Raw values may look like anything, so here telling
      // the format from the first bytes is not part of what is tested.
      std::string back = throughShowAndImport(file, {"--raw", "--format=" + format}, {"--format=" + format});
      EXPECT_TRUE(back == file.Bytes);
      // The whole comparison above says that the bytes differ, and only then are the records taken
      // apart to say where. Doing that for all would print nothing more on success.
      if (back != file.Bytes) expectRecords(back, file.Bytes, fieldsOf(file.Layout));
    }
    for (const RoundTripFile& file : padded) {
      SCOPED_TRACE(file.Title + ", " + format);
      if (nulInCsv(format, file)) {
        EXPECT_EQ(throughShowAndImport(file, {"--format=csv"}, {}, 2), "(no file)");
        continue;
      }
      // Told from the first bytes, without --format.
      std::string back = throughShowAndImport(file, {"--format=" + format}, {});
      EXPECT_TRUE(back == file.Bytes);
      if (back != file.Bytes) expectRecords(back, file.Bytes, fieldsOf(file.Layout));
    }
  }
}

// The records that are not blank come back from cards, wherever no field holds a control byte.
TEST(ImportRoundTrips, CardsGiveBackTheRecordsThatAreNotBlank) {
  // What a card can bring back: a blank record gives no card with a field, and so no record. The
  // order of the others stays.
  auto notBlank = [](const std::string& bytes, std::size_t length) {
    std::string kept;
    for (std::size_t at = 0; at < bytes.size(); at += length) {
      std::string record = bytes.substr(at, length);
      // The length 2 is given because the second character is a zero byte, at which a C string
      // would end. A record of blanks and zeros in any mixture counts as blank.
      if (record.find_first_not_of(std::string(" \0", 2)) != std::string::npos) kept += record;
    }
    return kept;
  };
  // Control bytes are kept out of the padded records here. The last case has six records and the
  // fourth is blank, so five are to come back, the one whose notes read 'Record 9' among them.
  const std::vector<RoundTripFile> files = {
      {"the generated test data", "old", testData().Generated},
      {"its conversion", "new", testData().Converted},
      {"old records without controls", "old", paddedRecords(OldFields, 64, 5, false)},
      {"new records without controls", "new", paddedRecords(NewFields, 64, 6, false)},
      // Their cards' FN is "Record 2" or the middle initial alone, beside an N without names.
      {"records without a last or a first name", "new",
       recordOf(NewFields, {{"phone", "555-0100"}}) + recordOf(NewFields, {{"phone", "555-0100"}}) +
           recordOf(NewFields, {{"middle_initial", "Q"}, {"town", "Houma"}}) + recordOf(NewFields, {}) +
           recordOf(NewFields, {{"middle_initial", "Q"}}) + recordOf(NewFields, {{"notes", "Record 9"}})},
  };
  for (const RoundTripFile& file : files) {
    SCOPED_TRACE(file.Title);
    // Made from the file's own layout, since the cut into records has to match the layout that the
    // file is shown in.
    std::string expected = notBlank(file.Bytes, lengthOf(fieldsOf(file.Layout)));
    std::string back = throughShowAndImport(file, {"--format=vcard"}, {});
    EXPECT_TRUE(back == expected);
    if (back != expected) expectRecords(back, expected, fieldsOf(file.Layout));
  }
}

// The old test data's cards, imported into the new layout, hold the contact fields of its
// conversion; the rest of the record differs by design (the conversion blanks field 8 and moves
// field 10 into field 12, where a card names its field).
TEST(ImportRoundTrips, TheTestDataCardsInTheNewLayoutHoldTheContactFieldsOfItsConversion) {
  ScratchDirectory directory;
  writeFile(directory / "test.dat", testData().Generated);
  // The cards are written from old records and read into new ones: the card is what carries a
  // contact from one layout to the other.
  ProgramResult shown = runProgram(Show, {"--format=vcard", "--layout=old", "test.dat"}, directory.Path);
  ASSERT_EQ(shown.ExitStatus, 0);
  writeFile(directory / "cards.vcf", shown.Output);
  ProgramResult imported = runProgram(Import, {"--layout=new", "-o", "new.dat", "cards.vcf"}, directory.Path);
  ASSERT_EQ(imported.ExitStatus, 0) << imported.Errors;
  // 500 is the number of records that maketest writes. The summary ends in ReadsAsOld because the
  // cards bring field8 along, which a conversion would leave blank.
  EXPECT_EQ(imported.Errors, "marmot-import: 500 records written to new.dat" + ReadsAsOld + "\n");
  std::string written = readFile(directory / "new.dat");
  const std::string& converted = testData().Converted;
  // Needed before the loop, which cuts both texts at the same offsets.
  ASSERT_EQ(written.size(), converted.size());
  // Start and width of the parts compared. 113 is the sum of the widths from last_name to zip;
  // field8 takes the next four bytes, the phone begins at 117, and the notes begin at 190. The
  // bytes from 113 to 116 and from 141 to 189 are left out on purpose.
  const std::vector<std::pair<std::string, std::pair<std::size_t, std::size_t>>> contact = {
      {"last_name to zip", {0, 113}}, {"phone", {117, 24}}, {"notes", {190, 40}}};
  for (std::size_t at = 0; at < written.size(); at += NewLength) {
    for (const auto& [name, run] : contact) {
      EXPECT_EQ(written.substr(at + run.first, run.second), converted.substr(at + run.first, run.second))
          << "record " << at / NewLength + 1 << ", " << name;
    }
  }
}

// A record of the new layout that holds a byte where a conversion writes blanks (its field8)
// makes the file read as old records, wherever it comes among records that hold none there.
TEST(ImportRoundTrips, ARecordWithBytesWhereAConversionWritesBlanksIsToldWhereverItComes) {
  // Two JSON lines that differ in field8 alone apart from the name. The first by itself fits a
  // conversion and the second does not.
  const std::string fits = "{\"last_name\":\"Doe\"}\n", field8 = "{\"last_name\":\"Roe\",\"field8\":\"0042\"}\n";
  // The odd record comes first in one file and last in the other. A check that looked at the first
  // record alone, or at the last, would pass one of the two and fail the other.
  const std::vector<std::pair<std::string, std::string>> inputs = {{"first", field8 + fits + fits},
                                                                   {"last", fits + fits + field8}};
  ScratchDirectory directory;
  for (const auto& [where, input] : inputs) {
    SCOPED_TRACE(where);
    writeFile(directory / (where + ".json"), input);
    ProgramResult run = runProgram(Import, {"-o", where + ".dat", where + ".json"}, directory.Path);
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "marmot-import: 3 records written to " + where + ".dat" + ReadsAsOld + "\n");
  }
}

// Old records that read as a conversion, written back in the old layout: the summary tells how to
// read the file and convert it, since a look at it would take it for new records. One contact
// blank where a conversion writes blanks, then blank records, 161 of them in all, whole records of
// both sizes; the file comes back byte for byte.
TEST(ImportRoundTrips, OldRecordsThatReadAsAConversionAreToldHowToBeRead) {
  ScratchDirectory directory;
  std::string contact(OldLength, 'A');
  // Field8 lies at bytes 113 to 116 of an old record; the 18 bytes of the phone after it stay
  // letters.
  contact.replace(113, 4, "    ");
  // From 135 on an old record has field10 and the notes, 1 + 40 = 41 bytes. Blank, they leave
  // nothing between the phone and the record's end.
  contact.replace(135, 41, std::string(41, ' '));
  // 161 records of 176 bytes are 28,336 bytes, and so are 88 records of 322. The size therefore
  // fits both layouts and cannot decide between them.
  const std::string data = contact + std::string(OldLength * 160, ' ');
  writeFile(directory / "data.dat", data);
  // The layout has to be named to marmot-show, as this is the very file that a look at it would
  // get wrong.
  ProgramResult shown = runProgram(Show, {"--layout=old", "--format=csv", "data.dat"}, directory.Path);
  ASSERT_EQ(shown.ExitStatus, 0) << shown.Errors;
  writeFile(directory / "in.csv", shown.Output);

  ProgramResult imported = runProgram(Import, {"--layout=old", "-o", "out.dat", "in.csv"}, directory.Path);

  ASSERT_EQ(imported.ExitStatus, 0) << imported.Errors;
  EXPECT_EQ(imported.Errors,
            "marmot-import: 161 records written to out.dat; the file is whole records of both layouts: read it "
            "with marmot-show --layout=old, and convert it with newfmt --layout=old\n");
  // The advice in the summary is about reading the file; the bytes themselves must be those of the
  // original.
  EXPECT_TRUE(readFile(directory / "out.dat") == data);
}

// In encodings with shift states and others, and read back from UTF-16 of either byte order, in
// each format, the records that marmot-import wrote come back byte for byte: values that fit
// whole and values cut where their shifted-back bytes fit.
TEST(ImportRoundTrips, EveryEncodingAndUtf16InputGiveTheRecordsBack) {
  // UTF-8 written as bytes, for several scripts. No encoding of the list has all of them, so the
  // first import puts replacements into its records, and some values are too long for their field.
  const std::vector<std::string> names = {
      "\xE5\xB1\xB1\xE7\x94\xB0",                                                           // 山田
      "\xE9\x88\xB4\xE6\x9C\xA8 \xE4\xB8\x80\xE9\x83\x8E",                                  // 鈴木 一郎
      "Tremblay-\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE5\x8D\x83\xE4\xBB\xA3\xE7\x94\xB0",  // among ASCII
      "\xED\x95\x9C\xEA\xB8\x80 \xEC\x84\x9C\xEC\x9A\xB8",                                  // Hangul
      "Qu\xC3\xA9"
      "bec Z\xC3\xBCrich \xCE\xA9mega",
      "\xE5\xA4\xA7\xE9\x98\xAA\xE5\xBA\x9C\xE5\xA4\xA7\xE9\x98\xAA\xE5\xB8\x82\xE5\x8C\x97\xE5\x8C\xBA\xE6\xA2\x85"
      "\xE7\x94\xB0\xE4\xB8\x80\xE4\xB8\x81\xE7\x9B\xAE",  // a town longer than its field
  };
  // A field of one blank on every third row, which in EBCDIC is a value: its blank is 0x40.
  std::string csv = "last_name,first_name,street,town,notes,field12\n";
  for (std::size_t r = 0; r < 24; ++r) {
    for (std::size_t f = 0; f < 5; ++f) {
      // The step of 5 has no common factor with the 6 names, so each column meets each name once
      // in six rows, and the 24 rows go round four times. The column's own number shifts the
      // start.
      csv += names[(r * 5 + f * 7) % names.size()];
      // The notes get three names with blanks between them. In encodings with shift states this
      // means going back and forth within one value, and being cut somewhere in it.
      if (f == 4) csv += " " + names[(r + 1) % names.size()] + " " + names[(r + 3) % names.size()];
      csv += ",";
    }
    // The sixth column, field12, is a single quoted blank in rows 0, 3, 6 and so on, and empty in
    // the others. The quotes show the blank to be meant.
    csv += r % 3 == 0 ? "\" \"\n" : "\n";
  }
  for (const std::string encoding :
       {"CP437", "ISO-8859-1", "UTF-8", "SHIFT_JIS", "EUC-KR", "ISO-2022-JP", "ISO-2022-JP-2", "ISO-2022-KR", "UTF-7",
        "IBM930", "IBM1390", "ISO-2022-CN", "UTF-16LE", "UTF-32", "IBM037"}) {
    ScratchDirectory directory;
    writeFile(directory / "in.csv", csv);
    // -q, since characters that the set lacks and values that are cut are losses here by design;
    // without --strict the status is 0 all the same.
    ProgramResult made = runProgram(Import, {"-q", "--encoding=" + encoding, "-o", "data", "in.csv"}, directory.Path);
    ASSERT_EQ(made.ExitStatus, 0) << encoding << ": " << made.Errors;
    // What the first import wrote is the measure from here on, not the CSV: its losses have
    // happened, and no later trip may change a byte.
    const std::string records = readFile(directory / "data");
    for (const std::string format : {"csv", "json", "vcard"}) {
      ProgramResult shown =
          runProgram(Show, {"--layout=new", "--encoding=" + encoding, "--format=" + format, "data"}, directory.Path);
      ASSERT_EQ(shown.ExitStatus, 0) << shown.Errors;
      for (const std::string input : {"UTF-8", "UTF-16LE", "UTF-16BE"}) {
        SCOPED_TRACE(encoding + ", " + format + ", read as " + input);
        // marmot-show's text is UTF-8 and is written as it is or converted with a mark in front.
        // The program finds the encoding by that mark, and no option names it.
        writeFile(directory / "shown", input == "UTF-8" ? shown.Output : utf16(shown.Output, input == "UTF-16BE"));
        // The name is used again in each of the nine combinations, and the program would refuse it
        // if it were still there.
        std::filesystem::remove(directory / "back");
        ProgramResult back =
            runProgram(Import, {"-q", "--encoding=" + encoding, "-o", "back", "shown"}, directory.Path);
        EXPECT_EQ(back.ExitStatus, 0) << back.Errors;
        const std::string again = fileExists(directory / "back") ? readFile(directory / "back") : "";
        EXPECT_TRUE(again == records);
        // Runs on a mismatch alone and then names the field, which in most cases points at the
        // value where a cut or a shift went astray.
        if (again != records) expectRecords(again, records, NewFields);
      }
    }
  }
}

// The same through real pipes: the records of the standard input go to the standard output.
TEST(ImportRoundTrips, APipeFromMarmotShowToMarmotImport) {
  ScratchDirectory directory;
  const std::string data = randomRecords(NewFields, 16, 7);
  writeFile(directory / "data", data);
  // A pipe of the shell has the status of its last command, so the status checked here is
  // marmot-import's. marmot-show's errors would go to the same standard error and show in the
  // comparison of it.
  std::string script =
      shellQuoted(Show) + " --raw --format=json --layout=new data | " + shellQuoted(Import) + " --format=json -";
  ProgramResult run = runProgram(Shell, {"-c", script}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_TRUE(run.Output == data);
  EXPECT_EQ(run.Errors, "marmot-import: 16 records written to the standard output" + ReadsAsOld + "\n");
}

// ---------------------------------------------------------------------------------------------
// Input that is not its format, and wrong options.

struct Refusal {
  std::string Title;
  // The input's name, which the message repeats, and its bytes.
  std::string File, Bytes;
  // Options alone; the output and the input are added by expectRefused, which tries each case
  // twice.
  std::vector<std::string> Arguments;
  std::string Errors;  // the whole standard error
};

const std::vector<Refusal>& refusalCases() {
  // The 11 names of the old layout. A row that fits has 10 commas, and the cases about the number
  // of cells count on that.
  static const std::string Header =
      "last_name,first_name,middle_initial,street,town,state,zip,field8,phone,field10,notes\n";
  static const std::string Card = "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Doe;Jane;;;\r\nEND:VCARD\r\n";
  // The message names all 15 fields, in the order of the new layout. Both the refused columns and
  // JSON keys and the --columns option end in this list.
  static const std::string KnownNames =
      "last_name, first_name, middle_initial, street, town, state, zip, field8, phone, field10, field11, field12, "
      "notes, field14, field15";
  // Texts with a zero byte carry the s suffix, without which they would end at that byte. The
  // header of too many columns has 4 names and 1,021 more commas, 1,025 cells in all, one more
  // than is allowed. The 70,000 and 600,000 bytes put the trouble behind the first part in which a
  // long line is read.
  static const std::vector<Refusal> refusals = {
      {"a card without END:VCARD",
       "cards.vcf",
       Card + "\r\nBEGIN:VCARD\r\nVERSION:4.0\r\nN:Roe;Rick;;;\r\n",
       {},
       "marmot-import: cards.vcf:6: a card without END:VCARD; expected END:VCARD before the input ends\n"},
      {"a card's line between cards",
       "cards.vcf",
       Card + "N:Roe;Rick;;;\r\n" + Card,
       {},
       "marmot-import: cards.vcf:5: a card's line before BEGIN:VCARD; expected BEGIN:VCARD\n"},
      {"a line outside a card that is no property",
       "cards.vcf",
       Card + "Rick Roe\r\n" + Card,
       {},
       "marmot-import: cards.vcf:5: a line outside a card; expected BEGIN:VCARD\n"},
      {"a card cut before its BEGIN",
       "cut.vcf",
       "VERSION:3.0\r\nN:Doe;Jane;;;\r\nEND:VCARD\r\n" + Card,
       {},
       "marmot-import: cut.vcf:1: a card's line before BEGIN:VCARD; expected BEGIN:VCARD\n"},
      {"a card cut before its BEGIN, at a grouped line with parameters in lower case",
       "cut.vcf",
       "\r\nitem1.tel;type=\"cell:main\":+1-555-0100\r\nEND:VCARD\r\n",
       {},
       "marmot-import: cut.vcf:2: a card's line before BEGIN:VCARD; expected BEGIN:VCARD\n"},
      {"a calendar, which begins as no card does",
       "event.ics",
       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n",
       {},
       "marmot-import: event.ics:1: a BEGIN of something other than a card; expected BEGIN:VCARD\n"},
      {"a BEGIN inside a card",
       "cards.vcf",
       "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Doe;Jane;;;\r\nBEGIN:VCARD\r\nN:Roe;Rick;;;\r\nEND:VCARD\r\n",
       {},
       "marmot-import: cards.vcf:4: a BEGIN inside the card of line 1; expected END:VCARD before it\n"},
      {"an END of something else",
       "cards.vcf",
       "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Doe;Jane;;;\r\nEND:VCALENDAR\r\n",
       {},
       "marmot-import: cards.vcf:4: an END of something other than a card; expected END:VCARD\n"},
      {"text after END:VCARD",
       "cards.vcf",
       "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Doe;Jane;;;\r\nEND:VCARD BEGIN:VCARD\r\n",
       {},
       "marmot-import: cards.vcf:4: text after END:VCARD; expected the end of the line\n"},
      {"a line of a card that is no property",
       "cards.vcf",
       "BEGIN:VCARD\r\n:Doe;Jane;;;\r\nEND:VCARD\r\n",
       {},
       "marmot-import: cards.vcf:2: a line that is no property; expected a property of the card, NAME:VALUE\n"},
      {"a head folded on beyond a line's length without its colon",
       "cards.vcf",
       "BEGIN:VCARD\r\nN:Doe;Jane;;;\r\nNOTE;X-A=\r\n " + std::string(70'000, 'a') + ":v\r\nEND:VCARD\r\n",
       {},
       "marmot-import: cards.vcf:3: a line that is no property; expected a property of the card, NAME:VALUE\n"},
      {"a CSV header with a colon, which is no card's line",
       "rows.csv",
       "last_name:x,town\nDoe,Houma\n",
       {},
       "marmot-import: rows.csv:1: unknown column 'last_name:x': the fields are " + KnownNames + "\n"},
      {"a CSV of semicolons whose first name is a card's property",
       "rows.csv",
       "name;phone\nDoe;555\n",
       {},
       "marmot-import: rows.csv:1: unknown column 'name;phone': the fields are " + KnownNames + "\n"},
      {"a quoted field without its closing quote",
       "rows.csv",
       "last_name,notes\nDoe,\"a\nb\n",
       {},
       "marmot-import: rows.csv:2: a quoted field without its closing quote; expected a quote before the input "
       "ends\n"},
      {"text after a quoted field",
       "rows.csv",
       "last_name,notes\nDoe,\"a\"b\n",
       {},
       "marmot-import: rows.csv:2: text after a quoted field's closing quote; expected a comma or the end of the "
       "line\n"},
      {"a JSON key twice",
       "lines.json",
       "{\"last_name\":\"Doe\",\"last_name\":\"Roe\"}\n",
       {},
       "marmot-import: lines.json:1: key 'last_name' twice; expected each once\n"},
      {"a row with too many fields",
       "rows.csv",
       Header + "Doe,Jane,,,,,,,,,\nRoe,Rick,,,,,,,,,,\n",
       {},
       "marmot-import: rows.csv:3: 12 fields; expected 11 fields, one for each column of the header\n"},
      {"a row with too few fields",
       "rows.csv",
       Header + "Doe,Jane,,,,,,,,\n",
       {},
       "marmot-import: rows.csv:2: 10 fields; expected 11 fields, one for each column of the header\n"},
      {"a row with too many fields after a quoted line break",
       "rows.csv",
       Header + "Doe,Jane,,\"1 Main St\n2nd floor\",,,,,,,\nRoe,Rick,,,,,,,,,,\n",
       {},
       "marmot-import: rows.csv:4: 12 fields; expected 11 fields, one for each column of the header\n"},
      {"an unknown column",
       "rows.csv",
       "last_name,email\nDoe,jane@example.com\n",
       {},
       "marmot-import: rows.csv:1: unknown column 'email': the fields are " + KnownNames + "\n"},
      {"a column twice",
       "rows.csv",
       "last_name,town,town\nDoe,Houma,Houma\n",
       {},
       "marmot-import: rows.csv:1: column 'town' twice; expected each once\n"},
      {"a JSON line that is not an object",
       "lines.json",
       "{\"last_name\":\"Doe\"}\n[\"Roe\"]\n",
       {},
       "marmot-import: lines.json:2: bad JSON: expected an object\n"},
      {"a JSON number value",
       "lines.json",
       "{\"last_name\":\"Doe\",\"zip\":73125}\n",
       {},
       "marmot-import: lines.json:1: bad JSON: expected a string as the value of 'zip'\n"},
      {"an unterminated JSON string",
       "lines.json",
       "\n{\"last_name\":\"Doe}\n",
       {},
       "marmot-import: lines.json:2: bad JSON: expected the closing quote of a string\n"},
      {"a JSON key that is no field",
       "lines.json",
       "{\"email\":\"jane@example.com\"}\n",
       {},
       "marmot-import: lines.json:1: unknown key 'email': the fields are " + KnownNames + "\n"},
      {"an empty encoding",
       "rows.csv",
       Header,
       {"--encoding="},
       "marmot-import: option '--encoding' needs a character set\n" + TryHelp},
      {"an unknown encoding",
       "rows.csv",
       Header,
       {"--encoding=NO-SUCH-SET"},
       "marmot-import: unknown encoding 'NO-SUCH-SET'\n" + TryHelp},
      {"the text form, which is read by no one",
       "rows.csv",
       Header,
       {"--format=text"},
       "marmot-import: invalid format 'text': csv, json or vcard\n" + TryHelp},
      {"a bad JSON escape",
       "lines.json",
       "{\"last_name\":\"D\\qe\"}\n",
       {},
       "marmot-import: lines.json:1: bad JSON: expected a quote, a backslash, a slash or one of b f n r t u after a "
       "backslash\n"},
      {"a NUL byte in a card",
       "cards.vcf",
       Card + "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Roe;R\0ick;;;\r\nEND:VCARD\r\n"s,
       {},
       "marmot-import: cards.vcf:7: a NUL byte, which no card, CSV or JSON Lines text holds\n"},
      {"a NUL byte in a CSV cell",
       "rows.csv",
       Header + "Doe,Jane,,,,,,,,,\nRoe,R\0ick,,,,,,,,,\n"s,
       {},
       "marmot-import: rows.csv:3: a NUL byte, which no card, CSV or JSON Lines text holds\n"},
      {"a --columns pair without its field",
       "rows.csv",
       Header,
       {"--columns=Surname=last_name,Mobile"},
       "marmot-import: option '--columns' needs NAME=FIELD pairs separated by commas, not 'Mobile'\n" + TryHelp},
      {"a --columns pair without its column",
       "rows.csv",
       Header,
       {"--columns==phone"},
       "marmot-import: option '--columns' needs NAME=FIELD pairs separated by commas, not '=phone'\n" + TryHelp},
      {"a --columns pair of an unknown field",
       "rows.csv",
       Header,
       {"--columns=Mobile=telephone"},
       "marmot-import: option '--columns': unknown field 'telephone' for the column 'Mobile'; the fields are " +
           KnownNames + "\n" + TryHelp},
      {"a column that --columns names twice",
       "rows.csv",
       Header,
       {"--columns=Tel=phone,Tel=notes"},
       "marmot-import: option '--columns' names the column 'Tel' twice; expected each once\n" + TryHelp},
      {"a field that --columns gives twice",
       "rows.csv",
       Header,
       {"--columns=Tel=phone,Mobile=phone"},
       "marmot-import: option '--columns' gives the field 'phone' to two columns; expected each once\n" + TryHelp},
      {"a column that --columns names, twice in the header",
       "rows.csv",
       "Tel,Name,Tel\n1,Doe,2\n",
       {"--columns=Tel=phone"},
       "marmot-import: rows.csv:1: column 'Tel' twice; expected each once\n"},
      {"a column that --columns names and the header lacks",
       "rows.csv",
       "Surname,Forename\nQuill,Ada\n",
       {"--columns=Surnam=last_name"},
       "marmot-import: rows.csv:1: no column 'Surnam', which --columns names; expected one of the header's: "
       "'Surname', 'Forename'\n"},
      {"a column that the second --columns names and the header lacks",
       "rows.csv",
       "Surname,Forename\nQuill,Ada\n",
       {"--columns=Surname=last_name", "--columns=Vorname=first_name"},
       "marmot-import: rows.csv:1: no column 'Vorname', which --columns names; expected one of the header's: "
       "'Surname', 'Forename'\n"},
      {"a header of more columns than are held",
       "rows.csv",
       "Name,Given Name,Additional Name,Family Name" + std::string(1021, ',') + "\nDoe\n",
       {},
       "marmot-import: rows.csv:1: a header of 1025 columns; expected at most 1024\n"},
      {"a NUL byte in a later part of a long CSV line",
       "rows.csv",
       "last_name,notes\r\nA," + std::string(600'000, 'x') + "\0y\r\n"s,
       {},
       "marmot-import: rows.csv:2: a NUL byte, which no card, CSV or JSON Lines text holds\n"},
      {"a NUL byte in a later part of a long JSON line",
       "lines.json",
       "{\"last_name\":\"A\",\"notes\":\"" + std::string(600'000, 'x') + "\0\"}\n"s,
       {},
       "marmot-import: lines.json:1: a NUL byte, which no card, CSV or JSON Lines text holds\n"},
      {"a NUL byte in a JSON string",
       "lines.json",
       "{\"last_name\":\"Doe\"}\n{\"last_name\":\"R\0e\"}\n"s,
       {},
       "marmot-import: lines.json:2: a NUL byte, which no card, CSV or JSON Lines text holds\n"},
  };
  return refusals;
}

// Exit 2 and nothing written, with -o DATA and to the standard output; the words too, unless the
// case says what the program says as yet.
void expectRefused(const Refusal& refusal, bool words) {
  SCOPED_TRACE(refusal.Title);
  ScratchDirectory directory;
  writeFile(directory / refusal.File, refusal.Bytes);
  // Once into a file and once to the standard output. In the second way nothing may have come out
  // either, though a good card often stands before the bad line.
  for (bool toFile : {true, false}) {
    std::vector<std::string> arguments = refusal.Arguments;
    // The options come before the input's name, and the case's own ones come first.
    if (toFile) arguments.insert(arguments.end(), {"-o", "out.dat"});
    arguments.push_back(refusal.File);
    ProgramResult run = runProgram(Import, arguments, directory.Path);
    EXPECT_EQ(run.ExitStatus, 2);
    // The size is compared, not the text, so that a failure does not print raw records.
    EXPECT_EQ(run.Output.size(), 0u);
    if (words) {
      EXPECT_EQ(run.Errors, refusal.Errors);
    }
    // The listing must be exactly the input. It would show an unfinished output under any name, a
    // hidden one included.
    EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{refusal.File}) << "something was written";
  }
}

TEST(ImportRefusals, InputThatIsNotItsFormatIsExit2WithTheInputAndLineAndNothingWritten) {
  // One directory for each case and two runs in it; a case that fails does not keep the others
  // from being tried.
  for (const Refusal& refusal : refusalCases()) expectRefused(refusal, true);
}

// A stream of NUL bytes, which has no line end, is refused at its first piece rather than held
// as one line until the memory runs out (the address space is limited so that a fault ends it).
TEST(ImportRefusals, AStreamOfNulBytesIsRefusedAtOnce) {
  ScratchDirectory directory;
  // ulimit -v counts KiB, so this is 256 MiB of address space. A build with AddressSanitizer
  // reserves far more than that at its start and could not run under the limit, so there the
  // stream is read without one.
  ProgramResult run = runImportAfter(AddressSanitized ? "exec </dev/zero" : "ulimit -v 262144; exec </dev/zero",
                                     {"--format=vcard", "-o", "out.dat", "-"}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 2);
  EXPECT_EQ(run.Errors, "marmot-import: standard input:1: a NUL byte, which no card, CSV or JSON Lines text holds\n");
  EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// The encodings of the input: UTF-16 by its byte-order mark, --input-encoding, base64 values.

TEST(ImportEncodings, TheInputIsReadInItsEncoding) {
  // One contact in three formats, so that all of them lead to the same record. The words are split
  // after an escape where the next letter is a hex digit.
  const std::string Row =
      "last_name,town\nTremblay,Qu\xC3\xA9"
      "bec\n";
  const std::string Line =
      "{\"last_name\":\"Tremblay\",\"town\":\"Qu\xC3\xA9"
      "bec\"}\n";
  const std::string Card =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Tremblay;;;;\r\nADR:;;;Qu\xC3\xA9"
      "bec;;;\r\nEND:VCARD\r\n";
  // In code page 437, the records' encoding: 'é' is 82.
  const std::string Record = recordOf(NewFields, {{"last_name", "Tremblay"},
                                                  {"town",
                                                   "Qu\x82"
                                                   "bec"}});
  // The whole standard error of a run without any loss: choosing the encoding by a mark is not
  // worth a word, unless an option had named another one.
  const std::string Written = "marmot-import: 1 record written to out.dat\n";
  // The text of the base64 cases in UTF-8; the cases in other sets write the same words with the
  // byte E9 for é.
  const std::string Note =
      "Qu\xC3\xA9"
      "bec, caf\xC3\xA9";
  const std::string NoteRecord = recordOf(NewFields, {{"last_name", "Tremblay"},
                                                      {"first_name", "Simon"},
                                                      {"notes",
                                                       "Qu\x82"
                                                       "bec, caf\x82"}});
  // In the long NOTE, 6,000 bytes are 8,000 characters of base64, and that is the length told. The
  // 3,072 bytes shown are what 4,096 characters of base64 hold. In the UTF-16 card, the N keeps
  // its é although its CHARSET names another set, while the =E9 of the address is decoded by it.
  const std::vector<LossCase> cases = {
      {"a Windows-1252 CSV named",
       "in.csv",
       "last_name,town\r\nTremblay,Qu\xE9"
       "bec\r\n",
       {"--input-encoding=WINDOWS-1252"},
       Record,
       Written},
      {"a Windows-1252 JSON line named",
       "in.json",
       "{\"last_name\":\"Tremblay\",\"town\":\"Qu\xE9"
       "bec\"}\n",
       {"--input-encoding=windows-1252"},
       Record,
       Written},
      {"UTF-8 named", "in.csv", Row, {"--input-encoding=UTF-8"}, Record, Written},
      {"UTF-16LE without a mark, named",
       "in.csv",
       inEncoding(Row, "UTF-16LE"),
       {"--input-encoding=UTF-16LE"},
       Record,
       Written},
      {"UTF-16LE CSV by its mark", "in.csv", utf16(Row, false), {}, Record, Written},
      {"UTF-16BE CSV by its mark", "in.csv", utf16(Row, true), {}, Record, Written},
      {"UTF-16LE JSON by its mark", "in.json", utf16(Line, false), {}, Record, Written},
      {"UTF-16BE JSON by its mark, from the standard input",
       "-",
       utf16(Line, true),
       {},
       Record,
       "marmot-import: 1 record written to the standard output\n"},
      {"UTF-16LE cards by their mark", "in.vcf", utf16(Card, false), {}, Record, Written},
      {"UTF-16BE cards by their mark", "in.vcf", utf16(Card, true), {}, Record, Written},
      {"a mark that the name agrees with", "in.csv", utf16(Row, true), {"--input-encoding=UTF-16"}, Record, Written},
      {"UTF-32LE CSV by its mark, which UTF-16LE's begins as, named UTF-32",
       "in.csv",
       utf32(Row, false),
       {"--input-encoding=UTF-32"},
       Record,
       Written},
      {"UTF-32BE JSON by its mark", "in.json", utf32(Line, true), {}, Record, Written},
      {"UTF-32LE cards by their mark", "in.vcf", utf32(Card, false), {}, Record, Written},
      {"a UTF-32 mark that the name contradicts",
       "in.csv",
       utf32(Row, false),
       {"--input-encoding=UTF-16"},
       Record,
       "marmot-import: in.csv: a UTF-32LE byte-order mark: read as UTF-32LE, not as UTF-16\n" + Written},
      {"a mark that the name contradicts, read as the mark says",
       "in.csv",
       utf16(Row, false),
       {"--input-encoding=WINDOWS-1252"},
       Record,
       "marmot-import: in.csv: a UTF-16LE byte-order mark: read as UTF-16LE, not as WINDOWS-1252\n" + Written},
      {"a UTF-8 mark that the name contradicts",
       "in.csv",
       "\xEF\xBB\xBF" + Row,
       {"--input-encoding=UTF-16BE"},
       Record,
       "marmot-import: in.csv: a UTF-8 byte-order mark: read as UTF-8, not as UTF-16BE\n" + Written},
      {"a UTF-16 card's CHARSET names the bytes of its quoted-printable value only",
       "in.vcf",
       utf16("BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1:Tr\xC3\xA9mblay\r\n"
             "ADR;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:;;;Qu=E9bec;;;\r\nEND:VCARD\r\n",
             false),
       {},
       recordOf(NewFields, {{"last_name", "Tr\x82mblay"},
                            {"town",
                             "Qu\x82"
                             "bec"}}),
       Written},
      {"a base64 NOTE of 2.1 in its CHARSET",
       "in.vcf",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Tremblay;Simon\r\nNOTE;CHARSET=ISO-8859-1;ENCODING=BASE64:\r\n " +
           base64("Qu\xE9"
                  "bec, caf\xE9")
               .substr(0, 8) +
           "\r\n " +
           base64("Qu\xE9"
                  "bec, caf\xE9")
               .substr(8) +
           "\r\n\r\nEND:VCARD\r\n",
       {},
       NoteRecord,
       Written},
      {"a bare BASE64 of 2.1, without CHARSET: UTF-8",
       "in.vcf",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Tremblay;Simon\r\nNOTE;BASE64:" + base64(Note) + "\r\n\r\nEND:VCARD\r\n",
       {},
       NoteRecord,
       Written},
      {"a base64 NOTE of 3.0 in its CHARSET, unpadded",
       "in.vcf",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Tremblay;Simon;;;\r\nNOTE;ENCODING=b;CHARSET=WINDOWS-1252:" +
           base64("Qu\xE9"
                  "bec, caf\xE9")
               .substr(0, 18) +
           "\r\nEND:VCARD\r\n",
       {},
       NoteRecord,
       Written},
      {"a base64 N and ADR of 3.0",
       "in.vcf",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN;ENCODING=b:" + base64("Tremblay;;;;") + "\r\nADR;ENCODING=b:" +
           base64(";;;Qu\xC3\xA9"
                  "bec;;;") +
           "\r\nEND:VCARD\r\n",
       {},
       Record,
       Written},
      {"a long base64 NOTE, its length told as its base64 text's",
       "in.vcf",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Tremblay;;;;\r\nNOTE;ENCODING=b:" + base64(std::string(6000, 'x')) +
           "\r\nEND:VCARD\r\n",
       {},
       recordOf(NewFields, {{"last_name", "Tremblay"}, {"notes", std::string(40, 'x')}}),
       "marmot-import: in.vcf:1 (Tremblay): notes '" + std::string(3072, 'x') +
           "' (the start of a value of 8000 bytes in base64) cut to '" + std::string(40, 'x') +
           "'\nmarmot-import: 1 record written to out.dat; 1 value cut\n"},
      {"a base64 PHOTO is not kept, told by its name",
       "in.vcf",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Tremblay;;;;\r\nADR:;;;Qu\xC3\xA9"
       "bec;;;\r\nPHOTO;ENCODING=b;TYPE=JPEG:" +
           base64("\xFF\xD8\xFF") + "\r\nEND:VCARD\r\n",
       {},
       Record,
       "marmot-import: in.vcf:1 (Tremblay): PHOTO not kept\nmarmot-import: 1 record written to out.dat; 1 property not "
       "kept (PHOTO 1)\n"},
  };
  for (const LossCase& c : cases) expectLossTold(c);
}

TEST(ImportEncodings, BytesThatAreNoTextOfTheEncodingAreRefusedWithTheirPlace) {
  // Left unfinished so that a case can add the bytes in question. The header line is 15 bytes and
  // 'Tremblay,Qu' is 11, so the next byte is the 27th, which the messages name. In UTF-16 it is 2
  // + 52 + 1 = 55 with the mark counted in.
  const std::string Row = "last_name,town\nTremblay,Qu";
  const std::string Card = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Tremblay;;;;\r\n";
  // Places are counted in bytes of the input as it stands on the disk, not of its text in UTF-8.
  // In the long cell, 24 + 300,000 characters take 600,048 bytes, the mark 2 more, and the lone
  // surrogate begins at byte 600,051. Lines are counted in the text.
  const std::vector<Refusal> refusals = {
      {"an empty input encoding",
       "in.csv",
       Row,
       {"--input-encoding="},
       "marmot-import: option '--input-encoding' needs a character set\n" + TryHelp},
      {"an unknown input encoding",
       "in.csv",
       Row,
       {"--input-encoding=NO-SUCH-SET"},
       "marmot-import: unknown input encoding 'NO-SUCH-SET'\n" + TryHelp},
      {"an unknown input encoding, before an input whose byte-order mark names its own",
       "in.csv",
       "\xFF\xFE" + utf16(Row + "bec\n", false),
       {"--input-encoding=NO-SUCH-SET"},
       "marmot-import: unknown input encoding 'NO-SUCH-SET'\n" + TryHelp},
      {"a named input encoding for cards",
       "in.vcf",
       Card + "END:VCARD\r\n",
       {"--input-encoding=WINDOWS-1252"},
       "marmot-import: in.vcf: --input-encoding names the encoding of CSV and JSON Lines, not of cards: a card names "
       "its own with CHARSET\n"},
      {"a card file of UTF-8 named UTF-16LE, which would make no text of it",
       "in.vcf",
       Card + "END:VCARD\r\n",
       {"--input-encoding=UTF-16LE"},
       "marmot-import: in.vcf: --input-encoding names the encoding of CSV and JSON Lines, not of cards: a card names "
       "its own with CHARSET\n"},
      {"a card cut before its BEGIN, of UTF-8 named UTF-32BE",
       "in.vcf",
       "\r\nVERSION:3.0\r\nN:Tremblay;;;;\r\nEND:VCARD\r\n",
       {"--input-encoding=UTF-32BE"},
       "marmot-import: in.vcf: --input-encoding names the encoding of CSV and JSON Lines, not of cards: a card names "
       "its own with CHARSET\n"},
      {"a byte that Windows-1252 lacks",
       "in.csv",
       Row + "\x81"
             "bec\n",
       {"--input-encoding=WINDOWS-1252"},
       "marmot-import: in.csv:2: bytes that are no WINDOWS-1252 text at byte 27\n"},
      {"a Shift_JIS character cut by the end",
       "in.csv",
       Row + "\x82",
       {"--input-encoding=SHIFT_JIS"},
       "marmot-import: in.csv:2: the end cuts a character of SHIFT_JIS at byte 27\n"},
      {"a low surrogate alone in UTF-16LE",
       "in.csv",
       utf16(Row, false) + "\x00\xDC"
                           "b\x00"s,
       {},
       "marmot-import: in.csv:2: a UTF-16 surrogate without its pair at byte 55\n"},
      {"a low surrogate alone in a later part of a long UTF-16LE cell",
       "in.csv",
       utf16("last_name,town\nTremblay," + std::string(300'000, 'x'), false) + "\x00\xDC"
                                                                               "b\x00"s,
       {},
       "marmot-import: in.csv:2: a UTF-16 surrogate without its pair at byte 600051\n"},
      {"a high surrogate before a letter in UTF-16BE",
       "in.json",
       utf16("{\"last_name\":\"", true) + "\xD8\x3D\x00"
                                          "A"s,
       {},
       "marmot-import: in.json:1: a UTF-16 surrogate without its pair at byte 31\n"},
      {"a high surrogate at the end",
       "in.csv",
       utf16(Row, true) + "\xD8\x3D"s,
       {},
       "marmot-import: in.csv:2: a UTF-16 surrogate without its pair at byte 55\n"},
      {"an odd byte at the end",
       "in.vcf",
       utf16(Card, false) + "E",
       {},
       "marmot-import: in.vcf:4: an odd byte at the end, byte 87: UTF-16 text is pairs of bytes\n"},
      {"a UTF-16 NUL",
       "in.csv",
       utf16(Row + "\n"s + "x\0"s, false),
       {},
       "marmot-import: in.csv:3: a NUL byte, which no card, CSV or JSON Lines text holds\n"},
      {"a base64 value with a character that base64 lacks",
       "in.vcf",
       Card + "NOTE;ENCODING=b:UXXl*YmVj\r\nEND:VCARD\r\n",
       {},
       "marmot-import: in.vcf:4: NOTE in base64: '*' is no base64 character; expected letters, digits, '+' and '/', "
       "'=' at the end\n"},
      {"a base64 value of 2.1 with a single character in its last group",
       "in.vcf",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Tremblay\r\nNOTE;ENCODING=BASE64:\r\n UXVl\r\n Y\r\n\r\nEND:VCARD\r\n",
       {},
       "marmot-import: in.vcf:4: NOTE in base64: a single character in its last group; expected groups of four "
       "characters\n"},
      {"a base64 value with '=' too soon",
       "in.vcf",
       Card + "ADR;ENCODING=b:U===\r\nEND:VCARD\r\n",
       {},
       "marmot-import: in.vcf:4: ADR in base64: '=' after 1 of a group's four characters; expected it after two or "
       "three\n"},
      {"a base64 value that goes on after its '='",
       "in.vcf",
       Card + "TEL;ENCODING=b:UQ==UQ\r\nEND:VCARD\r\n",
       {},
       "marmot-import: in.vcf:4: TEL in base64: a character after the '=' that ends it; expected nothing more\n"},
  };
  for (const Refusal& refusal : refusals) expectRefused(refusal, true);
}

// A vdir's cards are read in UTF-8 or by their marks: an encoding named for them is refused.
TEST(ImportEncodings, AnInputEncodingForAVdirIsRefused) {
  ScratchDirectory directory;
  std::filesystem::create_directory(directory / "cards");
  writeFile(directory / "cards/a.vcf", readFile(Fixtures + "phone-3.0.vcf"));
  // The card in the directory is good and would be read without the option. The message names the
  // directory as it was given, not a card in it.
  ProgramResult run = runProgram(Import, {"--input-encoding=ISO-8859-1", "-o", "out.dat", "cards"}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 2);
  EXPECT_EQ(run.Errors,
            "marmot-import: cards: --input-encoding names the encoding of CSV and JSON Lines, not of cards: a card "
            "names its own with CHARSET\n");
  EXPECT_FALSE(std::filesystem::exists(directory / "out.dat"));
}

// ---------------------------------------------------------------------------------------------
// The output: never an existing file, never a terminal, whole or not at all.

const std::string SmallCsv = "last_name,first_name,town\nDoe,Jane,Houma\nRoe,Rick,Thibodaux\nPoe,Ann,Raceland\n";
// Made as the program starts, from NewFields through recordOf. Objects of one source file are made
// in the order of their definitions, so this has to stay below the table of fields.
const std::string SmallRecords =
    recordOf(NewFields, {{"last_name", "Doe"}, {"first_name", "Jane"}, {"town", "Houma"}}) +
    recordOf(NewFields, {{"last_name", "Roe"}, {"first_name", "Rick"}, {"town", "Thibodaux"}}) +
    recordOf(NewFields, {{"last_name", "Poe"}, {"first_name", "Ann"}, {"town", "Raceland"}});

TEST(ImportOutput, ANewFileGetsTheRecordsAndTheSummaryNamesIt) {
  ScratchDirectory directory;
  writeFile(directory / "in.csv", SmallCsv);
  ProgramResult run = runProgram(Import, {"-o", "out.dat", "in.csv"}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Errors, "marmot-import: 3 records written to out.dat\n");
  EXPECT_TRUE(entryAt(directory / "out.dat") == SmallRecords);
  // Besides the input there is the new file and nothing else, so whatever the program wrote
  // through on the way is gone.
  EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"in.csv", "out.dat"}));
}

TEST(ImportOutput, AnExistingDataFileIsRefusedAndUntouched) {
  struct Existing {
    std::string Title;
    // Kept as text in the form that makeEntry takes and entryAt gives back, so one table serves to
    // make the entries and to check them afterwards.
    std::map<std::string, std::string> Entries;  // as entryAt describes them
  };
  // The two links show that the name itself counts, not what it leads to: a link to nothing is
  // refused as well, and its target is not made. The one with other.dat has a second entry, which
  // has to stay as it was.
  const std::vector<Existing> existing = {
      {"a regular file", {{"out.dat", "the user's own records"}}},
      {"an empty file", {{"out.dat", ""}}},
      {"a link to a missing file", {{"out.dat", linkTo("missing.dat")}}},
      {"a link to a file", {{"out.dat", linkTo("other.dat")}, {"other.dat", "other records"}}},
      {"a name that differs in case only", {{"OUT.DAT", "the user's own records"}}},
      {"a directory", {{"out.dat", DirectoryEntry}}},
  };
  for (const Existing& each : existing) {
    SCOPED_TRACE(each.Title);
    ScratchDirectory directory;
    writeFile(directory / "in.csv", SmallCsv);
    for (const auto& [name, entry] : each.Entries) makeEntry(directory / name, entry);
    // Taken before the run and compared after it, as the entries differ from case to case.
    std::vector<std::string> before = directoryEntries(directory.Path);
    ProgramResult run = runProgram(Import, {"-o", "out.dat", "in.csv"}, directory.Path);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Output, "");
    // When the name exists in other letters, the message adds the spelling found on the disk,
    // because the user would not see the name that was typed in a listing.
    std::string as = each.Entries.count("OUT.DAT") != 0 ? " as 'OUT.DAT'" : "";
    EXPECT_EQ(run.Errors, "marmot-import: out.dat: the file exists" + as + "; marmot-import writes a new file only\n");
    for (const auto& [name, entry] : each.Entries) EXPECT_TRUE(entryAt(directory / name) == entry) << name;
    EXPECT_EQ(directoryEntries(directory.Path), before);
  }
}

// A DATA whose directory the walk does not reach is refused with the walk's words, and nothing
// is made anywhere.
TEST(ImportOutput, ADataWhoseDirectoryIsNotReachedIsRefused) {
  // Each name fails for its own reason: no such directory, a link to one that does not exist, a
  // plain file in a directory's place, and a directory whose name exists in two spellings.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nowhere/out.dat", "its directory does not exist"},
      {"dangling/out.dat", "its directory does not exist"},
      {"in.csv/out.dat", "its directory is not a directory"},
      {"twin/sub/out.dat", "a directory on its way has a twin that differs from it in letter case only"},
  };
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    ScratchDirectory directory;
    writeFile(directory / "in.csv", SmallCsv);
    // All the obstacles are made for each case, so the listing expected at the end is the same
    // every time. 'nowhere' is not made, and the link points at it.
    makeEntry(directory / "dangling", linkTo("nowhere"));
    std::filesystem::create_directories(directory / "twin/sub");
    std::filesystem::create_directory(directory / "Twin");
    ProgramResult run = runProgram(Import, {"-o", name, "in.csv"}, directory.Path);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Errors, "marmot-import: " + name + ": " + reason + "\n");
    // In byte order, capitals before small letters, so Twin comes first.
    EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"Twin", "dangling", "in.csv", "twin"}));
    // Here the directory asked for does exist, which is why it is looked into as well: the refusal
    // is about the way to it.
    EXPECT_EQ(directoryEntries(directory / "twin/sub"), std::vector<std::string>{});
  }
}

TEST(ImportOutput, AStandardOutputThatIsATerminalIsAUsageError) {
  ScratchDirectory directory;
  writeFile(directory / "in.csv", SmallCsv);
  TerminalRun run = runOnTerminal(Import, {"in.csv"}, directory.Path, {.Raw = true});
  // The terminal receives the standard output and the standard error alike, so records and message
  // would both be in this text.
  const std::string& screen = run.Terminal;
  EXPECT_EQ(run.ExitStatus, 2);
  EXPECT_TRUE(
      screen.starts_with("marmot-import: the records would go to a terminal; give -o DATA or redirect the "
                         "standard output\n"))
      << screen;
  // A name from the records is looked for, since the text may hold more than the message that it
  // begins with.
  EXPECT_EQ(screen.find("Doe"), std::string::npos) << "records went to the terminal";
  EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{"in.csv"});
}

// An input that cannot be read, after one that was read, is exit 1 and nothing is written; an
// empty one gives a file of no records.
TEST(ImportOutput, AnInputThatCannotBeReadWritesNothing) {
  ScratchDirectory directory;
  writeFile(directory / "in.csv", SmallCsv);
  for (bool toFile : {true, false}) {
    // The good input comes first, so by the time the missing one is reached its records have been
    // made.
    std::vector<std::string> arguments{"in.csv", "missing.csv"};
    if (toFile) arguments.insert(arguments.end(), {"-o", "out.dat"});
    ProgramResult run = runProgram(Import, arguments, directory.Path);
    EXPECT_EQ(run.ExitStatus, 1);
    // Shows that the records are held back until the last input has been read: nothing of in.csv
    // may have gone out by then.
    EXPECT_EQ(run.Output.size(), 0u);
    EXPECT_EQ(run.Errors, "marmot-import: missing.csv: No such file or directory\n");
    EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{"in.csv"});
  }
  // An empty input is no error: it names no format, and it has no records. The file is made and
  // stays empty.
  writeFile(directory / "empty.csv", "");
  ProgramResult empty = runProgram(Import, {"-o", "out.dat", "empty.csv"}, directory.Path);
  EXPECT_EQ(empty.ExitStatus, 0);
  EXPECT_EQ(empty.Errors, "marmot-import: 0 records written to out.dat\n");
  EXPECT_TRUE(entryAt(directory / "out.dat") == "");
}

LABELLED_TEST(ImportOutput, ADirectoryThatTheUserMayNotWriteGetsNothing, "root") {
  // Root is needed to run the program as another user. The test's own user may write in the
  // directory and would not see a refusal.
  SKIP_UNLESS_ROOT(NeedsRoot);
  ScratchDirectory directory;
  writeFile(directory / "in.csv", SmallCsv);
  std::filesystem::create_directory(directory / "locked");
  // Set by name and not left to the umask: the owner may write, and everyone else may only list
  // and enter. The user nobody therefore reads in.csv above but can make nothing here.
  chmod((directory / "locked").c_str(), 0755);
  ProgramResult run = runProgram(Import, {"-o", "locked/out.dat", "in.csv"}, directory.Path, {.AsNobody = true});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors, "marmot-import: locked/out.dat: Permission denied\n");
  EXPECT_EQ(directoryEntries(directory / "locked"), std::vector<std::string>{});
}

// Files of countless directories: the case rule keeps what it learnt of only so many directories,
// each with its handle, so a run of more of them than it may open files reads every one.
TEST(ImportInputs, FilesOfMoreDirectoriesThanTheRunMayOpenFilesAreRead) {
  ScratchDirectory directory;
  std::vector<std::string> arguments{"-q", "-o", "out.dat"};
  for (int i = 0; i < 300; ++i) {
    // A directory for each card. With all the cards in one directory, a single handle would do and
    // the limit would not be felt.
    const std::string folder = "d" + std::to_string(i);
    std::filesystem::create_directory(directory / folder);
    writeFile(directory / (folder + "/c.vcf"), "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Doe;Jane;;;\r\nEND:VCARD\r\n");
    arguments.push_back(folder + "/c.vcf");
  }
  // 128 open files against 300 directories: a handle kept for each of them would run out before
  // the half.
  ProgramResult run = runImportAfter("ulimit -n 128", arguments, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  // The size alone is checked, 300 records, since all the cards are the same contact.
  EXPECT_EQ(readFile(directory / "out.dat").size(), 300u * NewLength);
}

// Memory that runs out is status 1 and a line in words, not an abort, and nothing is written.
// No input takes more than a bounded amount, so the address space is limited to the least in
// which the program starts at all (its --version), far below what a card of a hundred
// properties of names of 60,000 bytes, each told and counted by name, takes.
TEST(ImportOutput, MemoryThatRunsOutIsStatus1AndWritesNothing) {
  // AddressSanitizer reserves address space on a scale that the limits below do not allow, so the
  // program would not even start.
  if (AddressSanitized) GTEST_SKIP() << NoMemoryLimits;
  ScratchDirectory directory;
  std::string card = "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Doe;Jane;;;\r\n";
  // A hundred names of about 60,000 bytes are some 6 MB, and each name differs in its number at
  // the end, so they cannot be counted as one.
  for (int p = 0; p < 100; ++p) card += "X-" + std::string(60'000, 'A') + std::to_string(p) + ":v\r\n";
  writeFile(directory / "many.vcf", card + "END:VCARD\r\n");
  // The least memory in which a small import runs, its character set's tables loaded: a bare
  // --version needs less, by a margin that shifts with the program's size.
  writeFile(directory / "small.csv", "last_name\nDoe\n");
  // In KiB, from 1 MiB on. The search goes up by 256 until a run succeeds, so the limit adapts to
  // the machine and the build instead of being a number that ages.
  int least = 1024;
  // These runs have no -o, so they leave nothing in the directory. The upper bound ends the search
  // at 256 MiB if the small import fails for another reason.
  while (least < 256 * 1024 &&
         runImportAfter("ulimit -v " + std::to_string(least), {"-q", "small.csv"}, directory.Path).ExitStatus != 0) {
    least += 256;
  }
  // Taken away so that the listing at the end can ask for the one input alone.
  std::filesystem::remove(directory / "small.csv");
  ProgramResult run =
      runImportAfter("ulimit -v " + std::to_string(least), {"-q", "-o", "out.dat", "many.vcf"}, directory.Path);
  // The process ends by itself with a message, so the failed allocation was caught. An abort would
  // show as a signal's status.
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors, "marmot-import: out of memory\n");
  EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{"many.vcf"});
}

TEST(ImportOutput, StrictWithALossWritesNothing) {
  ScratchDirectory directory;
  writeFile(directory / "in.csv", SmallCsv + "Tremblay,Simon,Sainte-Foy-Sillery\n");
  const std::string loss =
      "marmot-import: in.csv:5 (Tremblay, Simon): town 'Sainte-Foy-Sillery' cut to 'Sainte-Foy-Sill'\n";
  for (bool toFile : {true, false}) {
    std::vector<std::string> arguments{"--strict", "in.csv"};
    if (toFile) arguments.insert(arguments.end(), {"-o", "out.dat"});
    ProgramResult run = runProgram(Import, arguments, directory.Path);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Output.size(), 0u);
    // The second line names where the records would have gone, which is the file in one way and
    // the standard output in the other.
    EXPECT_EQ(run.Errors, loss + "marmot-import: " + (toFile ? "out.dat" : "standard output") +
                              ": nothing written: --strict makes every loss an error\n");
    EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{"in.csv"});
  }
}

TEST(ImportOutput, ANewFileHasThePermissionsOfTheUsersNewFiles) {
  // A new file asks for 0666, and the umask takes its bits away: 027 leaves 0640, 022 leaves 0644
  // and 0 leaves everything. A file made with tighter rights and then linked would show here.
  for (const auto& [umask, mode] : {std::pair{"027", 0640}, std::pair{"022", 0644}, std::pair{"0", 0666}}) {
    SCOPED_TRACE("umask "s + umask);
    ScratchDirectory directory;
    writeFile(directory / "in.csv", SmallCsv);
    ProgramResult run = runImportAfter("umask "s + umask, {"-q", "-o", "out.dat", "in.csv"}, directory.Path);
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    struct stat status {};
    ASSERT_EQ(stat((directory / "out.dat").c_str(), &status), 0);
    // The mask keeps the permission bits and leaves the file's type out, which st_mode holds too.
    EXPECT_EQ(status.st_mode & 07777, static_cast<mode_t>(mode));
  }
}

// Gives the first of two usual places where the program can be run. If there is none, the bare
// name comes back, the run fails, and the test that asked for it skips itself.
std::string onPath(const std::string& program) {
  for (const std::string directory : {"/usr/bin/", "/bin/"}) {
    if (access((directory + program).c_str(), X_OK) == 0) return directory + program;
  }
  return program;
}

// A directory's default access list is the new file's, as it is of any new file there: the file
// has the list and mode of one that the user makes beside it.
TEST(ImportOutput, ANewFileGetsTheDirectorysDefaultAccessList) {
  ScratchDirectory directory;
  writeFile(directory / "in.csv", SmallCsv);
  std::filesystem::create_directory(directory / "shared");
  // Sets default entries, which new files in the directory take over: one for the user 65534 and
  // ones for the group and the others. The directory's own rights stay as they are.
  ProgramResult set =
      runProgram(onPath("setfacl"), {"-m", "d:u:65534:rw-,d:g::r--,d:o::---", directory / "shared"}, "/");
  // Not each file system has access lists and not each machine has setfacl. Either way there is
  // nothing to test, which is no failure.
  if (set.ExitStatus != 0)
    GTEST_SKIP() << "no access lists here: setfacl ended with " << set.ExitStatus << ": " << set.Errors;
  // The model: a file made in the plain way with 0666 in the same directory. What the system gives
  // it is what the program's file has to have, so the test need not know the rules.
  int made = open((directory / "shared/mine.dat").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  ASSERT_GE(made, 0);
  close(made);
  ProgramResult run = runProgram(Import, {"-q", "-o", "shared/out.dat", "in.csv"}, directory.Path);
  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  auto shown = [](const std::string& path) {
    return runProgram(onPath("getfacl"), {"--omit-header", "--numeric", path}, "/").Output;
  };
  std::string mine = shown(directory / "shared/mine.dat");
  // Without this the next check could pass for a poor reason: two files with no list at all are
  // alike as well.
  EXPECT_NE(mine.find("user:65534:rw-"), std::string::npos) << mine;
  EXPECT_EQ(shown(directory / "shared/out.dat"), mine);
  struct stat out {
  }, reference{};
  ASSERT_EQ(stat((directory / "shared/out.dat").c_str(), &out), 0);
  ASSERT_EQ(stat((directory / "shared/mine.dat").c_str(), &reference), 0);
  // The mode is compared besides the list, because with an access list its group bits stand for
  // the mask.
  EXPECT_EQ(out.st_mode & 07777, reference.st_mode & 07777);
}

TEST(ImportOutput, AFullDiskLeavesNothing) {
  // Ten records, and room for three; SIGXFSZ ignored by the caller, and left as it comes, which
  // the program ignores itself.
  std::string csv = "last_name\n";
  for (int i = 0; i < 10; ++i) csv += "Doe" + std::to_string(i) + "\n";
  // A signal that is ignored stays ignored across exec, while the second form leaves the default,
  // which would kill the program at the write. Both have to end in the same message.
  for (std::string signal : {"trap '' XFSZ", "trap - XFSZ"}) {
    for (bool toFile : {true, false}) {
      SCOPED_TRACE(signal + (toFile ? ", -o out.dat" : ", the standard output"));
      ScratchDirectory directory;
      writeFile(directory / "in.csv", csv);
      std::vector<std::string> arguments{"-q", "in.csv"};
      if (toFile) arguments.insert(arguments.end(), {"-o", "out.dat"});
      // The limit is 3 × 322 = 966 bytes, and the ten records need 3,220, so the write fails part
      // of the way.
      ProgramResult run =
          runImportAfter(signal, arguments, directory.Path, {.FileSizeLimit = static_cast<long>(NewLength * 3)});
      EXPECT_EQ(run.ExitStatus, 1);
      // With the standard output, the records that fit must not remain in it: the user would take
      // them for the whole.
      EXPECT_EQ(run.Output.size(), 0u);
      EXPECT_EQ(run.Errors, "marmot-import: "s + (toFile ? "out.dat" : "standard output") + ": File too large\n");
      EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{"in.csv"});
    }
  }
}

// The calls of a run, each with its count among the calls of its name, from the open of the
// unnamed file on.
std::vector<std::pair<std::string, int>> callsFromTheUnnamedFile(const std::string& trace) {
  std::vector<std::pair<std::string, int>> calls;
  std::map<std::string, int> counts;
  bool opened = false;
  for (const std::string& line : linesOf(trace)) {
    // strace -f may put the number of the process before each line; digits and blanks are skipped
    // to reach the call's name. Lines of three pluses or dashes are ends and signals, not calls.
    std::size_t start = line.find_first_not_of("0123456789 ");
    std::size_t paren = line.find('(', start);
    if (start == std::string::npos || paren == std::string::npos || line.compare(start, 3, "+++") == 0 ||
        line.compare(start, 3, "---") == 0) {
      continue;
    }
    std::string name = line.substr(start, paren - start);
    // Counted from the first line of the trace on, also for calls that are not returned. strace's
    // when= counts in the same way, so the number can be used for an injection as it is.
    int nth = ++counts[name];
    // Set before the call is added, so the open of the unnamed file is the first in the list.
    if (line.find("O_TMPFILE") != std::string::npos) opened = true;
    // The memory calls vary from run to run with the addresses that the system gives; they
    // touch no file.
    static const std::set<std::string> Memory{"brk", "mmap", "munmap", "mremap", "mprotect", "madvise"};
    if (opened && name != "exit_group" && Memory.count(name) == 0) calls.emplace_back(name, nth);
  }
  return calls;
}

LABELLED_TEST(ImportOutput, AKillAtAnyCallOfTheWritingLeavesNoDataFileOrTheWholeOne, "strace") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  // -f follows the children and -qq keeps strace's own messages out. -E sets a variable for the
  // program: the leak checker of a sanitizer build does not work under a tracer.
  const std::vector<std::string> options{"-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0"};
  const std::vector<std::string> arguments{Import, "-q", "-o", "out.dat", "in.csv"};
  ScratchDirectory directory;
  writeFile(directory / "in.csv", SmallCsv);
  std::vector<std::string> traced = options;
  traced.insert(traced.end(), {"-o", "trace"});
  traced.insert(traced.end(), arguments.begin(), arguments.end());
  // An undisturbed run that writes down its calls. The runs below repeat it and rely on making the
  // same calls in the same order.
  ASSERT_EQ(runProgram(Strace, traced, directory.Path).ExitStatus, 0);
  std::vector<std::pair<std::string, int>> calls = callsFromTheUnnamedFile(readFile(directory / "trace"));
  ASSERT_FALSE(calls.empty()) << "the records are not written to an unnamed file";
  // Flushed, then linked to its name, then the directory flushed.
  std::string order;
  for (const auto& [call, nth] : calls) {
    // Several flushes in a row count as one step, so the order can be compared as three words.
    if (call == "fsync" || call == "fdatasync") order += order.ends_with("flush ") ? "" : "flush ";
    if (call == "linkat") order += "link ";
  }
  // The data must be on the disk before it gets its name, or a crash could leave the name with a
  // file of no content. The flush after the link makes the name itself last.
  EXPECT_EQ(order, "flush link flush ")
      << "the unnamed file is not flushed, linked to its name, and its directory flushed";
  std::filesystem::remove(directory / "trace");
  // The next run would find the name taken and be refused before it reached the call where it is
  // to be killed.
  std::filesystem::remove(directory / "out.dat");

  int whole = 0;
  for (const auto& [call, nth] : calls) {
    SCOPED_TRACE("killed at " + call + " " + std::to_string(nth));
    std::vector<std::string> killed = options;
    killed.insert(killed.end(),
                  {"-o", "/dev/null", "-e", "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(nth)});
    killed.insert(killed.end(), arguments.begin(), arguments.end());
    ProgramResult run = runProgram(Strace, killed, directory.Path);
    // 137: an end by a signal is given as 128 and the signal's number.
    EXPECT_EQ(run.ExitStatus, 128 + SIGKILL) << run.Errors;
    std::vector<std::string> names = directoryEntries(directory.Path);
    // One of two permitted states: the file is there and whole, or it is not there. An unnamed
    // file disappears with the process, so nothing else can remain.
    if (names == std::vector<std::string>{"in.csv", "out.dat"}) {
      EXPECT_TRUE(entryAt(directory / "out.dat") == SmallRecords) << "a part of the records under the name";
      ++whole;
      // Makes the directory what it was before, for the kill at the next call.
      std::filesystem::remove(directory / "out.dat");
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"in.csv"});
    }
  }
  // The list must reach beyond the link. If all the kills came before it, the check of the whole
  // file would not have run a single time.
  EXPECT_GT(whole, 0) << "no kill came after the link";
}

// Where the file system makes no file of no name, the records go to a hidden file of a random
// name that is renamed to DATA without replacing, and removed at any other end: a run that
// succeeds leaves DATA alone, one that fails leaves nothing.
LABELLED_TEST(ImportOutput, WithoutFilesOfNoNameAHiddenFileIsRenamedOrRemoved, "strace") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  // The leak checker of a sanitizer build cannot run under a tracer.
  ScratchDirectory directory;
  writeFile(directory / "in.csv", SmallCsv);
  // A zip of 7 bytes for a field of 5: with --strict this is the failure in the middle of the work
  // that the second half needs.
  writeFile(directory / "long.csv", "last_name,zip\nTremblay,G1V 2M2\n");
  ASSERT_EQ(runProgram(Strace,
                       {"-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", "trace", "-e", "trace=openat", Import,
                        "-q", "-o", "out.dat", "in.csv"},
                       directory.Path)
                .ExitStatus,
            0);
  // Which openat makes the file of no name.
  int nth = 0, unnamed = 0;
  for (const std::string& line : linesOf(readFile(directory / "trace"))) {
    if (line.find("openat(") == std::string::npos) continue;
    // Counts each openat of the run, the loader's ones for its libraries included, since strace's
    // when= counts these too.
    ++nth;
    if (line.find("O_TMPFILE") != std::string::npos) unnamed = nth;
  }
  ASSERT_GT(unnamed, 0) << "no file of no name is made";
  std::filesystem::remove(directory / "trace");
  std::filesystem::remove(directory / "out.dat");
  // EOPNOTSUPP is what an open with O_TMPFILE gives on a file system that has no such files. With
  // this injection the program takes its other way on any machine.
  const std::string refused = "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(unnamed);

  ProgramResult made = runProgram(Strace,
                                  {"-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", "/dev/null", "-e", refused,
                                   Import, "-q", "-o", "out.dat", "in.csv"},
                                  directory.Path);
  EXPECT_EQ(made.ExitStatus, 0) << made.Errors;
  // No hidden file is left beside DATA. The listing would show it, as it holds hidden names too.
  EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"in.csv", "long.csv", "out.dat"}));
  EXPECT_TRUE(entryAt(directory / "out.dat") == SmallRecords);

  // The refusal is put at the same openat, though the input and options differ: up to that call,
  // the run opens as many files as the first one did.
  ProgramResult failed = runProgram(Strace,
                                    {"-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", "/dev/null", "-e", refused,
                                     Import, "-q", "--strict", "-o", "strict.dat", "long.csv"},
                                    directory.Path);
  EXPECT_EQ(failed.ExitStatus, 1) << failed.Errors;
  // As before the run: strict.dat was not made and the hidden file is gone. The out.dat is that of
  // the run above.
  EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"in.csv", "long.csv", "out.dat"}));
}

// The calls of a traced run, each with its count among the calls of its name, from the first
// line that holds the mark on (all of them without a mark).
std::vector<std::pair<std::string, int>> callsOf(const std::string& trace, const std::string& from = "") {
  std::vector<std::pair<std::string, int>> calls;
  std::map<std::string, int> counts;
  // Without a mark the list begins with the first call.
  bool started = from.empty();
  for (const std::string& line : linesOf(trace)) {
    std::size_t start = line.find_first_not_of("0123456789 ");
    std::size_t paren = line.find('(', start);
    if (start == std::string::npos || paren == std::string::npos || line.compare(start, 3, "+++") == 0 ||
        line.compare(start, 3, "---") == 0) {
      continue;
    }
    std::string name = line.substr(start, paren - start);
    // Like callsFromTheUnnamedFile, this counts from the start of the trace whatever is returned,
    // so that the numbers fit strace's when=.
    int nth = ++counts[name];
    // The line that holds the mark is itself the first of the list. The mark may be anywhere in
    // the line, in a file's name or among the flags.
    if (!started && line.find(from) != std::string::npos) started = true;
    if (started) calls.emplace_back(name, nth);
  }
  return calls;
}

// The options that go before every traced run of the tests below. They say nothing of the trace's
// file or of the calls, which each run adds.
const std::vector<std::string> TracedQuietly{"-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0"};

// The program under strace with the injections, in the directory.
ProgramResult runInjected(const std::vector<std::string>& injections, const std::vector<std::string>& arguments,
                          const std::string& directory, const std::string& trace = "/dev/null") {
  // A copy, since each run appends its own options. strace needs its options before the program's
  // name and takes everything after it as the program's arguments.
  std::vector<std::string> traced = TracedQuietly;
  traced.insert(traced.end(), {"-o", trace});
  // Each goes in with an -e of its own. That may be an injection or a choice of calls:
  // trace=openat is passed this way too.
  for (const std::string& injection : injections) traced.insert(traced.end(), {"-e", injection});
  traced.push_back(Import);
  traced.insert(traced.end(), arguments.begin(), arguments.end());
  return runProgram(Strace, traced, directory);
}

// The injection that makes the file system refuse files of no name for a run of the arguments,
// as one without them does: the run takes the way of the hidden file.
std::string refusingFilesOfNoName(const std::vector<std::string>& arguments, const std::string& directory) {
  // The trial run works on a copy, so the caller's directory gets no DATA and no trace. Every
  // entry is copied as a plain file by reading it, so this has to be called before directories,
  // links or FIFOs are put there.
  ScratchDirectory scratch;
  for (const std::string& name : directoryEntries(directory))
    writeFile(scratch / name, readFile(directory + "/" + name));
  ProgramResult run = runInjected({"trace=openat"}, arguments, scratch.Path, scratch / "trace");
  // Errors come back as text that does not begin with "inject=", because a function with a result
  // cannot use ASSERT. Each caller checks the beginning before it uses the text.
  if (run.ExitStatus != 0) return "the traced run failed: " + run.Errors;
  int nth = 0;
  for (const std::string& line : linesOf(readFile(scratch / "trace"))) {
    if (line.find("openat(") == std::string::npos) continue;
    ++nth;
    // The number holds for runs with the same arguments in a directory like this one. Other
    // arguments may mean other opens before it, which is why the arguments are a parameter.
    if (line.find("O_TMPFILE") != std::string::npos)
      return "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(nth);
  }
  return "no file of no name is made";
}

// A flush or a close that fails once DATA has its name: the name is taken back, the status is 1,
// and the run again writes DATA, where it would have said "the file exists". On both ways: the
// file of no name linked, and the hidden file renamed.
LABELLED_TEST(ImportOutput, AFailureAfterTheNamingTakesTheNameBack, "strace") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  const std::vector<std::string> arguments{"-q", "-o", "out.dat", "in.csv"};
  for (bool hidden : {false, true}) {
    // The two calls that can still report an error when the records have been written and DATA has
    // its name.
    for (std::string failing : {"close", "fsync"}) {
      SCOPED_TRACE((hidden ? "the hidden file, "s : "the file of no name, "s) + failing + " after the naming");
      ScratchDirectory directory;
      writeFile(directory / "in.csv", SmallCsv);
      std::vector<std::string> injections;
      if (hidden) {
        // The refusal goes in first and stays for the traced run and the failing one, so that both
        // take the same way and count their calls alike.
        injections.push_back(refusingFilesOfNoName(arguments, directory.Path));
        ASSERT_TRUE(injections.back().starts_with("inject=")) << injections.back();
      }
      ProgramResult traced = runInjected(injections, arguments, directory.Path, directory / "trace");
      ASSERT_EQ(traced.ExitStatus, 0) << traced.Errors;
      std::vector<std::pair<std::string, int>> calls = callsOf(readFile(directory / "trace"));
      std::filesystem::remove(directory / "trace");
      std::filesystem::remove(directory / "out.dat");
      // The call that gives DATA its name is another on each way: the unnamed file is linked, the
      // hidden one renamed with renameat2, which can refuse to replace.
      const std::string naming = hidden ? "renameat2" : "linkat";
      auto named = std::find_if(calls.begin(), calls.end(), [&](const auto& call) { return call.first == naming; });
      ASSERT_NE(named, calls.end()) << "no " << naming;
      // The search starts at the naming, so closes and flushes before it are passed over; a
      // failure there would be an ordinary one without a name to take back.
      auto after = std::find_if(named, calls.end(), [&](const auto& call) { return call.first == failing; });
      ASSERT_NE(after, calls.end()) << "no " << failing << " after the naming";

      // The number was counted from the start of the run, not from the naming, as strace expects
      // it.
      injections.push_back("inject=" + failing + ":error=EIO:when=" + std::to_string(after->second));
      ProgramResult failed = runInjected(injections, arguments, directory.Path);
      EXPECT_EQ(failed.ExitStatus, 1);
      EXPECT_EQ(failed.Errors, "marmot-import: out.dat: Input/output error\n");
      // The records were complete and named, yet the name is gone: the program cannot vouch for
      // them after such an error, and says so by leaving none.
      EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{"in.csv"});

      // Without strace and without injections. It succeeds only if the name is free, which proves
      // the cleaning up from the user's side.
      ProgramResult again = runProgram(Import, arguments, directory.Path);
      EXPECT_EQ(again.ExitStatus, 0) << again.Errors;
      EXPECT_TRUE(entryAt(directory / "out.dat") == SmallRecords);
    }
  }
}

// A failure after the naming takes back only the file that this run made: a file that another
// program put under the name while the run was held in the close after the link is left as it is.
LABELLED_TEST(ImportOutput, AFailureAfterTheNamingLeavesAnotherFileUnderTheName, "strace", "timing") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  const std::vector<std::string> arguments{"-q", "-o", "out.dat", "in.csv"};
  ScratchDirectory directory;
  writeFile(directory / "in.csv", SmallCsv);
  // Finds the number of the close after the link in an undisturbed run; that call is to be held
  // and then to fail.
  ASSERT_EQ(runInjected({}, arguments, directory.Path, directory / "trace").ExitStatus, 0);
  std::vector<std::pair<std::string, int>> calls = callsOf(readFile(directory / "trace"));
  std::filesystem::remove(directory / "trace");
  std::filesystem::remove(directory / "out.dat");
  auto named = std::find_if(calls.begin(), calls.end(), [](const auto& call) { return call.first == "linkat"; });
  auto closed = std::find_if(named, calls.end(), [](const auto& call) { return call.first == "close"; });
  ASSERT_NE(closed, calls.end()) << "no close after the link";
  // Made ahead of time, so that one rename is enough to put it in DATA's place while the program
  // is held.
  writeFile(directory / "theirs.dat", "another program's file\n");

  std::vector<std::string> traced = TracedQuietly;
  // delay_enter is in microseconds: the program is stopped for two seconds before the close, which
  // then fails with EIO. The other file has to be put in place in that time.
  traced.insert(traced.end(),
                {"-o", "/dev/null", "-e",
                 "inject=close:delay_enter=2000000:error=EIO:when=" + std::to_string(closed->second), Import});
  traced.insert(traced.end(), arguments.begin(), arguments.end());
  StartedProgram started = startProgram(Strace, traced, directory.Path);
  bool linked = false;
  // Waits for the name in steps of a millisecond, at most 10,000 of them. Polling ends as soon as
  // the name is there and leaves most of the two seconds for the rename.
  for (int tries = 0; tries < 10000 && !linked; ++tries) {
    linked = fileExists(directory / "out.dat");
    if (!linked) usleep(1000);
  }
  EXPECT_TRUE(linked) << "the records never got their name";
  // rename replaces the name in one step, so the program finds either its own file there or the
  // other one, and no moment without any.
  ASSERT_EQ(rename((directory / "theirs.dat").c_str(), (directory / "out.dat").c_str()), 0);
  ProgramResult run = finishProgram(started);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors,
            "marmot-import: out.dat: Input/output error; the name holds another file now, which is left as it is\n");
  // The name is taken by the other file, and the failed run has not removed it. Its own records
  // had no name any more and are gone with it.
  EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"in.csv", "out.dat"}));
  EXPECT_EQ(entryAt(directory / "out.dat"), "another program's file\n");
}

// Which of the run's newfstatat calls, counted among all of them, look at the hidden file by its
// name (not at an open file), in the order of the trace.
std::vector<int> looksAtTheHiddenFile(const std::string& trace) {
  std::vector<int> looks;
  int nth = 0;
  for (const std::string& line : linesOf(trace)) {
    if (line.find("newfstatat(") == std::string::npos) continue;
    // All the calls of this name are counted, and only then is it decided which to keep, because
    // the injection counts them all.
    ++nth;
    // The quote is part of the text looked for: the name must begin with the prefix as the call's
    // argument. A call on an open descriptor has an empty name and does not match.
    if (line.find("\".marmot-import-") != std::string::npos) looks.push_back(nth);
  }
  return looks;
}

// A look at the hidden file that fails proves no replacement: it is told as itself, status 1, and
// the hidden file is removed, where a look then proves it this run's. At the look after its lock
// and at the look before its rename.
LABELLED_TEST(ImportOutput, AFailedLookAtTheHiddenFileIsToldAsItself, "strace") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  const std::vector<std::string> arguments{"-q", "-o", "out.dat", "in.csv"};
  ScratchDirectory directory;
  writeFile(directory / "in.csv", SmallCsv);
  const std::string refused = refusingFilesOfNoName(arguments, directory.Path);
  ASSERT_TRUE(refused.starts_with("inject=")) << refused;
  // The refusal is in force here as well, as the hidden file exists on that way alone and the
  // number of looks belongs to it.
  ASSERT_EQ(runInjected({refused}, arguments, directory.Path, directory / "trace").ExitStatus, 0);
  std::vector<int> looks = looksAtTheHiddenFile(readFile(directory / "trace"));
  std::filesystem::remove(directory / "trace");
  std::filesystem::remove(directory / "out.dat");
  // One look alone would make front() and back() the same call, and the loop below would test a
  // single place twice.
  ASSERT_GE(looks.size(), 2u) << "the hidden file is not looked at after its lock and before its rename";
  for (int look : {looks.front(), looks.back()}) {
    SCOPED_TRACE("the look at newfstatat " + std::to_string(look));
    // Two injections go together because they are for different calls: the openat that is refused
    // and the newfstatat that fails.
    ProgramResult run =
        runInjected({refused, "inject=newfstatat:error=EIO:when=" + std::to_string(look)}, arguments, directory.Path);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Errors, "marmot-import: out.dat: Input/output error\n");
    // The hidden file is removed although one look at it failed: the failure holds for that one
    // call, and a later look can tell whose file it is.
    EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{"in.csv"});
  }
}

// The calls of a run made the hidden way (the file of no name refused by `refused`), from the
// hidden file's making on, but its openat calls, whose one injection is that refusal, its end and
// its memory calls; the run's
// trace and DATA are removed again.
void hiddenWayCalls(const ScratchDirectory& directory, const std::vector<std::string>& arguments, std::string& refused,
                    std::vector<std::pair<std::string, int>>& calls) {
  // The results go out through references because the ASSERTs of this function need it to return
  // nothing. Callers wrap it in ASSERT_NO_FATAL_FAILURE, as a failure here would otherwise end
  // just the helper.
  refused = refusingFilesOfNoName(arguments, directory.Path);
  ASSERT_TRUE(refused.starts_with("inject=")) << refused;
  ASSERT_EQ(runInjected({refused}, arguments, directory.Path, directory / "trace").ExitStatus, 0);
  // The memory calls vary from run to run with the addresses that the system gives.
  static const std::set<std::string> Memory{"brk", "mmap", "munmap", "mremap", "mprotect", "madvise"};
  // The list begins with the line that first names the hidden file, so the calls before its
  // making, where nothing could be left behind, are not tried.
  for (const auto& call : callsOf(readFile(directory / "trace"), ".marmot-import-")) {
    if (call.first != "openat" && call.first != "exit_group" && Memory.count(call.first) == 0) calls.push_back(call);
  }
  // An empty list would make the loops of the callers pass without one run.
  ASSERT_FALSE(calls.empty()) << "no hidden file is made";
  std::filesystem::remove(directory / "trace");
  std::filesystem::remove(directory / "out.dat");
}

// Without files of no name, a SIGTERM, SIGINT or SIGHUP at any call of a run removes the hidden
// file before the run ends by the signal: the signal at every call from the hidden file's making
// on leaves no DATA or the whole one, and nothing else. (The openat calls are left out: the one
// injection that strace makes at a call is the refusal of the file of no name.)
LABELLED_TEST(ImportOutput, ASignalThatEndsTheRunRemovesTheHiddenFile, "strace") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  const std::vector<std::string> arguments{"-q", "-o", "out.dat", "in.csv"};
  ScratchDirectory directory;
  writeFile(directory / "in.csv", SmallCsv);
  std::string refused;
  std::vector<std::pair<std::string, int>> calls;
  ASSERT_NO_FATAL_FAILURE(hiddenWayCalls(directory, arguments, refused, calls));

  // Two counters, for signals that came before DATA had its name and after. Both outcomes have to
  // occur, or the sweep did not cross the rename.
  int before = 0, after = 0;
  for (const auto& [call, nth] : calls) {
    SCOPED_TRACE("SIGTERM at " + call + " " + std::to_string(nth));
    // The refusal keeps the run on the hidden way, and the second injection sends the signal at
    // the nth call of the given name.
    ProgramResult run = runInjected({refused, "inject=" + call + ":signal=SIGTERM:when=" + std::to_string(nth)},
                                    arguments, directory.Path);
    // The program cleans up and still ends by the signal, as its caller expects: 143, not an
    // ordinary status 1.
    EXPECT_EQ(run.ExitStatus, 128 + SIGTERM) << run.Errors;
    std::vector<std::string> names = directoryEntries(directory.Path);
    if (names == std::vector<std::string>{"in.csv", "out.dat"}) {
      EXPECT_TRUE(entryAt(directory / "out.dat") == SmallRecords) << "a part of the records under the name";
      ++after;
      std::filesystem::remove(directory / "out.dat");
    } else {
      // No DATA and no hidden file. SIGKILL, tested elsewhere, cannot be caught and does leave a
      // hidden file on this way.
      EXPECT_EQ(names, std::vector<std::string>{"in.csv"});
      ++before;
    }
  }
  EXPECT_GT(before, 0) << "no signal came before the rename";
  EXPECT_GT(after, 0) << "no signal came after the rename";

  // Each of the three, at the write of the records.
  for (const auto& [name, number] :
       std::vector<std::pair<std::string, int>>{{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}}) {
    SCOPED_TRACE(name);
    // The first write of the run is in the midst of the work, with the hidden file made and
    // unfinished.
    ProgramResult run = runInjected({refused, "inject=write:signal=" + name + ":when=1"}, arguments, directory.Path);
    EXPECT_EQ(run.ExitStatus, 128 + number) << run.Errors;
    EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{"in.csv"});
  }

  // A SIGTERM that the caller ignores, as "trap '' TERM" does, stays ignored: the run goes on.
  std::string script = "trap '' TERM; exec " + shellQuoted(Strace);
  // The command is written as one line for the shell, so each piece that might hold a character
  // with a meaning for it is quoted. The injections are made of letters, digits and the signs =
  // and : and go in as they are.
  for (const std::string& option : TracedQuietly) script += " " + shellQuoted(option);
  script += " -o /dev/null -e " + refused + " -e inject=write:signal=SIGTERM:when=1 " + shellQuoted(Import);
  for (const std::string& argument : arguments) script += " " + shellQuoted(argument);
  // The ignored signal is inherited through both execs, by strace and by the program. A program
  // that set a handler of its own regardless would end here with 143.
  ProgramResult ignored = runProgram(Shell, {"-c", script}, directory.Path);
  EXPECT_EQ(ignored.ExitStatus, 0) << ignored.Errors;
  EXPECT_TRUE(entryAt(directory / "out.dat") == SmallRecords);
}

// The next run that takes the hidden way removes the hidden files that killed runs left, and
// only those it proves to be a dead run's own: a regular file of the user, of the exact pattern of
// name, whose lock no run holds. Everything else under a name like it is left as it is.
LABELLED_TEST(ImportOutput, TheNextRunRemovesOnlyTheHiddenFilesOfKilledRuns, "strace") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  const std::vector<std::string> arguments{"-q", "-o", "out.dat", "in.csv"};
  ScratchDirectory directory;
  writeFile(directory / "in.csv", SmallCsv);
  const std::string refused = refusingFilesOfNoName(arguments, directory.Path);
  ASSERT_TRUE(refused.starts_with("inject=")) << refused;
  // The target of the link in the list below. It has to keep its content: removing or writing
  // through the link would show on it.
  writeFile(directory / "elsewhere.dat", "a file of the user's\n");
  // clang-format off
  const std::vector<std::pair<std::string, std::string>> Kept{
      {".marmot-import-0123456789ab.tmp", "the file of a run still going, which holds its lock\n"},
      {".marmot-import-ABCDEFGHIJKL.tmp", "capitals: not the pattern\n"},
      {".marmot-import-abcdefghijk.tmp", "eleven letters\n"},
      {".marmot-import-abcdefghijklm.tmp", "thirteen letters\n"},
      {".marmot-import-abcdefghijkl.tmp~", "another end\n"},
      {"marmot-import-abcdefghijkl.tmp", "not hidden\n"},
      {".marmot-import-abcdefghijk_.tmp", "a letter of no hidden name\n"},
      {".marmot-import-linklinklink.tmp", linkTo("elsewhere.dat")},
      {".marmot-import-directory123.tmp", DirectoryEntry},
      {".marmot-import-fifofifofifo.tmp", FifoEntry},
  };
  // clang-format on
  const std::vector<std::string> Removed{".marmot-import-abcdefghijkl.tmp", ".marmot-import-zz0099aa11bb.tmp"};
  // Made after the injection was worked out, since that step copies each entry as a plain file.
  // Several names of the list fit the pattern of twelve small letters and digits exactly and
  // differ from a killed run's file in their type alone.
  for (const auto& [name, entry] : Kept) makeEntry(directory / name, entry);
  for (const std::string& name : Removed) writeFile(directory / name, "part of the records of a killed run");
  // The lock is taken by the test itself, which plays the run that is still going. O_CLOEXEC keeps
  // the descriptor, and with it the lock, from being handed to the programs started next.
  int held = open((directory / Kept.front().first).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // LOCK_NB makes this fail at once if something else holds the lock, instead of waiting without
  // end.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  ProgramResult run = runInjected({refused}, arguments, directory.Path);
  // Releases the lock, but after the run, so that the file was locked for all of its time.
  close(held);
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_TRUE(entryAt(directory / "out.dat") == SmallRecords);
  for (const auto& [name, entry] : Kept) EXPECT_EQ(entryAt(directory / name), entry) << name;
  // Both fit the pattern, are plain files of the same user and have no lock, so nothing speaks for
  // keeping them. Their content is not looked at.
  for (const std::string& name : Removed) EXPECT_FALSE(entryAt(directory / name)) << name;
  EXPECT_EQ(entryAt(directory / "elsewhere.dat"), "a file of the user's\n");
}

// A listing of the directory that fails is no empty one: the run cannot look for the hidden
// files of killed runs, and ends with status 1, leaving nothing.
LABELLED_TEST(ImportOutput, ADirectoryThatCannotBeListedForKilledRunsIsStatus1, "strace") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  const std::vector<std::string> arguments{"-q", "-o", "out.dat", "in.csv"};
  ScratchDirectory directory;
  writeFile(directory / "in.csv", SmallCsv);
  const std::string refused = refusingFilesOfNoName(arguments, directory.Path);
  ASSERT_TRUE(refused.starts_with("inject=")) << refused;
  ASSERT_EQ(runInjected({refused}, arguments, directory.Path, directory / "trace").ExitStatus, 0);
  // Counts from the open that is refused, since the directory may have been listed before for
  // other reasons; the listing wanted is the one for the killed runs' files.
  std::vector<std::pair<std::string, int>> calls = callsOf(readFile(directory / "trace"), "O_TMPFILE");
  std::filesystem::remove(directory / "trace");
  std::filesystem::remove(directory / "out.dat");
  auto listing = std::find_if(calls.begin(), calls.end(), [](const auto& call) { return call.first == "getdents64"; });
  ASSERT_NE(listing, calls.end()) << "the directory is not listed after the refusal of the file of no name";

  // The listing fails with EIO. A program that took this for the end of the list would go on as if
  // no file had been left, and succeed.
  ProgramResult run = runInjected({refused, "inject=getdents64:error=EIO:when=" + std::to_string(listing->second)},
                                  arguments, directory.Path);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors,
            "marmot-import: out.dat: its directory cannot be listed for the hidden files of killed runs: Input/output "
            "error\n");
  // The run's own hidden file must not remain either, though the run could not see what else is
  // there.
  EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{"in.csv"});
}

// A run that is still going holds the lock of its hidden file: another run in the same directory,
// which removes the files of killed runs, leaves it, and both write their DATA.
LABELLED_TEST(ImportOutput, TheHiddenFileOfARunStillGoingIsLeft, "strace", "timing") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  const std::vector<std::string> first{"-q", "-o", "first.dat", "in.csv"}, second{"-q", "-o", "second.dat", "in.csv"};
  ScratchDirectory directory;
  writeFile(directory / "in.csv", SmallCsv);
  const std::string refusedFirst = refusingFilesOfNoName(first, directory.Path);
  // Worked out for each of the two, as their arguments differ. Both are made before the first run
  // starts, because they copy the directory and would otherwise find its hidden file there.
  const std::string refusedSecond = refusingFilesOfNoName(second, directory.Path);
  ASSERT_TRUE(refusedFirst.starts_with("inject=")) << refusedFirst;
  ASSERT_TRUE(refusedSecond.starts_with("inject=")) << refusedSecond;

  std::vector<std::string> traced = TracedQuietly;
  traced.insert(traced.end(),
                {"-o", "/dev/null", "-e", refusedFirst, "-e", "inject=write:delay_enter=2000000:when=1", Import});
  traced.insert(traced.end(), first.begin(), first.end());
  StartedProgram held = startProgram(Strace, traced, directory.Path);
  // Counts the names by their beginning; the random part is not known to the test.
  auto hiddenFiles = [&] {
    std::vector<std::string> names = directoryEntries(directory.Path);
    return std::count_if(names.begin(), names.end(),
                         [](const std::string& name) { return name.starts_with(".marmot-import-"); });
  };
  bool made = false;
  // The second run may start only when the hidden file is there, or the test would show nothing.
  // The wait is at most 10,000 steps of a millisecond.
  for (int tries = 0; tries < 10000 && !made; ++tries) {
    made = hiddenFiles() == 1;
    if (!made) usleep(1000);
  }
  EXPECT_TRUE(made) << "the first run made no hidden file";
  // Has to finish while the first is held: it looks for files of killed runs, finds this one and
  // cannot get its lock.
  ProgramResult other = runInjected({refusedSecond}, second, directory.Path);
  EXPECT_EQ(other.ExitStatus, 0) << other.Errors;
  // Exactly one: the first run's is still there, and the second has left none of its own.
  EXPECT_EQ(hiddenFiles(), 1) << "the hidden file of the run still going was removed";
  ProgramResult run = finishProgram(held);
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  // With the first run ended too, both files stand side by side and no hidden one is left.
  EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"first.dat", "in.csv", "second.dat"}));
  EXPECT_TRUE(entryAt(directory / "first.dat") == SmallRecords);
}

// Root removes root's hidden file, never another user's of the same pattern, which root could.
LABELLED_TEST(ImportOutput, TheHiddenFileOfAnotherUserIsLeft, "strace", "root") {
  SKIP_UNLESS_ROOT(NeedsRoot);
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  const std::vector<std::string> arguments{"-q", "-o", "out.dat", "in.csv"};
  ScratchDirectory directory;
  writeFile(directory / "in.csv", SmallCsv);
  const std::string refused = refusingFilesOfNoName(arguments, directory.Path);
  ASSERT_TRUE(refused.starts_with("inject=")) << refused;
  // Both have the twelve small letters and digits of the pattern, so the owner is the one thing
  // that differs between them.
  const std::string mine = ".marmot-import-r00tr00tr00t.tmp", theirs = ".marmot-import-n0b0dyn0b0dy.tmp";
  writeFile(directory / mine, "root's killed run");
  writeFile(directory / theirs, "nobody's killed run");
  // Neither file is locked, and root's rights would allow the removal of both. What keeps the
  // second is the program's own check of the owner.
  ASSERT_EQ(chown((directory / theirs).c_str(), NobodyId, NobodyId), 0);

  ProgramResult run = runInjected({refused}, arguments, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_FALSE(entryAt(directory / mine));
  EXPECT_EQ(entryAt(directory / theirs), "nobody's killed run");
}

// DATA that root writes in a user's directory is that user's, with the directory's group, on
// either way: the file of no name, and the hidden file where the file system makes none.
LABELLED_TEST(ImportOutput, DataThatRootWritesInAUsersDirectoryIsTheUsers, "root", "strace") {
  SKIP_UNLESS_ROOT(NeedsRoot);
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "the hidden file" : "the file of no name");
    // Skips in the second round, so the way with the unnamed file has been tested already where
    // strace is missing.
    if (hidden && !fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
    ScratchDirectory directory;
    writeFile(directory / "in.csv", SmallCsv);
    std::filesystem::create_directory(directory / "home");
    // The directory is another user's while the input above stays root's, so the owner of the new
    // file shows which of the two was followed.
    ASSERT_EQ(chown((directory / "home").c_str(), NobodyId, NobodyId), 0);
    const std::vector<std::string> arguments{"-q", "-o", "home/out.dat", "in.csv"};
    std::vector<std::string> injections;
    // Does its own search for the openat instead of calling refusingFilesOfNoName, which copies
    // entries as plain files and could not copy the directory home.
    if (hidden) {
      // Which openat makes the file of no name, in a run like it.
      ASSERT_EQ(runInjected({"trace=openat"}, arguments, directory.Path, directory / "trace").ExitStatus, 0);
      int nth = 0;
      for (const std::string& line : linesOf(readFile(directory / "trace"))) {
        if (line.find("openat(") == std::string::npos) continue;
        ++nth;
        if (line.find("O_TMPFILE") != std::string::npos) {
          // Each open with the flag adds an injection, and exactly one is expected: with two, the
          // second would be left to succeed or fail unplanned.
          injections.push_back("inject=openat:error=EOPNOTSUPP:when=" + std::to_string(nth));
        }
      }
      ASSERT_EQ(injections.size(), 1u) << "no file of no name is made";
      std::filesystem::remove(directory / "trace");
      // The trial run wrote a real DATA, which would make the next run refuse the name.
      std::filesystem::remove(directory / "home/out.dat");
    }
    ProgramResult run =
        hidden ? runInjected(injections, arguments, directory.Path) : runProgram(Import, arguments, directory.Path);
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(directoryEntries(directory / "home"), std::vector<std::string>{"out.dat"});
    EXPECT_TRUE(entryAt(directory / "home/out.dat") == SmallRecords);
    struct stat status;
    ASSERT_EQ(stat((directory / "home/out.dat").c_str(), &status), 0);
    // Root made the file and has to give it away. Left as root's, the user could not write to a
    // file in the user's own directory.
    EXPECT_EQ(status.st_uid, NobodyId);
    EXPECT_EQ(status.st_gid, static_cast<gid_t>(NobodyId));
  }
}

// A run killed at any call of the hidden way leaves its hidden file behind, and the next run, as
// the pages advise, leaves none: it writes DATA, or tells that the killed run wrote it whole.
LABELLED_TEST(ImportOutput, AfterAKillAtAnyCallTheNextRunLeavesNoHiddenFile, "strace") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  const std::vector<std::string> arguments{"-q", "-o", "out.dat", "in.csv"};
  ScratchDirectory directory;
  writeFile(directory / "in.csv", SmallCsv);
  std::string refused;
  std::vector<std::pair<std::string, int>> calls;
  ASSERT_NO_FATAL_FAILURE(hiddenWayCalls(directory, arguments, refused, calls));

  // Counts the kills after which a hidden file was there. None at all would mean that the second
  // run had nothing to clean up.
  int left = 0;
  for (const auto& [call, nth] : calls) {
    SCOPED_TRACE("killed at " + call + " " + std::to_string(nth));
    ProgramResult killed = runInjected({refused, "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(nth)},
                                       arguments, directory.Path);
    EXPECT_EQ(killed.ExitStatus, 128 + SIGKILL) << killed.Errors;
    std::vector<std::string> names = directoryEntries(directory.Path);
    // The bool adds 1 or 0. The beginning '.marmot' is enough here, since the test puts no such
    // names there itself.
    left +=
        std::any_of(names.begin(), names.end(), [](const std::string& name) { return name.starts_with(".marmot"); });
    // Looked at before the second run, as it decides what that one has to do: write DATA, or
    // refuse because the killed run got as far as the name.
    bool whole = fileExists(directory / "out.dat");
    ProgramResult again = runInjected({refused}, arguments, directory.Path);
    // Either way DATA is whole afterwards. With status 1 it is the killed run's file, complete
    // before it was named.
    EXPECT_EQ(again.ExitStatus, whole ? 1 : 0) << again.Errors;
    EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"in.csv", "out.dat"}));
    EXPECT_TRUE(entryAt(directory / "out.dat") == SmallRecords);
    // Needed for the next kill, which again starts from the input alone.
    std::filesystem::remove(directory / "out.dat");
  }
  EXPECT_GT(left, 0) << "no kill left a hidden file";
}

// ---------------------------------------------------------------------------------------------
// The record counter.

TEST(ImportRecordLimit, MoreThan32767RecordsNeedNoRecordLimit) {
  ScratchDirectory directory;
  std::string csv = "last_name\n";
  // 32,767 is the largest number of a signed 16-bit counter, and the first file has exactly that
  // many contacts.
  for (int i = 0; i < 32767; ++i) csv += "r\n";
  writeFile(directory / "most.csv", csv);
  // The same rows and one more, so the two files lie on either side of the limit.
  writeFile(directory / "more.csv", csv + "r\n");

  ProgramResult most = runProgram(Import, {"-o", "most.dat", "most.csv"}, directory.Path);
  EXPECT_EQ(most.ExitStatus, 0) << most.Errors;
  EXPECT_EQ(most.Errors, "marmot-import: 32767 records written to most.dat\n");

  ProgramResult refused = runProgram(Import, {"-o", "more.dat", "more.csv"}, directory.Path);
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_EQ(refused.Errors,
            "marmot-import: more.csv:32769: more than 32,767 records, which the record counter of a data file cannot "
            "count; nothing written (--no-record-limit writes them)\n");
  EXPECT_FALSE(fileExists(directory / "more.dat"));

  // The same name as in the refused run, which this one could not use if something had been left
  // under it.
  ProgramResult allowed = runProgram(Import, {"--no-record-limit", "-o", "more.dat", "more.csv"}, directory.Path);
  EXPECT_EQ(allowed.ExitStatus, 0) << allowed.Errors;
  EXPECT_EQ(allowed.Errors, "marmot-import: 32768 records written to more.dat\n");
  std::string records = fileExists(directory / "more.dat") ? readFile(directory / "more.dat") : "";
  // 32,768 × 322 bytes. The last record is compared as well, since it is the one that the limit
  // would have dropped.
  EXPECT_EQ(records.size(), 32768 * NewLength);
  EXPECT_TRUE(records.substr(32767 * NewLength) == recordOf(NewFields, {{"last_name", "r"}}));
}

// ---------------------------------------------------------------------------------------------
// Memory: bounded whatever the input.

// A hostile input: a head, a piece written so many times, and a tail.
struct HostileInput {
  std::string Title;
  // Head and Tail are written once. The size of the file comes from Piece, so a few bytes here
  // describe hundreds of megabytes.
  std::string Head, Piece, Tail;
  // 64 bits, since these are multiplied with lengths when the size of a value is worked out.
  std::int64_t Pieces;
  // Counted after the input's own wrapping is taken off, which differs by format. Stays 0 where
  // the test does not look at it.
  std::int64_t ValueBytes;  // the length of the value that the loss tells
  std::string File = "in.vcf";
  int Line = 1;  // where the contact begins
};

void writeHostileInput(const std::string& path, const HostileInput& input) {
  // Writes piece by piece, so the test itself needs little memory for a file of any size.
  std::ofstream out(path, std::ios::binary);
  out << input.Head;
  std::string block;
  // A thousand pieces are written at a time, which saves most of the calls: 2,597,402 pieces are
  // 2,597 blocks and 402 single ones. With 70 pieces, no block is written at all.
  for (int i = 0; i < 1000; ++i) block += input.Piece;
  for (std::int64_t i = 0; i < input.Pieces / 1000; ++i) out << block;
  for (std::int64_t i = 0; i < input.Pieces % 1000; ++i) out << input.Piece;
  out << input.Tail;
  // Catches a full disk before the program is blamed for what it makes of a cut input. As an
  // ASSERT it ends this function alone.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// A value far longer than its field is held only as far as the field and the loss need: the
// record and the loss are those of a short one, but for the length that the loss tells.
TEST(ImportMemory, ALongValueIsHeldOnlyAsFarAsItsFieldAndItsLossNeed) {
  const std::string Card = "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Doe;Jane;;;\r\n";
  const std::string Card21 = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jane;;;\r\n";
  const std::string X74(74, 'x');
  const std::string End = "\r\nEND:VCARD\r\n";
  // A fold and its text are 77 bytes: CR, LF, a blank and 74 letters. The division gives how many
  // of them make about 200 MB, and 74 bytes of each belong to the value.
  const std::int64_t Folds = 200'000'000 / 77;
  // The same 77 bytes for the soft line breaks. The cases count differently: a soft break's '=' is
  // in the length told, 75 a piece, and a line that is no property brings its CR LF along, 76 a
  // piece.
  const std::int64_t Lines = 64'000'000 / 77;
  // In the JSON string, 100 bytes of input are 99 of the value, as the escaped slash is two bytes
  // for one. A doubled quote does the same for CSV, 98 of 99. The slash or quote comes after the
  // 40 bytes that the notes keep, so the same record is expected throughout.
  const HostileInput inputs[] = {
      {"a folded NOTE of 200 MB", Card + "NOTE:" + X74, "\r\n " + X74, End, Folds, 74 + 74 * Folds},
      {"a quoted-printable NOTE of 64 MB in soft line breaks", Card21 + "NOTE;ENCODING=QUOTED-PRINTABLE:" + X74,
       "=\r\n" + X74, End, Lines, 74 + 75 * Lines},
      {"a NOTE of 64 MB in lines that are no property", Card + "NOTE:" + X74, "\r\n." + X74.substr(1), End, Lines,
       74 + 76 * Lines},
      {"a NOTE of 100 MB on one line", Card + "NOTE:", std::string(1000, 'x'), End, 100'000, 100'000'000},
      {"a NOTE longer than a line's first part, after a fold in its name", Card + "NO\r\n TE:", std::string(1000, 'x'),
       End, 70, 70'000},
      // An escape in every piece, and so across the parts in which the line is read.
      {"a JSON string of 300 MB", "{\"last_name\":\"Doe\",\"first_name\":\"Jane\",\"notes\":\"",
       std::string(98, 'x') + "\\/", "\"}\n", 3'000'000, 99 * 3'000'000, "in.json"},
      {"a quoted CSV cell of 300 MB with doubled quotes", "last_name,first_name,notes\nDoe,Jane,\"",
       std::string(97, 'x') + "\"\"", "\"\n", 3'000'000, 98 * 3'000'000, "in.csv", 2},
      {"a CSV cell of 100 MB", "last_name,first_name,notes\nDoe,Jane,", std::string(100, 'x'), "\n", 1'000'000,
       100'000'000, "in.csv", 2},
  };
  for (const HostileInput& input : inputs) {
    SCOPED_TRACE(input.Title);
    ScratchDirectory directory;
    writeHostileInput(directory / input.File, input);
    ProgramResult run = runProgram(Import, {"-o", "out.dat", input.File}, directory.Path);
    EXPECT_EQ(run.ExitStatus, 0);
    // AddressSanitizer keeps shadow memory and holds freed blocks back, so its peak says nothing
    // about the program.
    if (!AddressSanitized) {
      // 64 MiB for inputs of up to 300 MB. A program that held even a third of the largest value
      // would go past it.
      EXPECT_LT(run.PeakMemoryKiB, 64 * 1024);
    }
    expectRecords(readFile(directory / "out.dat"),
                  recordOf(NewFields, {{"last_name", "Doe"}, {"first_name", "Jane"}, {"notes", std::string(40, 'x')}}),
                  NewFields);
    std::vector<std::string> lines = linesOf(run.Errors);
    ASSERT_EQ(lines.size(), 2u) << run.Errors.substr(0, 1000);
    // The name of the contact is told although it was read long before the value ended, and the
    // value begins as it does in the input.
    EXPECT_TRUE(lines[0].starts_with("marmot-import: " + input.File + ":" + std::to_string(input.Line) +
                                     " (Doe, Jane): notes 'xxxx"))
        << lines[0].substr(0, 100);
    // The length is that of the whole value, which the program has to count without keeping it.
    EXPECT_TRUE(lines[0].ends_with("' (the start of a value of " + std::to_string(input.ValueBytes) +
                                   " bytes) cut to '" + std::string(40, 'x') + "'"))
        << lines[0].substr(lines[0].size() - std::min<std::size_t>(lines[0].size(), 200));
    // The line shows a beginning of the value, at most some 4,000 bytes, besides its words. A line
    // of the value's full length would be as long as the input.
    EXPECT_LT(lines[0].size(), 5000u);
    EXPECT_EQ(lines[1], "marmot-import: 1 record written to out.dat; 1 value cut");
  }
}

// A line of any length is read in pieces: a PHOTO of 300 MB on one line, which no field keeps,
// is passed over without being held, and the lines after it are read as ever.
TEST(ImportMemory, ALongLineIsPassedOverInPieces) {
  ScratchDirectory directory;
  // The title stays empty, as nothing shows it here. The PHOTO is 300,000 pieces of 1,000 letters
  // with no line end among them.
  writeHostileInput(directory / "in.vcf",
                    {"", "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Doe;Jane;;;\r\nPHOTO;ENCODING=b;TYPE=JPEG:",
                     std::string(1000, 'A'), "\r\nNOTE:short\r\nX-MARMOT-FIELD8:abcd\r\nEND:VCARD\r\n", 300'000, 0});
  ProgramResult run = runProgram(Import, {"-o", "out.dat", "in.vcf"}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0);
  // A third of the limit would be enough for the program and its tables; the 300 MB of the line
  // would not fit in any case.
  if (!AddressSanitized) {
    EXPECT_LT(run.PeakMemoryKiB, 64 * 1024);
  }
  // The NOTE and field8 behind the photo are read, and field8 is why the summary ends in
  // ReadsAsOld.
  EXPECT_EQ(run.Errors,
            "marmot-import: in.vcf:1 (Doe, Jane): PHOTO not kept\n"
            "marmot-import: 1 record written to out.dat; 1 property not kept (PHOTO 1)" +
                ReadsAsOld + "\n");
  expectRecords(
      readFile(directory / "out.dat"),
      recordOf(NewFields, {{"last_name", "Doe"}, {"first_name", "Jane"}, {"notes", "short"}, {"field8", "abcd"}}),
      NewFields);
}

// Empty lines before an input's first text are passed over as they are read, whatever their
// number, and counted: 50 MB of line feeds before a card, in CR LF before a CSV header too.
TEST(ImportMemory, EmptyLinesBeforeTheFirstTextAreNotHeld) {
  for (const std::string end : {"\n", "\r\n"}) {
    SCOPED_TRACE(end == "\n" ? "LF" : "CR LF");
    ScratchDirectory directory;
    // The bytes stay at 50 MB for both kinds, so with CR LF there are half as many lines. The head
    // is empty: the input begins with the line ends.
    writeHostileInput(
        directory / "in.vcf",
        {"", "", end, "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nEMAIL:jane@example.com\r\nEND:VCARD\r\n",
         50'000'000 / static_cast<std::int64_t>(end.size()), 0});
    // The same for CSV, where the first text is the header. Three million lines, so that both
    // inputs fit into one run.
    writeHostileInput(directory / "in.csv", {"", "", end, "last_name,first_name\nDoe,Jane\n", 3'000'000, 0});
    ProgramResult run = runProgram(Import, {"-o", "out.dat", "in.vcf", "in.csv"}, directory.Path);
    EXPECT_EQ(run.ExitStatus, 0);
    if (!AddressSanitized) {
      // Half of the usual limit, because the input is smaller: the 50 MB of line ends would go
      // past it if they were held.
      EXPECT_LT(run.PeakMemoryKiB, 32 * 1024);
    }
    // The card begins on the line after the empty ones: 50,000,001 with LF and 25,000,001 with CR
    // LF. The number shows that the lines were counted though not kept.
    EXPECT_EQ(run.Errors, "marmot-import: in.vcf:" + std::to_string(50'000'000 / end.size() + 1) +
                              " (Doe, Jane): EMAIL 'jane@example.com' not kept\n"
                              "marmot-import: 2 records written to out.dat; 1 property not kept (EMAIL 1)\n");
  }
}

// A UTF-16 input is converted as it is read, in pieces: a card of 200 MB of UTF-16 whose PHOTO
// is one line costs no more than the same card in UTF-8.
TEST(ImportMemory, AUtf16InputIsConvertedInPieces) {
  ScratchDirectory directory;
  // The mark is put before the head by utf16. The pieces and the tail are converted without one,
  // since they continue the same text.
  writeHostileInput(directory / "in.vcf",
                    {"", utf16("BEGIN:VCARD\r\nVERSION:4.0\r\nN:Doe;Jane;;;\r\nPHOTO;ENCODING=b;TYPE=JPEG:", false),
                     inEncoding(std::string(1000, 'A'), "UTF-16LE"),
                     inEncoding("\r\nNOTE:short\r\nEND:VCARD\r\n", "UTF-16LE"), 100'000, 0});
  ProgramResult run = runProgram(Import, {"-o", "out.dat", "in.vcf"}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0);
  if (!AddressSanitized) {
    // The same limit as for the card in UTF-8, though the input has 200 MB for 100 million
    // characters.
    EXPECT_LT(run.PeakMemoryKiB, 64 * 1024);
  }
  EXPECT_EQ(run.Errors,
            "marmot-import: in.vcf:1 (Doe, Jane): PHOTO not kept\n"
            "marmot-import: 1 record written to out.dat; 1 property not kept (PHOTO 1)\n");
  expectRecords(readFile(directory / "out.dat"),
                recordOf(NewFields, {{"last_name", "Doe"}, {"first_name", "Jane"}, {"notes", "short"}}), NewFields);
}

// A row or a header of countless cells is refused without holding them (the address space is
// limited so that a fault ends the run rather than the machine's memory).
TEST(ImportMemory, ARowOfCountlessCellsIsRefusedWithoutHoldingThem) {
  // A piece of a thousand commas; each comma is one more cell.
  const std::string Commas(1000, ',');
  // A type without a name, for this one list. The error's beginning is enough, as the second
  // message goes on with all the names of fields.
  const struct {
    HostileInput Input;
    std::string ErrorsStart;
  } cases[] = {
      {{"a row of 100,000,002 cells", "last_name,first_name,notes\nDoe,Jane", Commas, "\n", 100'000, 0, "in.csv"},
       "marmot-import: in.csv:2: 100000002 fields; expected 3 fields, one for each column of the header\n"},
      {{"a header of 100,000,001 cells", "", Commas, "\nDoe\n", 100'000, 0, "in.csv"},
       "marmot-import: in.csv:1: unknown column '': the fields are last_name, "},
  };
  // The row has 2 cells and 100,000,000 more, and the message tells the exact number, so the
  // program counted to the end without keeping the cells.
  for (const auto& refusal : cases) {
    SCOPED_TRACE(refusal.Input.Title);
    ScratchDirectory directory;
    writeHostileInput(directory / "in.csv", refusal.Input);
    ProgramResult run =
        runImportAfter(AddressSanitized ? "true" : "ulimit -v 1048576", {"-o", "out.dat", "in.csv"}, directory.Path);
    EXPECT_EQ(run.ExitStatus, 2);
    if (!AddressSanitized) {
      EXPECT_LT(run.PeakMemoryKiB, 64 * 1024);
    }
    EXPECT_TRUE(run.Errors.starts_with(refusal.ErrorsStart)) << run.Errors;
    // Nothing is written, the same as for a small input that is refused.
    EXPECT_EQ(directoryEntries(directory.Path), std::vector<std::string>{"in.csv"});
  }
}

// A card of countless properties of names of its own holds none of them beyond what its loss
// lines show: the first are told one by one, the rest counted, and the summary names as many.
TEST(ImportMemory, CountlessPropertiesAreCountedWithoutBeingHeld) {
  ScratchDirectory directory;
  // Two million names that all differ: a table of counts by name would grow with them.
  constexpr int Properties = 2'000'000;
  {
    // The stream lives in a block of its own, so that it is closed, and its last bytes are on the
    // disk, before the program reads the file.
    std::ofstream out(directory / "in.vcf", std::ios::binary);
    out << "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Doe;Jane;;;\r\n";
    char line[32];
    for (int i = 0; i < Properties; ++i) {
      // Seven digits with zeros in front keep the names the same length and in order. The line
      // takes 14 characters and the closing zero, well within the 32.
      std::snprintf(line, sizeof line, "X-P%07d:v\r\n", i);
      out << line;
    }
    out << "END:VCARD\r\n";
    ASSERT_TRUE(out.good());
  }
  ProgramResult run = runProgram(Import, {"-o", "out.dat", "in.vcf"}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0);
  if (!AddressSanitized) {
    EXPECT_LT(run.PeakMemoryKiB, 64 * 1024);
  }
  std::vector<std::string> lines = linesOf(run.Errors);
  // 100 losses told one by one, one line for the rest, and the summary.
  ASSERT_EQ(lines.size(), 102u);
  EXPECT_EQ(lines[0], "marmot-import: in.vcf:1 (Doe, Jane): X-P0000000 'v' not kept");
  EXPECT_EQ(lines[99], "marmot-import: in.vcf:1 (Doe, Jane): X-P0000099 'v' not kept");
  // 2,000,000 less the 100 told above are 1,999,900.
  EXPECT_TRUE(
      lines[100].starts_with("marmot-import: in.vcf:1 (Doe, Jane): and 1999900 more properties not kept "
                             "(X-P0000100 1, X-P0000101 1, "))
      << lines[100].substr(0, 200);
  // The line names 64 of the rest, 0000100 to 0000163, and counts the others: 1,999,900 - 64 =
  // 1,999,836.
  EXPECT_TRUE(lines[100].ends_with("X-P0000163 1, of other names 1999836)")) << lines[100];
  EXPECT_TRUE(
      lines[101].starts_with("marmot-import: 1 record written to out.dat; 2000000 properties not kept (X-P0000000 1, "))
      << lines[101].substr(0, 200);
  // The summary begins its own count at the first property and names 64 as well, so here 2,000,000
  // - 64 = 1,999,936 are left over.
  EXPECT_TRUE(lines[101].ends_with("X-P0000063 1, of other names 1999936)")) << lines[101];
}

// A row of more values not kept than are told one by one: those past them are counted, as the
// columns they are.
TEST(ImportMemory, ARowsValuesNotKeptPastThoseToldAreCountedAsColumns) {
  ScratchDirectory directory;
  std::string header = "First Name,Middle Name,Last Name", row = "Jane,,Doe";
  // The number is in the column's name and in its value, so a message can be checked for having
  // paired them rightly: phone 101 is 555-1101.
  for (int i = 1; i <= 150; ++i) {
    header += ",Phone " + std::to_string(i) + " - Value";
    row += ",555-" + std::to_string(1000 + i);
  }
  writeFile(directory / "in.csv", header + "\n" + row + "\n");
  ProgramResult run = runProgram(Import, {"-o", "out.dat", "in.csv"}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0);
  std::vector<std::string> lines = linesOf(run.Errors);
  // The first phone is the record's. Of the 149 others, 2 to 101 are told in 100 lines, 102 to 150
  // in one, and the summary follows.
  ASSERT_EQ(lines.size(), 102u);
  EXPECT_EQ(lines[99], "marmot-import: in.csv:2 (Doe, Jane): Phone 101 - Value '555-1101' not kept");
  // 49 columns are few enough to be named in full, so no 'of other names' follows. They are called
  // columns here, where a card's would be properties.
  EXPECT_EQ(lines[100],
            "marmot-import: in.csv:2 (Doe, Jane): and 49 more columns not kept (Phone 102 - Value 1, "
            "Phone 103 - Value 1, Phone 104 - Value 1, Phone 105 - Value 1, Phone 106 - Value 1, Phone 107 "
            "- Value 1, Phone 108 - Value 1, Phone 109 - Value 1, Phone 110 - Value 1, Phone 111 - Value "
            "1, Phone 112 - Value 1, Phone 113 - Value 1, Phone 114 - Value 1, Phone 115 - Value 1, Phone "
            "116 - Value 1, Phone 117 - Value 1, Phone 118 - Value 1, Phone 119 - Value 1, Phone 120 - "
            "Value 1, Phone 121 - Value 1, Phone 122 - Value 1, Phone 123 - Value 1, Phone 124 - Value 1, "
            "Phone 125 - Value 1, Phone 126 - Value 1, Phone 127 - Value 1, Phone 128 - Value 1, Phone 129 "
            "- Value 1, Phone 130 - Value 1, Phone 131 - Value 1, Phone 132 - Value 1, Phone 133 - Value "
            "1, Phone 134 - Value 1, Phone 135 - Value 1, Phone 136 - Value 1, Phone 137 - Value 1, Phone "
            "138 - Value 1, Phone 139 - Value 1, Phone 140 - Value 1, Phone 141 - Value 1, Phone 142 - "
            "Value 1, Phone 143 - Value 1, Phone 144 - Value 1, Phone 145 - Value 1, Phone 146 - Value 1, "
            "Phone 147 - Value 1, Phone 148 - Value 1, Phone 149 - Value 1, Phone 150 - Value 1)");
  // The names are in byte order and not in that of the row: 'Phone 10 - Value' comes before 'Phone
  // 100 - Value' since a blank sorts before a digit, and before 'Phone 2 - Value'.
  EXPECT_TRUE(
      lines[101].starts_with("marmot-import: 1 record written to out.dat; 149 columns not kept (Phone 10 - "
                             "Value 1, "))
      << lines[101];
  // Looks for the part that 'property' and 'properties' share, so neither word may be in the
  // summary of a CSV.
  EXPECT_EQ(lines[101].find("propert"), std::string::npos) << lines[101];
}

// A card of countless properties that gives no field is told by the names of its first ones and
// the count of the others.
TEST(ImportMemory, ACardOfCountlessPropertiesWithoutAFieldIsToldInOneShortLine) {
  ScratchDirectory directory;
  std::string card = "BEGIN:VCARD\r\nVERSION:4.0\r\nN:;;;;\r\n";
  // A thousand names, each a hundred times, so names repeat and the count of the others is of
  // properties rather than of names.
  for (int i = 0; i < 100'000; ++i) card += "X-P" + std::to_string(i % 1000) + ":v\r\n";
  writeFile(directory / "in.vcf", card + "END:VCARD\r\n");
  ProgramResult run = runProgram(Import, {"-o", "out.dat", "in.vcf"}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0);
  std::vector<std::string> lines = linesOf(run.Errors);
  // The line about the missing record comes first, then 100 losses, the line that counts the rest,
  // and the summary.
  ASSERT_EQ(lines.size(), 103u);
  // Nine names are shown, N and eight of the others. These eight stand for 800 properties, so
  // 100,000 - 800 = 99,200 are left for the count.
  EXPECT_EQ(lines[0],
            "marmot-import: in.vcf:1 (no name): no record: the card gives no field, and holds N, X-P0, X-P1, X-P2, "
            "X-P3, X-P4, X-P5, X-P6, X-P7 and 99200 properties of other names");
  EXPECT_TRUE(lines[102].starts_with(
      "marmot-import: 0 records written to out.dat; 1 card without a field not written, 100000 properties not kept"))
      << lines[102].substr(0, 200);
  EXPECT_EQ(readFile(directory / "out.dat"), "");
}

// Countless names of character sets that iconv takes, each written its own way, cost a few
// decoders: each value is still read in the set that it names.
TEST(ImportMemory, CountlessNamesOfCharacterSetsHoldAFewDecoders) {
  ScratchDirectory directory;
  std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
  // Each NOTE names the same character set with another ending, which iconv takes as another name.
  // The first NOTE gives the notes and the 9,999 after it are losses, which -q keeps quiet.
  for (int i = 0; i < 10'000; ++i) card += "NOTE;CHARSET=CP1252//X" + std::to_string(i) + ":a\r\n";
  // The first sets again, after the others took the decoders' places, and one set in two cases.
  card +=
      "N;CHARSET=CP1252//X0:Tr\xE9"
      "mblay;Simon\r\nADR;CHARSET=cp1252//x0:;;;Qu\xE9"
      "bec;;;\r\nEND:VCARD\r\n";
  writeFile(directory / "in.vcf", card);
  // The peak of memory is what is looked at; a converter for each of the 10,000 names would show
  // in it.
  ProgramResult run = runProgram(Import, {"-q", "-o", "out.dat", "in.vcf"}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors.substr(0, 1000);
  if (!AddressSanitized) {
    EXPECT_LT(run.PeakMemoryKiB, 64 * 1024);
  }
  expectRecords(readFile(directory / "out.dat"),
                recordOf(NewFields, {{"last_name", "Tr\x82mblay"},
                                     {"first_name", "Simon"},
                                     {"town",
                                      "Qu\x82"
                                      "bec"},
                                     {"notes", "a"}}),
                NewFields);
}

// A value split into several fields keeps its other parts after a long one: a last name of
// 20,000 bytes leaves the first name after it.
// A line longer than a line's first part holds as much of its value as that part, whether the
// look ahead after the property before it has found its end already or not.
TEST(ImportMemory, ALongLineHoldsItsFirstPartWhereverItsEndIsFound) {
  ScratchDirectory directory;
  // 70,000 bytes are more than the 65,536 of a line's first part, so a part of the name is left
  // beyond it.
  const std::string name = "FN:" + std::string(70'000, 'x') + "\r\n";
  // The FN read first, then after a property whose look ahead finds the whole of it.
  writeFile(directory / "first.vcf", "BEGIN:VCARD\r\n" + name + "VERSION:4.0\r\nEND:VCARD\r\n");
  // The same three lines in another order. The record and the message have to be the same for
  // both, as what is held must not depend on what came before.
  writeFile(directory / "after.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\n" + name + "END:VCARD\r\n");
  // The first part is 65,536 bytes and 'FN:' takes 3 of them, so 65,533 letters of the name are
  // told. The record keeps 30, and the contact is named by these 30 as well. One word without a
  // blank is a last name.
  const std::string told = "marmot-import: in.vcf:1 (" + std::string(30, 'x') + "): last_name '" +
                           std::string(64 * 1024 - 3, 'x') + "' cut to '" + std::string(30, 'x') + "'";
  for (const char* file : {"first.vcf", "after.vcf"}) {
    SCOPED_TRACE(file);
    // Both files are read under the same name, so one expected text serves for both.
    std::filesystem::copy_file(directory / file, directory / "in.vcf",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(directory / "out.dat");
    ProgramResult run = runProgram(Import, {"-o", "out.dat", "in.vcf"}, directory.Path);
    EXPECT_EQ(run.ExitStatus, 0);
    const std::vector<std::string> lines = linesOf(run.Errors);
    ASSERT_EQ(lines.size(), 2u) << run.Errors.substr(0, 300);
    // Compared inside EXPECT_TRUE with a short message, since a plain comparison would print more
    // than 65,000 letters twice.
    EXPECT_TRUE(lines[0] == told) << lines[0].size() << " bytes: " << lines[0].substr(0, 120);
  }
}

TEST(ImportMemory, ALongPartOfANameTakesNoOtherWithIt) {
  ScratchDirectory directory;
  // 20,000 letters are far beyond the field but well within a line's first part, so the semicolon
  // and the first name after them are within reach.
  writeFile(directory / "in.vcf",
            "BEGIN:VCARD\r\nVERSION:4.0\r\nN:" + std::string(20'000, 'D') + ";Jane;;;\r\nEND:VCARD\r\n");
  ProgramResult run = runProgram(Import, {"-q", "-o", "out.dat", "in.vcf"}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  expectRecords(readFile(directory / "out.dat"),
                recordOf(NewFields, {{"last_name", std::string(30, 'D')}, {"first_name", "Jane"}}), NewFields);
  // A loss names the contact by the names that its record holds.
  writeFile(directory / "email.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nN:" + std::string(20'000, 'D') +
                                         ";Jane;;;\r\nEMAIL:j@example.com\r\nEND:VCARD\r\n");
  ProgramResult told = runProgram(Import, {"-o", "email.dat", "email.vcf"}, directory.Path);
  EXPECT_EQ(told.ExitStatus, 0) << told.Errors;
  const std::vector<std::string> lines = linesOf(told.Errors);
  // The last name cut, the EMAIL not kept, and the summary. The first holds the long value and is
  // not compared here.
  ASSERT_EQ(lines.size(), 3u) << told.Errors.substr(0, 300);
  EXPECT_EQ(lines[1],
            "marmot-import: email.vcf:1 (" + std::string(30, 'D') + ", Jane): EMAIL 'j@example.com' not kept");
}

}  // namespace
