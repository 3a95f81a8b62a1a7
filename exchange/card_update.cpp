#include "card_update.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "contact_fields.h"
#include "contact_uid.h"
#include "input_lines.h"
#include "record_layout.h"
#include "record_readers.h"
#include "text_helpers.h"

namespace {

constexpr std::size_t QuotedPrintableOctets = 74;  // and the '=' of a soft break
constexpr char HexDigits[] = "0123456789ABCDEF";

// A property of the card that the reader took into a field: where its lines are, what it is,
// and its head and value with their folds undone as the reader undoes them.
struct CardProperty {
  std::size_t Begin = 0, End = 0;  // of its bytes, its line ends and any blank lines after it included
  std::int64_t Line = 0;           // where it begins, as the reader counts the lines
  Property Kind = Property::Other;
  std::size_t Field = ReadFields;  // of an X-MARMOT-* property
  bool Taken = false;              // the reader took it
  bool Another = false;            // the card has another property of its name, which the reader passed over
  std::string Head;                // its group, name and parameters as they stand
  std::string Value;
  bool Held = false;  // the value is held: of N and ADR, to keep their other components
  bool QuotedPrintable = false;
  bool EndsWithEquals = false;  // its value so far ends in '=': a soft break, where it is quoted-printable
  bool Version21 = false;       // the VERSION before it was 2.1, as the reader takes it
  std::string_view Ending;      // the line end of its last line, which it is written anew in
};

// The four line ends that the reader knows, and how many of the card's lines end in each.
constexpr std::array<std::string_view, 4> LineEnds = {"\r\n", "\n", "\r\r\n", "\r"};
struct EndCount {
  std::array<std::int64_t, LineEnds.size()> Lines{};
  std::array<std::size_t, LineEnds.size()> Met{};  // the order in which each was first met
  std::size_t Kinds = 0;
};

void countEnd(EndCount& count, std::string_view ending) {
  const auto kind = static_cast<std::size_t>(std::find(LineEnds.begin(), LineEnds.end(), ending) - LineEnds.begin());
  if (kind == LineEnds.size()) return;  // the last line, without an end
  if (count.Lines[kind]++ == 0) count.Met[kind] = count.Kinds++;
}

// The card's lines, one at a time, ended and counted as the reader ends and counts them, and the
// ends of those from its BEGIN on.
struct CardLines {
  std::string_view Bytes;
  std::size_t At = 0;
  std::int64_t Number = 0;
  EndCount Ends;
};

struct CardLine {
  std::size_t Begin = 0, End = 0;
  std::int64_t Number = 0;
  std::string_view Text;    // without its line end
  std::string_view Ending;  // its line end; none for a last line without one
};

bool nextCardLine(CardLines& lines, CardLine& line) {
  if (lines.At >= lines.Bytes.size()) return false;
  // The card is all there: a CR at its end is a line end.
  const LineEnd end = findLineEnd(lines.Bytes.substr(lines.At), true);
  line.Begin = lines.At;
  line.End = lines.At + end.At + end.Length;
  line.Number = ++lines.Number;
  line.Text = lines.Bytes.substr(line.Begin, end.At);
  line.Ending = lines.Bytes.substr(line.Begin + end.At, end.Length);
  countEnd(lines.Ends, line.Ending);
  lines.At = line.End;
  return true;
}

// The line end that a property added to the card is written in: the one that most of its lines
// end in, as a user who edits one card in one form expects, rather than that of END:VCARD, which
// may have none or be the odd one out where the card was joined or edited; of two as common, the
// one met first; CR LF, the form's own, where none was met.
std::string_view mostCommonEnd(const EndCount& count) {
  std::size_t best = 0;
  for (std::size_t kind = 1; kind < LineEnds.size(); ++kind) {
    if (count.Lines[kind] > count.Lines[best] ||
        (count.Lines[kind] == count.Lines[best] && count.Lines[kind] > 0 && count.Met[kind] < count.Met[best])) {
      best = kind;
    }
  }
  return LineEnds[best];
}

// Of the card's bytes: the properties that the reader took into fields, in their order, and
// where its BEGIN and END lines are. Only those are held, so that a card of countless
// properties costs no memory for them.
struct CardLayout {
  std::vector<CardProperty> Properties;
  std::size_t Begin = 0;                         // where the BEGIN:VCARD line begins
  std::size_t EndLine = std::string_view::npos;  // where the END:VCARD line begins
  std::string_view Ending;                       // the line end of a property added
  CardProperty Current;                          // the property being read
  bool Version21 = false;                        // the VERSION read last was 2.1
  // How many properties of each kind, and of each field's X-MARMOT-*, the card has.
  std::array<std::int64_t, static_cast<std::size_t>(Property::Other) + 1> OfKind{};
  std::array<std::int64_t, ReadFields> OfField{};
};

bool isFolded(std::string_view text) { return text.starts_with(' ') || text.starts_with('\t'); }

void holdValue(CardProperty& property, std::string_view more) {
  if (property.Held) property.Value.append(more);
  if (!more.empty()) property.EndsWithEquals = more.ends_with('=');
}

// The field of "X-MARMOT-<NAME>", as the reader finds it; ReadFields for none.
std::size_t ownFieldOf(std::string_view name) {
  for (std::size_t field = 0; field < ReadFields; ++field) {
    if (equalIgnoringAsciiCase(NewRecordFieldNames[field], name.substr(9))) return field;
  }
  return ReadFields;
}

void finishProperty(CardLayout& layout, std::size_t end, VCardReader& reader, const InputLines& input) {
  layout.Current.End = end;
  if (layout.Current.Kind == Property::Version) {
    // Taken as the reader takes it, its encoding undone.
    const std::string line = layout.Current.Head + ':' + layout.Current.Value;
    ContentLine content;
    startContentLine(line, content);
    layout.Version21 = valueText(reader, input, content) == "2.1";
  }
  if (layout.Current.Taken) layout.Properties.push_back(std::move(layout.Current));
  layout.Current = {};
}

// A property that begins at the line: taken where the reader takes it, the first N, FN and NOTE,
// the TEL and ADR that it chose, the first X-MARMOT-* of each field.
void beginProperty(CardLayout& layout, const ContentLine& content, std::string_view head, const CardLine& line,
                   VCardReader& reader, const InputLines& input) {
  const CardState& read = reader.Card;
  finishProperty(layout, line.Begin, reader, input);
  CardProperty& property = layout.Current;
  property.Begin = line.Begin;
  property.Line = line.Number;
  property.Ending = line.Ending;
  property.Kind = content.Kind;
  std::int64_t& seen = layout.OfKind[static_cast<std::size_t>(content.Kind)];
  switch (content.Kind) {
    case Property::N:
    case Property::FormattedName:
    case Property::Note:
      property.Taken = seen == 0;
      break;
    case Property::Phone:
      property.Taken = read.Phone.Preference != 1000 && read.Phone.Line == line.Number;
      break;
    case Property::Address:
      property.Taken = read.Address.Preference != 1000 && read.Address.Line == line.Number;
      break;
    case Property::OwnField:
      property.Field = ownFieldOf(content.Name);
      if (property.Field < ReadFields) property.Taken = layout.OfField[property.Field]++ == 0;
      break;
    default:
      break;
  }
  ++seen;
  const bool version = content.Kind == Property::Version;
  if (property.Taken || version) property.Head.assign(head);
  property.QuotedPrintable = content.QuotedPrintable;
  property.Version21 = layout.Version21;
  property.Held = version || (property.Taken && (content.Kind == Property::N || content.Kind == Property::Address));
  holdValue(property, content.Whole);
}

// The head of a property that stands in the text before its value.
std::string_view headOf(std::string_view text, const ContentLine& content) {
  return text.substr(0, static_cast<std::size_t>(content.Whole.data() - text.data()) - 1);
}

// Whether another property than the one taken has its name, which the reader would take in its
// place were it removed.
void markOthers(CardLayout& layout) {
  for (CardProperty& property : layout.Properties) {
    const std::int64_t count = property.Kind == Property::OwnField
                                   ? layout.OfField[property.Field]
                                   : layout.OfKind[static_cast<std::size_t>(property.Kind)];
    property.Another = count > 1;
  }
}

// The card's lines put together into properties, line by line as the reader's unfolding puts
// them: a folded line (a line end of any of the four, then a blank or a tab), or the line after a
// quoted-printable soft break, goes on with the value; a line that begins a property begins one;
// a head that a fold cut begins one where its folded lines bring the colon; any other line goes
// on with the value after a line break. The card has been read whole, so its BEGIN and its END
// are there.
CardLayout layoutOf(std::string_view bytes, std::size_t start, VCardReader& reader, const InputLines& input) {
  CardLayout layout;
  CardLines lines{bytes, start, 0, {}};
  CardLine line;
  ContentLine content;
  while (nextCardLine(lines, line) && isBlankLine(line.Text)) continue;
  layout.Begin = line.Begin;
  // The card's line ends are counted from its BEGIN on.
  lines.Ends = {};
  countEnd(lines.Ends, line.Ending);
  startContentLine(line.Text, content);
  beginProperty(layout, content, headOf(line.Text, content), line, reader, input);
  std::string head;
  while (nextCardLine(lines, line)) {
    CardProperty& current = layout.Current;
    const std::string_view text = line.Text;
    if (current.QuotedPrintable && current.EndsWithEquals) {
      if (current.Held) current.Value.pop_back();
      current.EndsWithEquals = false;
      holdValue(current, text);
      current.Ending = line.Ending;
      continue;
    }
    if (isFolded(text)) {
      holdValue(current, text.substr(1));
      current.Ending = line.Ending;
      continue;
    }
    if (startContentLine(text, content)) {
      if (content.Kind == Property::End) {
        finishProperty(layout, line.Begin, reader, input);
        layout.EndLine = line.Begin;
        break;
      }
      beginProperty(layout, content, headOf(text, content), line, reader, input);
      continue;
    }
    if (isBlankLine(text)) continue;
    if (text.find(':') == std::string_view::npos) {
      // A head cut by a fold: the folded lines after it, until one brings the colon.
      head.assign(text);
      CardLines ahead = lines;
      CardLine fold;
      std::string_view ending = line.Ending;  // of the last line taken
      bool begun = false;
      while (!begun && nextCardLine(ahead, fold) && isFolded(fold.Text)) {
        head.append(fold.Text.substr(1));
        lines = ahead;
        ending = fold.Ending;
        begun = startContentLine(head, content);
      }
      if (begun && content.Kind == Property::End) {
        finishProperty(layout, line.Begin, reader, input);
        layout.EndLine = line.Begin;
        break;
      }
      if (begun) {
        beginProperty(layout, content, headOf(head, content), line, reader, input);
        layout.Current.Ending = ending;
        continue;
      }
      holdValue(current, layout.Version21 && !current.QuotedPrintable ? "\r\n" : "\\n");
      holdValue(current, head);
      current.Ending = ending;
      continue;
    }
    holdValue(current, layout.Version21 && !current.QuotedPrintable ? "\r\n" : "\\n");
    holdValue(current, text);
    current.Ending = line.Ending;
  }
  layout.Ending = mostCommonEnd(lines.Ends);
  markOthers(layout);
  return layout;
}

// A head's parameters one by one, as written: split at the semicolons that no quotes hold.
std::vector<std::string_view> headParts(std::string_view head) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i <= head.size(); ++i) {
    if (i < head.size() && head[i] == '"') quoted = !quoted;
    if (i == head.size() || (head[i] == ';' && !quoted)) {
      parts.push_back(head.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The head of a property written anew: its group, name and parameters as they stand, but for
// those that said how its old value was written (its character set, its encoding, a TEL's URI).
std::string rewrittenHead(const CardProperty& property) {
  std::string probe = property.Head + ':';
  ContentLine content;
  startContentLine(probe, content);
  std::vector<std::string_view> parts = headParts(property.Head);
  std::string head(parts[0]);
  for (std::size_t i = 1; i < parts.size() && i - 1 < content.ParameterCount; ++i) {
    const std::string& name = content.Parameters[i - 1].first;
    if (name == "CHARSET" || name == "ENCODING") continue;
    if (name == "VALUE" && property.Kind == Property::Phone) continue;
    head += ';';
    head += parts[i];
  }
  return head;
}

// The text with each run of bytes that are no UTF-8 as U+FFFD: a value of the card read again
// may hold any bytes, and the writer folds its lines between characters.
std::string asUtf8(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    std::uint32_t codePoint = 0;
    const std::size_t length = utf8CharacterAt(value.substr(i), codePoint);
    if (length > 0) {
      text.append(value.substr(i, length));
      i += length;
      continue;
    }
    text += "\xEF\xBF\xBD";
    while (i < value.size() && utf8CharacterAt(value.substr(i), codePoint) == 0) ++i;
  }
  return text;
}

// Text in the card's version: as marmot-show writes 4.0, which 3.0 escapes the same; in 2.1,
// whose reader undoes only an escaped semicolon, with a line break as it stands, which the
// property then writes quoted-printable.
std::string cardText(bool version21, std::string_view value) {
  const std::string text = asUtf8(value);
  std::string escaped(text.size() * 3, '\0');
  escaped.resize(static_cast<std::size_t>(putVCardText(escaped.data(), text) - escaped.data()));
  if (!version21) return escaped;
  std::string text21;
  text21.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\' || i + 1 == escaped.size()) {
      text21 += escaped[i];
      continue;
    }
    const char e = escaped[++i];
    if (e == 'n') {
      text21 += "\r\n";
    } else if (e == ';') {
      text21 += "\\;";
    } else {
      text21 += e;
    }
  }
  return text21;
}

