// The three ways contacts come back: CSV (RFC 4180) and JSON Lines with the field names that the
// writers give, and vCard 4.0, 3.0 and 2.1 (RFC 6350, RFC 2426) as address books write it. Each
// reader gives one contact at a time, its values as UTF-8 text, and what of it has no field.
// Input that is not its format ends the program with status 2, naming the input, the line and
// what was expected.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "exchange_options.h"
#include "input_file.h"
#include "record_layout.h"
#include "text_decoder.h"

// The bytes of one input, read in large pieces and given out a line at a time.
struct InputLines {
  InputFile File;
  std::string Buffer;
  std::size_t Start = 0, End = 0;
  bool Ended = false;     // the file has given its last byte
  std::int64_t Line = 0;  // of the line given last
  // Where not 0, a longer line is given as its first LineLimit bytes, and GoesOn is set until
  // the rest is passed over: skipRestOfLine, or the next nextLine.
  std::size_t LineLimit = 0;
  bool GoesOn = false;
};
InputLines linesOf(InputFile file);
// The next line with its line feed (the last one may have none); false at the end.
bool nextLine(InputLines& input, std::string_view& line);
// Of a line given in part, the rest that was not yet taken (a view at the end of the part given
// last) and the next part after it; false at the line's end, with the rest then empty.
bool moreOfLine(InputLines& input, std::string_view& rest);
// Passes over the rest of a line given in part, read in pieces and not held: how many bytes it
// had, without its line end, and whether its last one is '='.
std::int64_t skipRestOfLine(InputLines& input, bool& endsWithEquals);
// The format that the first bytes tell: "BEGIN:VCARD" is vCard, "{" JSON Lines, anything else
// CSV. A UTF-8 byte-order mark is passed over, as are blank lines before the first bytes.
Format toldFormat(InputLines& input);

// The fields that a contact may carry: those of the new layout, which hold the old ones.
inline constexpr std::size_t ReadFields = NewRecordFieldNames.size();

// Something of a contact that has no field: a vCard property (Name "EMAIL"), a part of one
// ("ADR country"), or a column or key; its value where it is short enough to show.
struct NotKept {
  std::string Name;
  std::string Value;
  bool Shown = true;
};

struct ReadContact {
  std::int64_t Line = 0;  // where it begins
  // The text of each field: in the input's own bytes where they are the text as they stand (most
  // CSV cells), else in Values. It lives until the next contact is read.
  std::array<std::string_view, ReadFields> Text;
  std::array<std::string, ReadFields> Values;
  std::array<bool, ReadFields> Given{};  // a value came for the field, blank or not
  // Of a value longer than a reader holds, its whole length in the input, in bytes; its Text is
  // then its first part, more than the field can take. 0 where the Text is the whole value.
  std::array<std::int64_t, ReadFields> Length{};
  std::vector<NotKept> Dropped;
  std::string Uid;  // a card's UID, which the record does not hold
};

// vCard: the properties that a reader tells apart.
enum class Property { Begin, End, Version, N, FormattedName, Address, Phone, Note, Uid, OwnField, Silent, Other };

// A content line of a card as it stands: its name, without its group, and parameters in
// capitals, and its value as yet undecoded.
struct ContentLine {
  std::string Name;
  Property Kind = Property::Other;
  std::vector<std::pair<std::string, std::string>> Parameters;
  // The value as it stands: a view of its line, where nothing follows onto that line, else of
  // Value, where its folded lines are put together.
  std::string_view Whole;
  std::string Value;
  std::size_t ValueBytes = 0;  // of the whole value, held or not
  bool Held = true;            // the value is held, whole or its first part
  bool Cut = false;            // only the first part is held: the rest is counted, not held
  bool SoftBreak = false;      // of a value cut, its line read last ends in '='
  bool LongLine = false;       // its first line was given in part: Whole is a view of Value
  bool QuotedPrintable = false;
  std::int64_t Line = 0;
};

struct ContactReader {
  Format Input = Format::Csv;
  // CSV: the field of each column, from the header.
  std::vector<std::size_t> Columns;
  std::vector<std::string> Cells;  // a cell's text where it is not the line's bytes
  std::vector<std::string_view> CellText;
  std::vector<std::int64_t> CellLength;  // the whole length of a cell held in its storage
  std::string Key;                       // JSON: the key read last
  // vCard: the decoders of the character sets that cards of 2.1 name.
  std::map<std::string, TextDecoder> Charsets;
  ContentLine Content, Next;       // the property being read, and the line after it
  std::string Decoded;             // a value with its quoted-printable or character set undone
  std::vector<std::string> Parts;  // the components of a structured value
  std::string Head;                // a line cut by a fold before its colon
};

// Reads what comes before the first contact: the CSV header.
ContactReader newContactReader(Format input, InputLines& lines);
// The next contact; false at the end of the input.
bool readContact(ContactReader& reader, InputLines& lines, ReadContact& contact);
// Gives back what the reader holds of the system's, at the end of its input.
void closeContactReader(ContactReader& reader);

// The field of a column or key of that name, or ReadFields for none.
std::size_t fieldNamed(std::string_view name);
