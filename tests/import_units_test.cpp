// The readers against the writers, side by side: what a writer writes, its reader reads back to
// the same text; and the encoder that puts text back into a field's bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input_file.h"
#include "input_lines.h"
#include "os_files.h"
#include "record_formats.h"
#include "record_layout.h"
#include "record_readers.h"
#include "text_decoder.h"
#include "text_encoder.h"

namespace {

// The bytes as an input to read, in a file of no name.
InputLines linesOfBytes(std::string_view bytes) {
  OsOpened made = osCreateMemoryFile();
  EXPECT_FALSE(made.Error);
  EXPECT_FALSE(osWriteAll(made.Handle, bytes));
  InputFile file;
  EXPECT_EQ(0, lseek(made.Handle, 0, SEEK_SET));
  file.Handle = std::move(made.Handle);
  file.Name = "input";
  file.Seekable = false;
  return linesOf(std::move(file));
}

std::vector<ReadContact> readAll(std::string_view bytes, Format format) {
  InputLines lines = linesOfBytes(bytes);
  ContactReader reader = newContactReader(format, lines);
  std::vector<ReadContact> contacts;
  ReadContact contact;
  while (readContact(reader, lines, contact)) {
    ReadContact& kept = contacts.emplace_back(contact);
    for (std::size_t f = 0; f < ReadFields; ++f) kept.Values[f] = std::string(contact.Text[f]);
  }
  // The views of each copy lead into the copy's own storage, now that it stays where it is.
  for (ReadContact& kept : contacts) {
    for (std::size_t f = 0; f < ReadFields; ++f) kept.Text[f] = kept.Values[f];
  }
  return contacts;
}

// The fields of one record of the new layout, each value as the writers get it.
std::string written(Format format, const std::vector<std::string>& values) {
  RecordWriter writer = newRecordWriter(format, false);
  std::vector<ShownField> fields;
  for (std::size_t i = 0; i < NewRecordFieldNames.size(); ++i) fields.push_back({NewRecordFieldNames[i], values[i]});
  startRecords(writer, NewRecordFieldNames);
  showRecord(writer, ShownRecord{1, fields, false, "urn:uuid:x"});
  showRecord(writer, ShownRecord{2, fields, false, "urn:uuid:y"});
  return writer.Pending;
}

// Values that each format must escape or quote, or that a reader could take for its own syntax.
const std::vector<std::string> Awkward = {"Smith, Jr.",
                                          "\"Quoted\"",
                                          "a;b",
                                          "back\\slash",
                                          "Ende",
                                          "Stra\xC3\x9F"
                                          "e",
                                          "x",
                                          "line\r\nbreak",
                                          "tab\there",
                                          "{\"json\":1}",
                                          "BEGIN:VCARD",
                                          " lead",
                                          "trail ",
                                          "\xE2\x82\xAC",
                                          "comma,and\"quote\""};

TEST(ExchangeReaders, EachFormatReadsBackWhatItsWriterWrote) {
  for (Format format : {Format::Csv, Format::Json, Format::VCard}) {
    SCOPED_TRACE(static_cast<int>(format));
    std::vector<std::string> values = Awkward;
    if (format == Format::VCard) {
      // A card holds no trailing blank of a value, and carries a field of no contact property
      // only where it is not blank.
      values[13] = "trail";
    }
    std::vector<ReadContact> contacts = readAll(written(format, values), format);
    ASSERT_EQ(2u, contacts.size());
    for (const ReadContact& contact : contacts) {
      for (std::size_t f = 0; f < ReadFields; ++f) {
        EXPECT_EQ(values[f], contact.Text[f]) << NewRecordFieldNames[f];
      }
    }
    // The line where each contact begins: after the header for CSV.
    EXPECT_EQ(format == Format::Csv ? 2 : 1, contacts[0].Line);
  }
}

TEST(ExchangeReaders, AFoldCanSplitACharacterAndALongValueCostsNothingToPassOver) {
  std::string photo(3'000'000, 'A');
  std::string card = "BEGIN:VCARD\r\nVERSION:4.0\r\nN:M\xC3\r\n \xBCller;J;;;\r\nPHOTO:data:image/png;base64," + photo +
                     "\r\nEND:VCARD\r\n";
  std::vector<ReadContact> contacts = readAll(card, Format::VCard);
  ASSERT_EQ(1u, contacts.size());
  EXPECT_EQ("M\xC3\xBCller", contacts[0].Text[0]);
  ASSERT_EQ(1u, contacts[0].Dropped.size());
  EXPECT_EQ("PHOTO", contacts[0].Dropped[0].Name);
  EXPECT_FALSE(contacts[0].Dropped[0].Shown);
  EXPECT_TRUE(contacts[0].Dropped[0].Value.empty());
}

// A card takes nothing of the card before it: not its formatted name, which only a card without
// N takes, nor a TEL or ADR that it chose, nor the version that says how its escapes read.
TEST(ExchangeReaders, ACardTakesNothingOfTheCardBeforeIt) {
  const std::string cards =
      "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ada Quill\r\nTEL;PREF:555-0100\r\nADR:;Suite 4;1 Main St;Houma;La;70360;\r\n"
      "END:VCARD\r\n"
      "BEGIN:VCARD\r\nNOTE:a\\,b\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bo\r\nTEL:555-0199\r\nEND:VCARD\r\n";
  std::vector<ReadContact> contacts = readAll(cards, Format::VCard);
  ASSERT_EQ(3u, contacts.size());
  EXPECT_EQ("Ada", contacts[0].Text[fieldNamed("first_name")]);
  EXPECT_EQ("Quill", contacts[0].Text[fieldNamed("last_name")]);
  EXPECT_EQ("Suite 4, 1 Main St", contacts[0].Text[fieldNamed("street")]);
  EXPECT_EQ("555-0100", contacts[0].Text[fieldNamed("phone")]);
  for (const char* name : {"first_name", "last_name", "street", "town", "phone"}) {
    EXPECT_FALSE(contacts[1].Given[fieldNamed(name)]) << name;
  }
  EXPECT_EQ("a,b", contacts[1].Text[fieldNamed("notes")]);
  EXPECT_EQ("Bo", contacts[2].Text[fieldNamed("last_name")]);
  EXPECT_FALSE(contacts[2].Given[fieldNamed("first_name")]);
  EXPECT_EQ("555-0199", contacts[2].Text[fieldNamed("phone")]);
  EXPECT_TRUE(contacts[2].Dropped.empty());
}

// Every line break of a value is CR LF, as the records hold line ends: an escaped one, and a
// line feed or a carriage return alone that quoted-printable gives, wherever it is in the value.
TEST(ExchangeReaders, EachLineBreakOfACardsValueIsCrLf) {
  struct Row {
    const char* Title;
    const char* Version;
    std::string Note;  // the property as it stands
    std::string Notes;
  };
  const Row rows[] = {
      {"an escaped line break", "4.0", "NOTE:a\\nb", "a\r\nb"},
      {"a line feed alone in a short value", "2.1", "NOTE;ENCODING=QUOTED-PRINTABLE:a=0Ab", "a\r\nb"},
      {"a carriage return alone in a short value", "2.1", "NOTE;ENCODING=QUOTED-PRINTABLE:a=0Db", "a\r\nb"},
      {"a line feed alone past the first eight bytes", "2.1", "NOTE;ENCODING=QUOTED-PRINTABLE:abcdefghij=0Ab",
       "abcdefghij\r\nb"},
      {"CR LF from quoted-printable", "2.1", "NOTE;ENCODING=QUOTED-PRINTABLE:a=0D=0Ab", "a\r\nb"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Title);
    std::vector<ReadContact> contacts = readAll(
        "BEGIN:VCARD\r\nVERSION:" + std::string(row.Version) + "\r\nN:Doe;Jane\r\n" + row.Note + "\r\nEND:VCARD\r\n",
        Format::VCard);
    ASSERT_EQ(1u, contacts.size());
    EXPECT_EQ(row.Notes, contacts[0].Text[fieldNamed("notes")]);
  }
}

// A line of CSV or JSON Lines longer than the readers hold at once is read in parts of 65,536
// bytes; each row puts a part's end at a place where a reader must look past it, after a first
// value long enough to put it there. What is read must be what the same row gives where no part
// ends in it. (A card's line that long is cut there: its value is held no further.)
TEST(ExchangeReaders, APartsEndInsideALongLineChangesNoValue) {
  constexpr std::size_t Part = 65536;
  struct Row {
    const char* Title;
    Format Kind;
    std::string Before;  // what comes before the long first value
    std::string After;   // what follows it; the part ends after Split bytes of it
    std::size_t Split;
    std::string Second, Third;  // the second and third fields read
  };
  const std::string header = "last_name,first_name,middle_initial\r\n";
  // clang-format off
  const Row rows[] = {
      {"a part that ends on the comma before a quoted cell", Format::Csv, header, ",\"a, b\",c\r\n", 1, "a, b", "c"},
      {"a part that ends between CR and LF", Format::Csv, header, ",b,cc\r\n", 6, "b", "cc"},
      {"a part that ends inside a doubled quote", Format::Csv, header, ",\"x\"\"y\",c\r\n", 4, "x\"y", "c"},
      {"a part that ends right after the line", Format::Csv, header, ",b,c\r\n", 6, "b", "c"},
      {"a part that ends inside an escape", Format::Json, "",
       "\",\"first_name\":\"\\u00e9\",\"middle_initial\":\"J\"}\n", 18, "\xC3\xA9", "J"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Title);
    const std::string lead = row.Kind == Format::Json ? "{\"last_name\":\"" : "";
    ASSERT_LT(lead.size() + row.Split, Part);
    const std::string first(Part - lead.size() - row.Split, 'A');
    std::vector<ReadContact> contacts = readAll(row.Before + lead + first + row.After, row.Kind);
    ASSERT_EQ(1u, contacts.size());
    EXPECT_EQ(row.Second, contacts[0].Text[1]);
    EXPECT_EQ(row.Third, contacts[0].Text[2]);
    EXPECT_TRUE(contacts[0].Text[0].starts_with("AAAA"));
  }
}

// A JSON string longer than a value is held gives its first 4,096 bytes and its whole length,
// whether its text is the line's own bytes or is put together from its escapes.
TEST(ExchangeReaders, AJsonStringIsHeldAsFarAsAValueIs) {
  struct Row {
    const char* Title;
    std::string Notes;  // as it stands between the quotes
    std::int64_t Length;
  };
  const Row rows[] = {
      {"a string without escapes", std::string(5000, 'n'), 5000},
      {"a string with an escape", std::string(4999, 'n') + "\\/", 5000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Title);
    std::vector<ReadContact> contacts =
        readAll("{\"last_name\":\"Doe\",\"notes\":\"" + row.Notes + "\",\"zip\":\"12345\"}\n", Format::Json);
    ASSERT_EQ(1u, contacts.size());
    const std::size_t notes = fieldNamed("notes");
    EXPECT_EQ(std::string(4096, 'n'), contacts[0].Text[notes]);
    EXPECT_EQ(row.Length, contacts[0].Length[notes]);
    EXPECT_EQ("Doe", contacts[0].Text[fieldNamed("last_name")]);
    EXPECT_EQ("12345", contacts[0].Text[fieldNamed("zip")]);
    EXPECT_EQ(0, contacts[0].Length[fieldNamed("zip")]);
  }
}

// A value longer than is held gives its length, and one of base64 says so, for its own contact
// alone: the next one's short value in the same field is whole, of no length and no base64.
TEST(ExchangeReaders, AValueLongerThanHeldLeavesNoLengthToTheNextContact) {
  const std::string longNotes(5000, 'n');
  struct Row {
    const char* Title;
    Format Kind;
    std::string Input;
    std::int64_t Length;
    bool InBase64;
  };
  // A CSV cell is held, and so has a length, where it is put together: a doubled quote.
  const Row rows[] = {
      {"CSV", Format::Csv, "last_name,notes\nDoe,\"" + longNotes + "\"\"\"\nRoe,short\n", 5001, false},
      {"JSON Lines", Format::Json,
       "{\"last_name\":\"Doe\",\"notes\":\"" + longNotes + "\"}\n{\"last_name\":\"Roe\",\"notes\":\"short\"}\n", 5000,
       false},
      {"cards", Format::VCard,
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;;;;\r\nNOTE;ENCODING=b:" + longNotes +
           "\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nN:Roe;;;;\r\nNOTE:short\r\nEND:VCARD\r\n",
       5000, true},
  };
  const std::size_t notes = fieldNamed("notes");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Title);
    std::vector<ReadContact> contacts = readAll(row.Input, row.Kind);
    ASSERT_EQ(2u, contacts.size());
    EXPECT_EQ(row.Length, contacts[0].Length[notes]);
    EXPECT_EQ(row.InBase64, contacts[0].LengthInBase64[notes]);
    EXPECT_EQ("short", contacts[1].Text[notes]);
    EXPECT_EQ(0, contacts[1].Length[notes]);
    EXPECT_FALSE(contacts[1].LengthInBase64[notes]);
  }
}