std::string componentsText(bool version21, const std::vector<std::string>& components) {
  std::string text;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) text += ';';
    text += cardText(version21, components[i]);
  }
  return text;
}

struct CardWriting {
  bool Version21 = false;   // at the card's END, where a property is added
  std::string_view Ending;  // the line end of the property being written, and of its folds
  std::string Out;
};

void putLineEnd(CardWriting& writing, std::string& line) { line += writing.Ending; }

// A value of 2.1 with line breaks, quoted-printable, its lines ended by soft breaks before 76
// octets.
void putQuotedPrintable(CardWriting& writing, std::string line, std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    char encoded[3] = {c, 0, 0};
    std::size_t length = 1;
    if (byte < 0x20 || byte >= 0x7F || c == '=') {
      encoded[0] = '=';
      encoded[1] = HexDigits[byte >> 4];
      encoded[2] = HexDigits[byte & 0xF];
      length = 3;
    }
    if (line.size() + length > QuotedPrintableOctets) {
      line += '=';
      putLineEnd(writing, line);
      writing.Out += line;
      line.clear();
    }
    line.append(encoded, length);
  }
  putLineEnd(writing, line);
  writing.Out += line;
}

// A property of the head and the value in the card's text, folded as marmot-show folds, in the
// card's line ends; in 2.1, with the character set that a value of more than ASCII needs.
void putProperty(CardWriting& writing, bool version21, std::string head, std::string_view value) {
  if (version21) {
    if (!isAscii(value)) head += ";CHARSET=UTF-8";
    if (value.find_first_of("\r\n") != std::string_view::npos) {
      head += ";ENCODING=QUOTED-PRINTABLE:";
      putQuotedPrintable(writing, std::move(head), value);
      return;
    }
  }
  // The reader finds a head on its first line, or on lines that a fold cut before its colon: a
  // head with quotes, which may hold a colon, is not folded; its value is, after it.
  const bool whole = head.find('"') != std::string::npos;
  std::string line = whole ? std::string() : std::move(head) + ':';
  const std::size_t folded = line.size() + value.size();
  line += value;
  line.resize(folded * 2 + 8);
  line.resize(static_cast<std::size_t>(endVCardLine(line.data(), line.data() + folded) - line.data()));
  if (whole) writing.Out += head + ':';
  // The fold's line ends are its only CRs and LFs: a head and a text hold none, as a CR or an LF
  // ends the line that the reader took them from. Each is written as the card's.
  std::string_view rest = line;
  for (std::size_t end = rest.find("\r\n"); end != std::string_view::npos; end = rest.find("\r\n")) {
    writing.Out.append(rest.substr(0, end)).append(writing.Ending);
    rest.remove_prefix(end + 2);
  }
  writing.Out += rest;
}

