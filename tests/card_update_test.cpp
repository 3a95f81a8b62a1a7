// A card brought up to date with its record: only the properties of the fields that changed are
// written anew, in the card's own version and line ends, and the card then reads as the record.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "card_update.h"
#include "record_layout.h"
#include "record_readers.h"
#include "show_cases.h"
#include "text_encoder.h"

namespace {

using namespace std::string_literals;

// What marmot-import's reading gives of the card: each field's text.
using Reading = std::array<std::string, ReadFields>;

Reading readingOf(std::string_view card) {
  InputLines input = linesOfBytes(std::string(card), "card.vcf", false);
  ContactReader reader = newContactReader(Format::VCard, input);
  ReadContact contact;
  Reading reading;
  EXPECT_TRUE(readContact(reader, input, contact)) << card;
  for (std::size_t field = 0; field < ReadFields; ++field) reading[field] = contact.Text[field];
  closeContactReader(reader);
  return reading;
}

// A record of the old layout's fields as the card reads, with some of them changed.
struct RecordOfCard {
  std::vector<std::string> Values;
  std::vector<ShownField> Fields;
  std::vector<std::string_view> Bytes;  // none, or the fields' bytes in the record
  CardRecord Record;
};

void shareValues(RecordOfCard& record) {
  record.Fields.clear();
  for (std::size_t i = 0; i < OldRecordFieldNames.size(); ++i)
    record.Fields.push_back({OldRecordFieldNames[i], record.Values[i]});
  record.Record.Number = 12;
  record.Record.Fields = record.Fields;
  record.Record.Bytes = record.Bytes;
}

RecordOfCard recordOf(const Reading& reading, const std::vector<std::pair<std::string_view, std::string>>& changes) {
  RecordOfCard record;
  for (std::string_view name : OldRecordFieldNames) record.Values.push_back(reading[fieldNamed(name)]);
  for (const auto& [name, value] : changes) {
    const auto at = std::find(OldRecordFieldNames.begin(), OldRecordFieldNames.end(), name);
    record.Values[static_cast<std::size_t>(at - OldRecordFieldNames.begin())] = value;
  }
  shareValues(record);
  return record;
}

std::string updated(std::string_view card, const std::vector<std::pair<std::string_view, std::string>>& changes) {
  RecordOfCard record = recordOf(readingOf(card), changes);
  return updatedCard(card, "card.vcf", record.Record);
}

// Cards in the shapes that address books and phones write them, each line given with its end.
std::string lines(std::initializer_list<std::string_view> each, std::string_view end) {
  std::string card;
  for (std::string_view line : each) card.append(line).append(end);
  return card;
}

// The card, made of lines ended by LF or CR LF, with its lines ended in turn by each of the ends.
std::string withEnds(std::string_view card, const std::vector<std::string_view>& ends) {
  std::string changed;
  std::size_t line = 0;
  while (!card.empty()) {
    const std::size_t feed = card.find('\n');
    std::string_view text = card.substr(0, feed);
    if (text.ends_with('\r')) text.remove_suffix(1);
    changed.append(text).append(feed == std::string_view::npos ? "" : ends[line++ % ends.size()]);
    card.remove_prefix(feed == std::string_view::npos ? card.size() : feed + 1);
  }
  return changed;
}

// The four line ends mixed, a CR alone followed by CR CR LF, which it does not join even where a
// blank line ends in it.
const std::vector<std::string_view> MixedEnds = {"\r\n", "\r", "\r\r\n", "\n"};

// A phone's export of 3.0: groups, labels, two TELs of which the second is preferred, an
// address with a post office box, an extended address and a country, and a folded photo.
const std::string Phone30 =
    lines({"BEGIN:VCARD", "VERSION:3.0", "PRODID:-//Example Phone//EN", "N:Perreault;Simon;;Dr.;",
           "FN:Dr. Simon Perreault", "ORG:Example Corp.;Sales", "EMAIL;type=INTERNET;type=HOME:simon@example.com",
           "item1.TEL;type=CELL:+1 555 0100", "item1.X-ABLabel:mobile", "item2.TEL;type=WORK;type=pref:+1 555 0199",
           "ADR;type=HOME:PO Box 7;Apt 4;12 Elm St;Springfield;IL;62701;USA",
           "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEx",
           " 8QEBQSFRUWGBQSGBgYGBgYGBgYGBgYGBgY", "NOTE:met at the fair\\, 2019", "UID:phone-uid-1",
           "REV:2024-01-01T00:00:00Z", "END:VCARD"},
          "\r\n");

// A mail program's 2.1, in LF alone: a character set of its own and quoted-printable.
const std::string Mail21 =
    lines({"BEGIN:VCARD", "VERSION:2.1", "N;CHARSET=ISO-8859-1:M\xFCller;J\xFCrgen;K",
           "FN;CHARSET=ISO-8859-1:J\xFCrgen K M\xFCller", "TEL;HOME;VOICE:030 1234", "TEL;WORK:030 9876",
           "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:first line=0D=0Asecond =C3=BC line",
           "EMAIL;INTERNET:j@example.de", "END:VCARD"},
          "\n");

// A web address book's 4.0: a formatted name alone, a tel: URI, no address.
const std::string Web40 =
    lines({"BEGIN:VCARD", "VERSION:4.0", "UID:urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1", "FN:Anna Berg",
           "TEL;VALUE=uri;TYPE=cell:tel:+46-8-555-0101", "EMAIL:anna@example.se", "END:VCARD"},
          "\n");

// A card as marmot-show writes it.
const std::string Shown40 =
    lines({"BEGIN:VCARD", "VERSION:4.0", "UID:urn:uuid:002bb9ee-1c0b-55f4-95f4-0017cf1347e9", "FN:Bobby F Phillips",
           "N:Phillips;Bobby;F;;", "ADR:;;McCright;Winsboro;La;73125;", "TEL:1 318-125-9049",
           "NOTE:......Notes go here......", "X-MARMOT-FIELD8:7776", "END:VCARD"},
          "\r\n");

// A card whose writer gave bytes that are no UTF-8, more than a line of them.
const std::string NotUtf8 = lines(
    {"BEGIN:VCARD", "VERSION:4.0", "N:Doe;J" + std::string(100, '\xA5') + ";;;", "EMAIL:j@example.com", "END:VCARD"},
    "\n");

const std::string NotUtf8Head =
    lines({"BEGIN:VCARD", "VERSION:4.0", "TEL;X-A=" + std::string(100, '\xA5') + ":1", "END:VCARD"}, "\n");

// The same card with one line replaced by others (a line of none removes it, or more are added).
std::string withLine(const std::string& card, std::string_view old, std::string_view replacement) {
  std::string changed = card;
  const std::size_t at = changed.find(old);
  EXPECT_NE(at, std::string::npos) << old;
  if (at != std::string::npos) changed.replace(at, old.size(), replacement);
  return changed;
}

// A parameter whose quotes hold a colon, which the reader finds on the head's first line only.
const std::string QuotedHead =
    withLine(Phone30, "item2.TEL;type=WORK;type=pref:", "item2.TEL;type=WORK;type=pref;X-NOTE=\"a:b\":");

// A phone's card as phones write it, in CR CR LF; a mail program's in CR alone.
const std::string PhoneCrCrLf = withEnds(Phone30, {"\r\r\n"});
const std::string Mail21Cr = withEnds(Mail21, {"\r"});

// A card of every end, its FN folded: a property written anew ends as its last line did, one
// added as most of the card's lines do, whatever END:VCARD ends with.
const std::string WebMixed =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1\nFN:Anna B\r\r\n erg\r"
    "TEL;VALUE=uri;TYPE=cell:tel:+46-8-555-0101\r\nEMAIL:anna@example.se\r\nEND:VCARD\n";

// A card whose last line has no end.
const std::string WebCrUnended = withEnds(Web40, {"\r"}).substr(0, withEnds(Web40, {"\r"}).size() - 1);

struct UpdateCase {
  std::string Name;
  const std::string* Card;
  std::vector<std::pair<std::string_view, std::string>> Changes;
  std::string Expected;
};

std::vector<UpdateCase> updateCases() {
  return {
      {"nothing changed leaves every byte", &Phone30, {}, Phone30},
      {"the preferred TEL only, its group and parameters kept",
       &Phone30,
       {{"phone", "+1 555 0142"}},
       withLine(Phone30, "item2.TEL;type=WORK;type=pref:+1 555 0199", "item2.TEL;type=WORK;type=pref:+1 555 0142")},
      {"a town: the box, extended address and country kept",
       &Phone30,
       {{"town", "Shelbyville"}},
       withLine(Phone30, "Springfield;", "Shelbyville;")},
      {"a street that still begins with the extended address",
       &Phone30,
       {{"street", "Apt 4, 9 Oak Ave"}},
       withLine(Phone30, "Apt 4;12 Elm St;", "Apt 4;9 Oak Ave;")},
      {"a street without it takes the extended address's place",
       &Phone30,
       {{"street", "9 Oak Ave"}},
       withLine(Phone30, "Apt 4;12 Elm St;", ";9 Oak Ave;")},
      {"an emptied address keeps the components that no field gives",
       &Phone30,
       {{"street", ""}, {"town", ""}, {"state", ""}, {"zip", ""}},
       withLine(Phone30, "Apt 4;12 Elm St;Springfield;IL;62701;", ";;;;;")},
      {"an emptied note removes it",
       &Phone30,
       {{"notes", ""}},
       withLine(Phone30, "NOTE:met at the fair\\, 2019\r\n", "")},
      {"names: N keeps its honorifics, FN follows, UID stays",
       &Phone30,
       {{"last_name", "Perrault; Jr"}, {"middle_initial", "Q"}},
       withLine(withLine(Phone30, "N:Perreault;Simon;;Dr.;", "N:Perrault\\; Jr;Simon;Q;Dr.;"), "FN:Dr. Simon Perreault",
                "FN:Simon Q Perrault\\; Jr")},
      {"a long note is folded as marmot-show folds",
       &Phone30,
       {{"notes", std::string(80, 'x')}},
       withLine(Phone30, "NOTE:met at the fair\\, 2019",
                "NOTE:" + std::string(70, 'x') + "\r\n " + std::string(10, 'x'))},
      {"2.1: a name of more than ASCII says its character set",
       &Mail21,
       {{"first_name", "J\xC3\xBCrgen"}, {"last_name", "Mueller"}},
       withLine(
           withLine(Mail21, "N;CHARSET=ISO-8859-1:M\xFCller;J\xFCrgen;K", "N;CHARSET=UTF-8:Mueller;J\xC3\xBCrgen;K;;"),
           "FN;CHARSET=ISO-8859-1:J\xFCrgen K M\xFCller", "FN;CHARSET=UTF-8:J\xC3\xBCrgen K Mueller")},
      {"2.1: a note with a line break is quoted-printable, in the card's line ends",
       &Mail21,
       {{"notes", "one; two\r\nthree, four = five"}},
       withLine(Mail21, "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:first line=0D=0Asecond =C3=BC line",
                "NOTE;ENCODING=QUOTED-PRINTABLE:one\\; two=0D=0Athree, four =3D five")},
      {"2.1: the first of equal TELs is chosen",
       &Mail21,
       {{"phone", "030 5555"}},
       withLine(Mail21, "TEL;HOME;VOICE:030 1234", "TEL;HOME;VOICE:030 5555")},
      {"2.1: an emptied TEL stays empty where another would be read",
       &Mail21,
       {{"phone", ""}},
       withLine(Mail21, "TEL;HOME;VOICE:030 1234", "TEL;HOME;VOICE:")},
      {"FN alone: written anew, and N added where marmot-show writes its last, before END",
       &Web40,
       {{"middle_initial", "M"}},
       withLine(withLine(Web40, "FN:Anna Berg", "FN:Anna M Berg"), "END:VCARD", "N:Berg;Anna;M;;\nEND:VCARD")},
      {"a tel: URI becomes text",
       &Web40,
       {{"phone", "08-555 0199"}},
       withLine(Web40, "TEL;VALUE=uri;TYPE=cell:tel:+46-8-555-0101", "TEL;TYPE=cell:08-555 0199")},
      {"an address added before END",
       &Web40,
       {{"town", "Uppsala"}, {"zip", "75310"}},
       withLine(Web40, "END:VCARD", "ADR:;;;Uppsala;;75310;\nEND:VCARD")},
      {"a field of its own emptied, another added",
       &Shown40,
       {{"field8", ""}, {"field10", "Y"}},
       withLine(withLine(Shown40, "X-MARMOT-FIELD8:7776\r\n", ""), "END:VCARD", "X-MARMOT-FIELD10:Y\r\nEND:VCARD")},
      {"bytes that are no UTF-8 in a name kept are one U+FFFD",
       &NotUtf8,
       {{"last_name", "Roe"}},
       lines({"BEGIN:VCARD", "VERSION:4.0", "N:Roe;J\xEF\xBF\xBD;;;", "EMAIL:j@example.com", "FN:J\xEF\xBF\xBD Roe",
              "END:VCARD"},
             "\n")},
      {"a parameter's bytes that are no UTF-8 kept, the line folded where it is full",
       &NotUtf8Head,
       {{"phone", "2"}},
       "BEGIN:VCARD\nVERSION:4.0\nTEL;X-A\n =" + std::string(73, '\xA5') + "\n " + std::string(27, '\xA5') +
           ":2\nEND:VCARD\n"},
      {"a head with quotes is not folded, its value is",
       &QuotedHead,
       {{"phone", std::string(80, '5')}},
       withLine(
           QuotedHead, "item2.TEL;type=WORK;type=pref;X-NOTE=\"a:b\":+1 555 0199",
           "item2.TEL;type=WORK;type=pref;X-NOTE=\"a:b\":" + std::string(75, '5') + "\r\n " + std::string(5, '5'))},
      {"CR CR LF: a TEL and a folded note written in the card's end, a property added in it",
       &PhoneCrCrLf,
       {{"phone", "+1 555 0142"}, {"notes", std::string(80, 'x')}, {"field8", "7"}},
       withLine(
           withLine(withLine(PhoneCrCrLf, "type=pref:+1 555 0199", "type=pref:+1 555 0142"),
                    "NOTE:met at the fair\\, 2019", "NOTE:" + std::string(70, 'x') + "\r\r\n " + std::string(10, 'x')),
           "END:VCARD", "X-MARMOT-FIELD8:7\r\r\nEND:VCARD")},
      {"a CR alone: a TEL, and a note quoted-printable with a soft break",
       &Mail21Cr,
       {{"phone", "030 5555"}, {"notes", std::string(50, 'x') + "\r\ny"}},
       withLine(withLine(Mail21Cr, "TEL;HOME;VOICE:030 1234", "TEL;HOME;VOICE:030 5555"),
                "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:first line=0D=0Asecond =C3=BC line",
                "NOTE;ENCODING=QUOTED-PRINTABLE:" + std::string(43, 'x') + "=\r" + std::string(7, 'x') + "=0D=0Ay")},
      {"mixed ends: FN and TEL as their last lines ended, N added as most lines end",
       &WebMixed,
       {{"middle_initial", "M"}, {"phone", "08-555 0199"}},
       "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1\nFN:Anna M Berg\r"
       "TEL;TYPE=cell:08-555 0199\r\nEMAIL:anna@example.se\r\nN:Berg;Anna;M;;\r\nEND:VCARD\n"},
      {"an END:VCARD without a line end: an address added in the card's",
       &WebCrUnended,
       {{"town", "Uppsala"}, {"zip", "75310"}},
       withLine(WebCrUnended, "END:VCARD", "ADR:;;;Uppsala;;75310;\rEND:VCARD")},
      {"marmot-show's card, every field of a contact changed",
       &Shown40,
       {{"last_name", "Roe"},
        {"first_name", "Ann"},
        {"middle_initial", ""},
        {"street", "1 Main"},
        {"town", "Ames"},
        {"state", "IA"},
        {"zip", "50010"},
        {"phone", "515 0100"},
        {"notes", "a\\b"}},
       lines({"BEGIN:VCARD", "VERSION:4.0", "UID:urn:uuid:002bb9ee-1c0b-55f4-95f4-0017cf1347e9", "FN:Ann Roe",
              "N:Roe;Ann;;;", "ADR:;;1 Main;Ames;IA;50010;", "TEL:515 0100", "NOTE:a\\\\b", "X-MARMOT-FIELD8:7776",
              "END:VCARD"},
             "\r\n")},
  };
}

TEST(CardUpdate, WritesOnlyTheChangedFieldsPropertiesInTheCardsOwnForm) {
  for (const UpdateCase& test : updateCases()) {
    const std::string result = updated(*test.Card, test.Changes);
    EXPECT_EQ(result, test.Expected) << test.Name;
  }
}

// Values that every escape and fold of a card meets: what text and components escape,
// more than ASCII, a line break and a value longer than a line.
const std::vector<std::string> Awkward = {"Zo\xC3\xAB; \"Q\", a\\b c", "line one\r\nline two",
                                          std::string(100, 'w') + "\xE2\x82\xAC" + "=", ""};

// The core of it: whatever field changes to whatever value, the card then reads as the record,
// and a second update to the same record changes nothing.
void expectReadsAsRecord(const std::string& card, const std::string& shape) {
  const Reading before = readingOf(card);
  for (std::string_view name : OldRecordFieldNames) {
    for (const std::string& value : Awkward) {
      RecordOfCard record = recordOf(before, {{name, value}});
      const std::string result = updatedCard(card, "card.vcf", record.Record);
      const Reading after = readingOf(result);
      for (std::size_t i = 0; i < OldRecordFieldNames.size(); ++i) {
        ASSERT_EQ(after[fieldNamed(OldRecordFieldNames[i])], record.Values[i])
            << shape << ": " << name << " = '" << value << "', " << OldRecordFieldNames[i] << " read from\n"
            << result;
      }
      ASSERT_EQ(updatedCard(result, "card.vcf", record.Record), result) << shape << ": " << name << "\n" << result;
    }
  }
}

TEST(CardUpdate, EveryShapeReadsAsTheRecordAfterAnyChange) {
  const std::vector<std::pair<std::string, std::string>> shapes = {
      {"phone 3.0", Phone30},
      {"mail 2.1", Mail21},
      {"web 4.0", Web40},
      {"marmot-show", Shown40},
      {"folded and quoted-printable",
       lines({"BEGIN:VCARD", "VERSION:2.1", "N:Doe;Jo", "hn;;;", "TEL;PREF;QUOTED-PRINTABLE:555=", "0100",
              "ADR;QUOTED-PRINTABLE:;;1 Hi=", "gh St;Town;;;",
              "NOTE;ENCODING=QUOTED-PRINTABLE:a=", "X-MARMOT-FIELD10:b=", " c", "X-MARMOT-FIELD8:d", "END:VCARD"},
             "\r\n")},
      {"a head cut by a fold", lines({"BEGIN:VCARD", "VERSION:4.0", "FN:A B", "NOTE:x", "TE", " L;PREF=1:555 0111",
                                      "TEL:555 0222", "END:VCARD"},
                                     "\r\n")},
      {"no names at all, blank lines",
       lines({"", "BEGIN:VCARD", "VERSION:3.0", "", "EMAIL:x@example.com", "", "END:VCARD", ""}, "\r\n")},
      {"a byte-order mark", "\xEF\xBB\xBF" + Web40},
      {"a head with quotes", QuotedHead},
      {"a second VERSION", lines({"BEGIN:VCARD", "VERSION:2.1", "N:Doe;John", "FN:John Doe", "ADR:;;a;b;;;", "NOTE:x",
                                  "VERSION:4.0", "TEL:1", "END:VCARD"},
                                 "\r\n")},
      {"an END cut by a fold", lines({"BEGIN:VCARD", "VERSION:4.0", "N:A;B;;;", "EN", " D:VCARD"}, "\r\n")},
      {"a CR alone amid LF, in a head, a value and a fold",
       lines({"BEGIN:VCARD", "VERSION:3.0", "N:A;B;;;", "TEL;X-A=a\rb:1", "TEL;PREF=1:2\r 3", "NOTE:n\rmore",
              "FN:C\r\r D", "END:VCARD"},
             "\n")},
  };
  for (const auto& [shape, card] : shapes) {
    expectReadsAsRecord(card, shape);
    expectReadsAsRecord(withEnds(card, {"\r\r\n"}), shape + ", in CR CR LF");
    expectReadsAsRecord(withEnds(card, {"\r"}), shape + ", in CR alone");
    expectReadsAsRecord(withEnds(card, MixedEnds), shape + ", in mixed ends");
  }
}

TEST(CardUpdate, ValueCutToItsFieldStaysWholeInTheCard) {
  const std::string note(60, 'n');
  const std::string card = withLine(Shown40, "NOTE:......Notes go here......", "NOTE:" + note);
  std::optional<TextEncoder> encoder = newTextEncoder("ISO-8859-1");
  ASSERT_TRUE(encoder);
  // The record holds what marmot-import put into it: the note cut to its 40 bytes.
  RecordOfCard record = recordOf(readingOf(card), {{"notes", note.substr(0, 40)}, {"phone", "1 318-125-0000"}});
  std::vector<std::string> bytes;
  for (std::size_t i = 0; i < OldRecordFieldNames.size(); ++i) {
    bytes.push_back(record.Values[i]);
    bytes.back().resize(static_cast<std::size_t>(OldRecordWidths[i]), ' ');
  }
  for (const std::string& field : bytes) record.Bytes.push_back(field);
  record.Record.Bytes = record.Bytes;
  record.Record.Encoder = &*encoder;
  EXPECT_EQ(updatedCard(card, "card.vcf", record.Record), withLine(card, "TEL:1 318-125-9049", "TEL:1 318-125-0000"));
  // Without the record's bytes the cut note is a change of its own.
  record.Record.Bytes = {};
  record.Record.Encoder = nullptr;
  EXPECT_NE(updatedCard(card, "card.vcf", record.Record).find("NOTE:" + note.substr(0, 40) + "\r\n"),
            std::string::npos);
  closeTextEncoder(*encoder);
}

// maketest's 500 records as marmot-show --vdir writes them: an update to the card's own record
// leaves every byte, and each field changed or emptied in each card reads back as the record.
TEST(CardUpdate, MarmotShowsCardsReadAsTheirRecordsAfterEachChange) {
  ScratchDirectory directory;
  ASSERT_EQ(runProgram(Maketest, {}, directory.Path).ExitStatus, 0);
  ASSERT_EQ(runProgram(Show, {"--vdir=v", "test.dat"}, directory.Path).ExitStatus, 0);
  std::vector<std::string> names = directoryEntries(directory / "v");
  std::erase_if(names, [](const std::string& name) { return !name.ends_with(".vcf"); });  // the vdir's status
  ASSERT_EQ(names.size(), 500u);
  for (const std::string& name : names) {
    const std::string card = readFile(directory / ("v/" + name));
    const Reading before = readingOf(card);
    ASSERT_EQ(updatedCard(card, name, recordOf(before, {}).Record), card) << name;
    for (std::string_view field : OldRecordFieldNames) {
      for (const std::string& value : {before[fieldNamed(field)] + "+", ""s}) {
        RecordOfCard record = recordOf(before, {{field, value}});
        const std::string result = updatedCard(card, name, record.Record);
        const Reading after = readingOf(result);
        for (std::size_t i = 0; i < OldRecordFieldNames.size(); ++i) {
          ASSERT_EQ(after[fieldNamed(OldRecordFieldNames[i])], record.Values[i]) << name << ": " << field << "\n"
                                                                                 << result;
        }
      }
    }
  }
}

// Hostile cards: huge lines (a photo and a note of megabytes), and countless properties. The
// update keeps them byte for byte, and holds little more than the card and its result.
TEST(CardUpdate, HugeCardsStayBounded) {
  const std::string photo = "PHOTO;ENCODING=b:" + std::string(24 << 20, 'A');
  const std::string note = "NOTE:" + std::string(8 << 20, 'n');
  const std::string hugeLines =
      withLine(withLine(Phone30, "NOTE:met at the fair\\, 2019", note),
               "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEx\r\n "
               "8QEBQSFRUWGBQSGBgYGBgYGBgYGBgYGBgY",
               photo);
  std::string emails;
  for (int i = 0; i < 1000000; ++i) emails += "EMAIL:a@b\r\n";
  const std::string manyProperties = withLine(Phone30, "UID:", emails + "UID:");
  for (const std::string* card : {&hugeLines, &manyProperties}) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      rusage before{}, after{};
      getrusage(RUSAGE_SELF, &before);
      const std::string result = updated(*card, {{"phone", "+1 555 0142"}});
      getrusage(RUSAGE_SELF, &after);
      const bool same = result == withLine(*card, "type=pref:+1 555 0199", "type=pref:+1 555 0142");
      const long grownKiB = after.ru_maxrss - before.ru_maxrss;
      _exit(!same ? 1 : grownKiB > static_cast<long>(card->size()) * 3 / 1024 + 16384 ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << card->size()
                                      << " bytes: 1, bytes changed; 2, memory grew past three times the card";
  }
}

}  // namespace