// The searches that look at eight bytes at a time stop at the first byte they look for, wherever
// it stands in its word, and whatever follows it: the byte one above a searched one (0x0B after
// an LF, 0x0E after a CR, 0x3C after a semicolon) would be found too by a search that took any
// byte of the word but the first that it marks. A CSV row takes every comma of a word, each
// exactly: a '-' after one is no comma, and a quote after them still makes the row read in full.
TEST(ExchangeReaders, TheSearchesAWordAtATimeStopAtTheFirstByteAtEveryOffset) {
  const std::string_view ends[] = {"\n", "\r\n", "\r\r\n", "\r"};
  const char fillers[] = {'a', '\x0B', '\x0E', '\x80'};
  for (std::size_t before = 0; before < 19; ++before) {
    for (std::string_view end : ends) {
      for (char filler : fillers) {
        const std::string bytes = std::string(before, 'x') + std::string(end) + std::string(9, filler);
        SCOPED_TRACE(std::to_string(before) + " bytes, then " + std::to_string(end.size()) + " of the end");
        const LineEnd found = findLineEnd(bytes, true);
        EXPECT_EQ(before, found.At);
        EXPECT_EQ(end.size(), found.Length);
      }
    }
  }
  for (std::size_t size = 1; size < 21; ++size) {
    EXPECT_TRUE(isAscii(std::string(size, '\x7F'))) << size;
    for (std::size_t high = 0; high < size; ++high) {
      std::string text(size, 'a');
      text[high] = '\xC3';
      EXPECT_FALSE(isAscii(text)) << size << " bytes, the high one at " << high;
    }
  }
  for (std::size_t before = 0; before < 19; ++before) {
    SCOPED_TRACE(std::to_string(before) + " bytes before the escape");
    const std::string plain(before, 'p');
    std::vector<ReadContact> json =
        readAll("{\"last_name\":\"" + plain + "\\\"q\\u0041\",\"zip\":\"1\"}\n", Format::Json);
    ASSERT_EQ(1u, json.size());
    EXPECT_EQ(plain + "\"qA", json[0].Text[fieldNamed("last_name")]);
    std::vector<ReadContact> cards = readAll(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + plain + "\\,<;" + plain + "\\;<;;;\r\nEND:VCARD\r\n", Format::VCard);
    ASSERT_EQ(1u, cards.size());
    EXPECT_EQ(plain + ",<", cards[0].Text[fieldNamed("last_name")]);
    EXPECT_EQ(plain + ";<", cards[0].Text[fieldNamed("first_name")]);
    std::vector<ReadContact> rows =
        readAll("last_name,first_name,zip\n" + plain + ",-,--\n" + plain + ",-,\"q,\"\n", Format::Csv);
    ASSERT_EQ(2u, rows.size());
    for (const char* zip : {"--", "q,"}) {
      const ReadContact& row = rows[zip[0] == 'q' ? 1 : 0];
      EXPECT_EQ(plain, row.Text[fieldNamed("last_name")]);
      EXPECT_EQ("-", row.Text[fieldNamed("first_name")]);
      EXPECT_EQ(zip, row.Text[fieldNamed("zip")]);
    }
  }
}