// What the card gives and what the record now holds, field by field.
struct FieldChange {
  std::string_view Value;  // the record's
  bool Changed = false;
};

// The record's value of a field: its text, none where it is all padding.
std::string_view recordValue(const ShownField& field) { return isAllPadding(field.Value) ? "" : field.Value; }

bool fieldChanged(const CardRecord& record, std::size_t index, std::string_view reading) {
  if (record.Encoder != nullptr && index < record.Bytes.size()) {
    const std::string_view held = record.Bytes[index];
    std::string bytes(held.size(), ' ');
    encodeField(*record.Encoder, reading, bytes.data(), bytes.size());
    return withoutPadding(bytes) != withoutPadding(held);
  }
  return reading != recordValue(record.Fields[index]);
}

// "X-MARMOT-" and the field's name in capitals.
std::string ownPropertyName(std::string_view field) {
  std::string name = "X-MARMOT-";
  for (char c : field) name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return name;
}

// What becomes of a property of the card: kept as it stands, written anew, or removed.
enum class Fate { Kept, Written, Removed };
struct PropertyFate {
  Fate What = Fate::Kept;
  std::string Bytes;  // where written
};

// An update under way: the card as it is laid out, what becomes of each property taken, and
// what is added before END:VCARD.
struct CardUpdating {
  CardWriting Writing;
  CardLayout Layout;
  std::vector<PropertyFate> Fates;
  std::string Added;
  std::vector<std::string> Parts;  // the components of a structured value
};

