// vCard 4.0, 3.0 and 2.1 (RFC 6350, RFC 2426) as address books write it: a card at a time, its
// folded lines put together into properties, and each property taken into its field or told as
// not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input_lines.h"
#include "read_contact.h"
#include "text_decoder.h"

// The properties that the reader tells apart.
enum class Property { Begin, End, Version, N, FormattedName, Address, Phone, Note, Uid, OwnField, Silent, Other };

// A content line of a card as it stands: its name, without its group, and parameters in
// capitals, and its value as yet undecoded.
struct ContentLine {
  // The name of a property of a kind that its name does not tell alone (Other, Silent, OwnField);
  // empty for the others, whose Kind names them.
  std::string Name;
  Property Kind = Property::Other;
  // The first ParameterCount are the line's; the others keep their storage for the next line.
  std::vector<std::pair<std::string, std::string>> Parameters;
  std::size_t ParameterCount = 0;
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

// What a card has read so far of the properties that are chosen among several.
struct Chosen {
  int Preference = 1000;  // none yet
  // A view of the input's bytes where the value is them as they stand, else of Held.
  std::string_view Value;
  std::string Held;
  std::int64_t Line = 0;
  std::string Unsaid;  // of a tel: URI, its parameters that the number does not say
};

// What a card has read so far that is taken at its END.
struct CardState {
  bool Version21 = false;
  bool HasName = false;
  bool NameOfN = false;  // its N has a family or a given name
  // Its first FN that is not blank: a view of the input's bytes, or of FormattedNameHeld.
  std::string_view FormattedName;
  std::string FormattedNameHeld;
  // The FNs after the first, told where the first names the card: as many as are told one by
  // one, the others counted.
  std::vector<std::string> OtherFormattedNames;
  std::size_t OtherFormattedNameCount = 0;
  std::int64_t UntoldFormattedNames = 0;
  Chosen Phone;
  Chosen Address;
};

// The decoder of a character set that a card names, and when a value used it last.
struct CharsetDecoder {
  std::string Name;  // in capitals
  TextDecoder Decoder;
  std::uint64_t LastUse = 0;
};

// A card names few character sets, but a name may be written in countless ways that iconv takes
// ("cp1252", "CP1252//X1"): only the decoders of this many, used last, are kept.
inline constexpr std::size_t CharsetDecodersKept = 8;

// The storage of a reader of cards lasts from card to card, so that a card costs no allocation.
struct VCardReader {
  std::vector<CharsetDecoder> Charsets;  // the decoders of the character sets that cards of 2.1 name
  std::uint64_t CharsetUses = 0;
  ContentLine Content, Next;  // the property being read, and the line after it
  std::string Decoded;        // a value with its quoted-printable or character set undone
  // The components of a structured value: views of the value where they are as they stand, else
  // of Parts, where their escapes are undone.
  std::vector<std::string_view> PartViews;
  std::deque<std::string> Parts;
  std::string Head;       // a line cut by a fold before its colon
  CardState Card;         // of the card being read
  std::string Unescaped;  // a value with its escapes undone, to be chosen or split
  std::string Dialled;    // the number of a tel: URI
  std::string Undialled;  // its parameters that the number does not say
  // Of an input of cards joined as files: the line of a BEGIN:VCARD that came after an END on
  // its line, which the next card begins with; and whether a join and a byte-order mark between
  // cards were told, once an input each.
  std::int64_t JoinedBegin = 0;
  bool JoinTold = false;
  bool MarkTold = false;
};

// The next card as a contact; false at the end of the input.
bool readVCard(VCardReader& reader, InputLines& input, ReadContact& contact);
// What a card holds, as a line tells a card that gives no field: "UID, EMAIL and 3 properties of
// other names", VERSION left out; "no property" for none.
std::string propertyNamesText(const ReadContact& contact);
// Gives back the decoders, at the end of the input.
void closeVCardReader(VCardReader& reader);

// The reader's pieces for a card written in part (card_update.h). The name and parameters of a
// line that begins a property, its value a view of the line; false for a line that begins none.
bool startContentLine(std::string_view line, ContentLine& content);
// The value's bytes as UTF-8 text: quoted-printable or base64 undone, and a character set read.
std::string_view valueText(VCardReader& reader, const InputLines& input, const ContentLine& content);
// The components of a structured value, their escapes undone, into the first parts; at least the
// number asked for, the missing ones empty. How many there are.
std::size_t splitComponents(std::string_view text, bool version21, std::vector<std::string>& parts, std::size_t least);