TEST(ExchangeReadersDeathTest, ANameFoldedOnWithoutEndIsRefused) {
  std::string card = "BEGIN:VCARD\r\nVERSION:4.0\r\nX-A";
  for (int i = 0; i < 70000; ++i) card += "\r\n b";
  card += ":x\r\nEND:VCARD\r\n";
  EXPECT_EXIT(readAll(card, Format::VCard), testing::ExitedWithCode(2), "a property of the card, NAME:VALUE");
}

// A key is first looked for as the one at its place in the line before; a key that only begins
// as that one, an escaped one, a key twice, and keys in another order are each read as they are.
TEST(ExchangeReadersDeathTest, AJsonKeyIsReadAsItIsWhateverTheLineBeforeHad) {
  std::vector<ReadContact> contacts = readAll(
      "{\"last_name\":\"A\",\"zip\":\"1\"}\n{\"zip\":\"2\",\"last_name\":\"B\"}\n"
      "{\"zip\":\"3\",\"last_n\\u0061me\":\"C\"}\n{\"zip\":\"4\"}\n",
      Format::Json);
  ASSERT_EQ(4u, contacts.size());
  const std::size_t last = fieldNamed("last_name"), zip = fieldNamed("zip");
  const char* const names[] = {"A", "B", "C", ""};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(names[i], contacts[i].Text[last]) << i;
    EXPECT_EQ(std::to_string(i + 1), contacts[i].Text[zip]) << i;
  }
  const std::string before = "{\"last_name\":\"A\",\"zip\":\"1\"}\n";
  EXPECT_EXIT(readAll(before + "{\"last_name\":\"A\",\"zipx\":\"1\"}\n", Format::Json), testing::ExitedWithCode(2),
              "input:2: unknown key 'zipx'");
  // A key that differs from the one at its place before in any one byte, or goes on past it, is
  // unknown: the names of every length are matched whole, their closing quote too.
  for (std::string_view name : {"zip", "street", "last_name", "middle_initial"}) {
    for (std::size_t at = 0; at <= name.size(); ++at) {
      std::string key(name);
      if (at < key.size()) {
        key[at] = key[at] == 'x' ? 'y' : 'x';
      } else {
        key += 'x';
      }
      const std::string first = "{\"" + std::string(name) + "\":\"A\"}\n";
      EXPECT_EXIT(readAll(first + "{\"" + key + "\":\"B\"}\n", Format::Json), testing::ExitedWithCode(2),
                  "input:2: unknown key '" + key + "'");
    }
  }
  EXPECT_EXIT(readAll("{\"zip\":\"1\",\"last_name\":\"A\"}\n{\"last_name\":\"A\",\"last_name\":\"B\"}\n", Format::Json),
              testing::ExitedWithCode(2), "input:2: key 'last_name' twice");
}