// The property of that kind (and field, for an X-MARMOT-*) that the reader took; the number of
// properties taken for none.
std::size_t takenProperty(const CardUpdating& updating, Property kind, std::size_t field = ReadFields) {
  const std::vector<CardProperty>& properties = updating.Layout.Properties;
  for (std::size_t p = 0; p < properties.size(); ++p) {
    if (properties[p].Kind == kind && properties[p].Field == field) return p;
  }
  return properties.size();
}

bool isNone(const CardUpdating& updating, std::size_t property) {
  return property == updating.Layout.Properties.size();
}

// Whether a value written in the property's place is read as 2.1: where it stands, or at END.
// The reader takes N, TEL, NOTE and X-MARMOT-* as it reads them, but FN and ADR at END.
bool versionAt(const CardUpdating& updating, std::size_t property) {
  if (isNone(updating, property)) return updating.Writing.Version21;
  const CardProperty& taken = updating.Layout.Properties[property];
  const bool atEnd = taken.Kind == Property::FormattedName || taken.Kind == Property::Address;
  return atEnd ? updating.Writing.Version21 : taken.Version21;
}

void writeAnew(CardUpdating& updating, std::size_t property, bool version21, std::string_view text) {
  CardWriting& writing = updating.Writing;
  writing.Out.clear();
  // In the line end that stood between it and what follows it (every line before END:VCARD has
  // one; the card's own, were it none).
  writing.Ending = updating.Layout.Properties[property].Ending;
  if (writing.Ending.empty()) writing.Ending = updating.Layout.Ending;
  putProperty(writing, version21, rewrittenHead(updating.Layout.Properties[property]), text);
  updating.Fates[property] = {Fate::Written, writing.Out};
}

