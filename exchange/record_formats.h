// The four ways records are written: text for a reader, CSV (RFC 4180), JSON Lines and
// vCard 4.0 (RFC 6350). Values arrive as UTF-8 text; each format escapes what it must.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contact_uid.h"
#include "exchange_options.h"

// A field as a writer gets it; its value lives until the record has been shown.
struct ShownField {
  std::string_view Name;
  std::string_view Value;
};

// A field that has no vCard property of its own, and the name of the property that carries it.
struct OtherProperty {
  std::size_t Index;  // among the fields
  std::string Name;   // "X-MARMOT-", the field's name in capitals, and the colon
};

struct RecordWriter {
  Format Output = Format::Text;
  bool LineFeeds = false;
  // Whether a blank in a value is text and never padding: where the padding bytes do not read as
  // blanks (EBCDIC, whose blank is 0x40), a value of blanks alone is a value of its own.
  bool BlankIsText = false;
  std::int64_t Shown = 0;
  std::string Pending;  // written out in large pieces
  // Where a record's output is made, through one pointer, before it joins Pending whole: big
  // enough for the most the record's values can grow to, so no step checks for room.
  std::string Scratch;
  // Made by startRecords from the names of the fields: each JSON key with the punctuation before
  // it, where each contact field is among the fields, and the properties of the other fields.
  std::vector<std::string> JsonKeys;
  std::size_t JsonKeysLength = 0;       // of them all
  std::vector<std::string> TextLabels;  // "  ", the name and ": ", where the text form shows a field
  ContactIndexes ContactIndex{};
  std::vector<OtherProperty> OtherProperties;
};

// A record as the writers get it: its number, its fields as text, whether it holds nothing but
// padding (no contact: vCard writes no card for it), and its UID for a card.
struct ShownRecord {
  std::int64_t Number = 0;
  std::span<const ShownField> Fields;
  bool Blank = false;
  std::string_view Uid;
};

// CSV lines end in CR LF, or in LF alone where lineFeeds is set.
RecordWriter newRecordWriter(Format output, bool lineFeeds);
// Before the first record: the CSV header row of the field names. The records that follow come
// with fields of these names, in this order.
void startRecords(RecordWriter& writer, std::span<const std::string_view> fieldNames);
void showRecord(RecordWriter& writer, const ShownRecord& record);
// Hands what is held to the standard output; a closed pipe ends the program quietly.
void flushRecords(RecordWriter& writer);

// The vCard writer's text and lines, for a card written in part (card_update.h). The value in
// RFC 6350 text, at most three times its length; and the content line from start to out folded
// at 75 octets and ended with CR LF, which takes at most four octets more for every 74.
char* putVCardText(char* out, std::string_view value);
char* endVCardLine(char* start, char* out);