struct EncodingCase {
  const char* Encoding;
  std::string Text;
  std::size_t Width;
  std::string Bytes;  // the field
  bool Cut;
  std::int64_t Replaced;
  std::size_t KeptText;
};

// An ASCII value that fits is copied and padded a word or a half at a time, in pieces that
// overlap: every length of value and of padding fills its field exactly, and not a byte beyond.
TEST(TextEncoder, AnAsciiValueFillsItsFieldAtEveryLengthAndNoByteBeyond) {
  std::optional<TextEncoder> encoder = newTextEncoder("CP437");
  ASSERT_TRUE(encoder);
  for (std::size_t size = 0; size < 20; ++size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i);
    for (std::size_t width = size; width < size + 20; ++width) {
      std::string field(width + 8, '#');
      const EncodedField encoded = encodeField(*encoder, text, field.data(), width);
      EXPECT_FALSE(encoded.Cut);
      EXPECT_EQ(text + std::string(width - size, ' ') + std::string(8, '#'), field)
          << size << " bytes in a field of " << width;
    }
  }
  closeTextEncoder(*encoder);
}

TEST(TextEncoder, ValuesAreCutAtACharactersEndAndWhatTheEncodingLacksIsAQuestionMark) {
  const EncodingCase cases[] = {
      {"CP437", "Z\xC3\xBCrich", 8, "Z\x81rich  ", false, 0, 7},
      {"CP437", "\xC3\x9F", 1, "\xE1", false, 0, 2},
      {"CP437", "G1V 2M2", 5, "G1V 2", true, 0, 5},
      {"CP437",
       "a\xE2\x86\x92"
       "b",
       4, "a?b ", false, 1, 5},
      {"CP437",
       "a\xFF"
       "b",
       3, "a?b", false, 1, 3},
      {"CP437", std::string("\0\x01\x7F", 3), 3, std::string("\0\x01\x7F", 3), false, 0, 3},
      {"UTF-8", "a\xC3\xA9", 2, "a ", true, 0, 1},
      {"UTF-8", "\xC3\xA9\xC3\xA9", 4, "\xC3\xA9\xC3\xA9", false, 0, 4},
      {"ISO-8859-1",
       "\xE2\x82\xAC"
       "5",
       2, "?5", false, 1, 4},
      {"SHIFT_JIS", "\xE3\x81\x82\xE3\x81\x82", 3, "\x82\xA0 ", true, 0, 3},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(std::string(c.Encoding) + " '" + c.Text + "'");
    std::optional<TextEncoder> encoder = newTextEncoder(c.Encoding);
    ASSERT_TRUE(encoder);
    std::string field(c.Width, 'X');
    EncodedField encoded = encodeField(*encoder, c.Text, field.data(), c.Width);
    EXPECT_EQ(c.Bytes, field);
    EXPECT_EQ(c.Cut, encoded.Cut);
    EXPECT_EQ(c.Replaced, encoded.Replaced);
    EXPECT_EQ(c.KeptText, encoded.KeptText);
    closeTextEncoder(*encoder);
  }
  EXPECT_FALSE(newTextEncoder("NO-SUCH-ENCODING"));
}