// Of a field that became empty: its property is removed, unless another property of its name
// would then be read in its place; it is then written empty.
void emptyOrRemove(CardUpdating& updating, std::size_t property, std::string_view empty) {
  if (updating.Layout.Properties[property].Another) {
    writeAnew(updating, property, versionAt(updating, property), empty);
  } else {
    updating.Fates[property].What = Fate::Removed;
  }
}

// A property that the card lacks, where marmot-show writes its properties' last: before END.
void addProperty(CardUpdating& updating, std::string head, std::string_view text) {
  CardWriting& writing = updating.Writing;
  writing.Out.clear();
  writing.Ending = updating.Layout.Ending;
  putProperty(writing, writing.Version21, std::move(head), text);
  updating.Added += writing.Out;
}

// The components of the structured value that the reader split, at least so many, into Parts.
void componentsOf(CardUpdating& updating, VCardReader& reader, const InputLines& input, std::size_t property,
                  std::size_t least) {
  const CardProperty& taken = updating.Layout.Properties[property];
  const std::string line = taken.Head + ':' + taken.Value;
  ContentLine content;
  startContentLine(line, content);
  const std::size_t count =
      splitComponents(valueText(reader, input, content), versionAt(updating, property), updating.Parts, least);
  updating.Parts.resize(std::max(count, least));
}