// Every name that iconv lists, aliases among them.
std::vector<std::string> iconvEncodings() {
  std::vector<std::string> names;
  FILE* listed = popen("iconv -l", "r");
  if (listed == nullptr) return names;
  std::string name;
  for (int c; (c = std::fgetc(listed)) != EOF;) {
    if (c == ',' || c == ' ' || c == '\n' || c == '/') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += static_cast<char>(c);
    }
  }
  pclose(listed);
  return names;
}

// In every encoding that iconv offers, the field of a value reads as a text that gives the same
// field again, so that a round trip of the records holds; and a value that the encoding holds
// reads as itself, whole where it fits, else its first characters. A stateful encoding shifts
// once for a run of characters and is back in its initial state at the value's end.
TEST(TextEncoder, EveryEncodingGivesBackTheTextOfItsField) {
  const std::vector<std::string> encodings = iconvEncodings();
  if (encodings.empty()) GTEST_SKIP() << "iconv -l lists no encodings";
  const std::string texts[] = {
      "Tremblay",
      "Qu\xC3\xA9"
      "bec",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",                                             // three kanji
      "\xE5\xB1\xB1\xE7\x94\xB0 Taro \xE5\xA4\xAA\xE9\x83\x8E \xE6\x9D\xB1\xE4\xBA\xAC",  // kanji among ASCII
      "\xED\x95\x9C\xEA\xB8\x80 \xEC\x84\x9C\xEC\x9A\xB8",                                // Hangul
      "Z\xC3\xBCrich \xCE\xA9mega \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
      "caf\xC3\xA9 ",  // a blank at the end, which is padding
  };
  auto trimmed = [](std::string text) { return text.erase(text.find_last_not_of(' ') + 1); };
  int held = 0;
  for (const std::string& encoding : encodings) {
    std::optional<TextEncoder> encoder = newTextEncoder(encoding);
    std::optional<TextDecoder> decoder = newTextDecoder(encoding);
    if (!encoder || !decoder) continue;
    for (const std::string& text : texts) {
      for (std::size_t width : {4, 12, 40}) {
        std::string field(width, 'X'), again(width, 'X');
        EncodedField encoded = encodeField(*encoder, text, field.data(), width);
        std::string back;
        decodeText(*decoder, withoutPaddingIn(*decoder, field), Controls::Keep, back);
        encodeField(*encoder, back, again.data(), width);
        if (again != field) {
          ADD_FAILURE() << encoding << " '" << text << "' in " << width << " bytes reads as '" << back
                        << "', which is other bytes";
          break;
        }
        // A value cut before a blank may read without it, as the padding it then is.
        if (encoded.Replaced == 0 && trimmed(back) != trimmed(text.substr(0, encoded.KeptText))) {
          ADD_FAILURE() << encoding << " '" << text << "' in " << width << " bytes: '" << back << "'";
          break;
        }
        if (encoded.Replaced == 0) ++held;
      }
    }
    closeTextEncoder(*encoder);
    closeTextDecoder(*decoder);
  }
  EXPECT_GT(held, 0);
}