// A property of text for one field: the one that the reader took, written anew, emptied or
// removed, or added where the card had none.
void updateText(CardUpdating& updating, std::size_t property, std::string head, std::string_view value) {
  const bool version21 = versionAt(updating, property);
  if (isNone(updating, property)) {
    if (!value.empty()) addProperty(updating, std::move(head), cardText(version21, value));
  } else if (value.empty()) {
    emptyOrRemove(updating, property, "");
  } else {
    writeAnew(updating, property, version21, cardText(version21, value));
  }
}

bool allEmpty(const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    if (!part.empty()) return false;
  }
  return true;
}

// The formatted name as marmot-show writes it: the given, additional and family names; a card
// without any name is known by its record's number.
std::string formattedName(bool version21, std::string_view last, std::string_view first, std::string_view middle,
                          std::int64_t number) {
  std::string text;
  for (std::string_view part : {first, middle, last}) {
    if (part.empty()) continue;
    if (!text.empty()) text += ' ';
    text += cardText(version21, part);
  }
  return text.empty() ? "Record " + std::to_string(number) : text;
}

// The address's components with the record's street, town, state and zip, the others kept. The
// reader puts the extended address before the street: it stays where the new street still
// begins with it.
void setAddress(std::vector<std::string>& parts, const std::array<FieldChange, ContactFieldNames.size()>& change) {
  const std::string_view street = change[ContactStreet].Value;
  if (!parts[1].empty() && street.size() > parts[1].size() + 2 && street.starts_with(parts[1]) &&
      street.substr(parts[1].size(), 2) == ", ") {
    parts[2].assign(street.substr(parts[1].size() + 2));
  } else if (parts[1] == street && !street.empty()) {
    parts[2].clear();
  } else {
    parts[1].clear();
    parts[2].assign(street);
  }
  parts[3].assign(change[ContactTown].Value);
  parts[4].assign(change[ContactState].Value);
  parts[5].assign(change[ContactZip].Value);
}

}  // namespace