// Each value shifts once into a run of double-byte characters and back, wherever it is cut.
TEST(TextEncoder, StatefulEncodingsShiftOnceForARunAndEndInTheInitialState) {
  const EncodingCase cases[] = {
      // "日本" with its shifts: ESC $ B, two characters, ESC ( B.
      {"ISO-2022-JP", "\xE6\x97\xA5\xE6\x9C\xAC", 12, "\x1B$BF|K\\\x1B(B  ", false, 0, 6},
      // One character fits with its shifts, the second would not.
      {"ISO-2022-JP", "\xE6\x97\xA5\xE6\x9C\xAC", 9, "\x1B$BF|\x1B(B ", true, 0, 3},
      {"ISO-2022-JP",
       "a\xE6\x97\xA5"
       "b",
       10, "a\x1B$BF|\x1B(Bb", false, 0, 5},
      // Nothing after the ASCII fits but shifts: the cut keeps the ASCII alone.
      {"ISO-2022-JP", "ab\xE6\x97\xA5", 6, "ab    ", true, 0, 2},
      {"UTF-7",
       "Qu\xC3\xA9"
       "bec",
       10, "Qu+AOk-bec", false, 0, 7},
      {"UTF-7", "\xC3\xA9\xC3\xA9\xC3\xA9", 10, "+AOkA6QDp-", false, 0, 6},
      {"UTF-7", "\xC3\xA9\xC3\xA9\xC3\xA9", 9, "+AOkA6Q- ", true, 0, 4},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(std::string(c.Encoding) + " '" + c.Text + "' in " + std::to_string(c.Width));
    std::optional<TextEncoder> encoder = newTextEncoder(c.Encoding);
    ASSERT_TRUE(encoder);
    std::string field(c.Width, 'X');
    EncodedField encoded = encodeField(*encoder, c.Text, field.data(), c.Width);
    EXPECT_EQ(c.Bytes, field);
    EXPECT_EQ(c.Cut, encoded.Cut);
    EXPECT_EQ(c.Replaced, encoded.Replaced);
    EXPECT_EQ(c.KeptText, encoded.KeptText);
    closeTextEncoder(*encoder);
  }
}