std::string updatedCard(std::string_view card, const std::string& shownName, const CardRecord& record) {
  // The card's reading, by marmot-import's one path.
  InputLines input = linesOfBytes(std::string(card), shownName, false);
  const std::size_t start = input.Start;
  ContactReader reader = newContactReader(Format::VCard, input);
  ReadContact contact;
  if (!readContact(reader, input, contact)) failInput(input, input.Line, "no card; expected BEGIN:VCARD");
  VCardReader& cards = std::get<VCardReader>(reader.State);
  const CardState& read = cards.Card;
  CardUpdating updating;
  updating.Writing.Version21 = read.Version21;
  updating.Layout = layoutOf(card, start, cards, input);
  // The reader found the END that the lines are walked to; a walk that missed it must not write.
  if (updating.Layout.EndLine == std::string_view::npos) failInput(input, contact.Line, "a card without END:VCARD");
  const std::vector<CardProperty>& properties = updating.Layout.Properties;
  updating.Fates.resize(properties.size());
  std::vector<std::string>& parts = updating.Parts;

  // Which fields changed.
  std::vector<std::string_view> names;
  for (const ShownField& field : record.Fields) names.push_back(field.Name);
  const ContactIndexes at = contactIndexes(names);
  std::array<FieldChange, ContactFieldNames.size()> change;
  for (std::size_t c = 0; c < ContactFieldNames.size(); ++c) {
    if (at[c] >= record.Fields.size()) continue;
    const std::size_t field = fieldNamed(ContactFieldNames[c]);
    change[c] = {recordValue(record.Fields[at[c]]), fieldChanged(record, at[c], contact.Text[field])};
  }
  const bool namesChanged =
      change[ContactLastName].Changed || change[ContactFirstName].Changed || change[ContactMiddleInitial].Changed;
  const bool addressChanged = change[ContactStreet].Changed || change[ContactTown].Changed ||
                              change[ContactState].Changed || change[ContactZip].Changed;

  if (namesChanged) {
    const std::string_view last = change[ContactLastName].Value, first = change[ContactFirstName].Value,
                           middle = change[ContactMiddleInitial].Value;
    const std::size_t fn = takenProperty(updating, Property::FormattedName);
    const std::string formatted = formattedName(versionAt(updating, fn), last, first, middle, record.Number);
    if (isNone(updating, fn)) {
      addProperty(updating, "FN", formatted);
    } else {
      writeAnew(updating, fn, versionAt(updating, fn), formatted);
    }
    // The family, given and additional names; the honorifics and any further components kept.
    const std::size_t n = takenProperty(updating, Property::N);
    if (isNone(updating, n)) {
      parts.assign(5, "");
    } else {
      componentsOf(updating, cards, input, n, 5);
    }
    parts[0].assign(last);
    parts[1].assign(first);
    parts[2].assign(middle);
    if (isNone(updating, n)) {
      addProperty(updating, "N", componentsText(versionAt(updating, n), parts));
    } else {
      writeAnew(updating, n, versionAt(updating, n), componentsText(versionAt(updating, n), parts));
    }
  }
  if (addressChanged) {
    const std::size_t adr = takenProperty(updating, Property::Address);
    if (isNone(updating, adr)) {
      parts.assign(7, "");
      setAddress(parts, change);
      addProperty(updating, "ADR", componentsText(versionAt(updating, adr), parts));
    } else {
      componentsOf(updating, cards, input, adr, 7);
      setAddress(parts, change);
      if (allEmpty(parts)) {
        emptyOrRemove(updating, adr, componentsText(versionAt(updating, adr), parts));
      } else {
        writeAnew(updating, adr, versionAt(updating, adr), componentsText(versionAt(updating, adr), parts));
      }
    }
  }
  if (change[ContactPhone].Changed) {
    updateText(updating, takenProperty(updating, Property::Phone), "TEL", change[ContactPhone].Value);
  }
  if (change[ContactNotes].Changed) {
    updateText(updating, takenProperty(updating, Property::Note), "NOTE", change[ContactNotes].Value);
  }
  // The record's other fields, each in a property of its own.
  for (std::size_t i = 0; i < record.Fields.size(); ++i) {
    if (std::find(at.begin(), at.end(), i) != at.end()) continue;
    const std::size_t field = fieldNamed(record.Fields[i].Name);
    const std::string_view reading = field < ReadFields ? contact.Text[field] : std::string_view{};
    if (!fieldChanged(record, i, reading)) continue;
    const std::size_t property =
        field < ReadFields ? takenProperty(updating, Property::OwnField, field) : properties.size();
    updateText(updating, property, ownPropertyName(record.Fields[i].Name), recordValue(record.Fields[i]));
  }
  closeContactReader(reader);

  // The card's bytes, each property taken in its place as it stands, written anew or removed.
  const std::vector<PropertyFate>& fates = updating.Fates;
  std::string updated;
  updated.reserve(card.size() + updating.Added.size());
  std::size_t copied = 0;
  for (std::size_t p = 0; p < properties.size(); ++p) {
    updated.append(card.substr(copied, properties[p].Begin - copied));
    copied = properties[p].End;
    switch (fates[p].What) {
      case Fate::Kept:
        updated.append(card.substr(properties[p].Begin, properties[p].End - properties[p].Begin));
        break;
      case Fate::Written:
        updated += fates[p].Bytes;
        break;
      case Fate::Removed:
        break;
    }
  }
  updated.append(card.substr(copied, updating.Layout.EndLine - copied));
  updated += updating.Added;
  updated.append(card.substr(updating.Layout.EndLine));
  return updated;
}