// A value that does not fit, of characters that a stateful encoding lacks, is converted as many
// times as the square of its field's width at most: the characters it lacks are found once, and
// the cut is searched by halves, not prefix after prefix. The bytes are those of the rule above:
// the most characters that fit, each a '?'.
TEST(TextEncoder, AStatefulEncodingsCutCostsTheSquareOfTheWidthAtMost) {
  std::optional<TextEncoder> encoder = newTextEncoder("ISO-2022-JP");
  ASSERT_TRUE(encoder);
  for (std::size_t width : {12u, 24u, 46u}) {
    SCOPED_TRACE("in " + std::to_string(width));
    std::string text;
    for (std::size_t i = 0; i < 2 * width; ++i) text += "\xC3\xA9";  // e acute, which it lacks
    std::string field(width, 'X');
    encoder->CharactersConverted = 0;
    EncodedField encoded = encodeField(*encoder, text, field.data(), width);
    EXPECT_LE(encoder->CharactersConverted, static_cast<std::int64_t>(2 * width * width));
    EXPECT_TRUE(encoded.Cut);
    EXPECT_EQ(encoded.Replaced, static_cast<std::int64_t>(width));
    EXPECT_EQ(encoded.KeptText, 2 * width);
    EXPECT_EQ(field, std::string(width, '?'));
  }
  closeTextEncoder(*encoder);
}

// Every byte of code page 437 is a character, and comes back from its text as itself.
TEST(TextEncoder, CodePage437GoesBothWaysForEveryByte) {
  std::optional<TextDecoder> decoder = newTextDecoder("CP437");
  std::optional<TextEncoder> encoder = newTextEncoder("CP437");
  ASSERT_TRUE(decoder && encoder);
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  std::string text;
  decodeText(*decoder, bytes, Controls::Keep, text);
  std::string field(256, 'X');
  EncodedField encoded = encodeField(*encoder, text, field.data(), field.size());
  EXPECT_EQ(bytes, field);
  EXPECT_EQ(0, encoded.Replaced);
  EXPECT_FALSE(encoded.Cut);
  closeTextDecoder(*decoder);
  closeTextEncoder(*encoder);
}

}  // namespace
