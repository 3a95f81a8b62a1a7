// A card brought up to date with its record, when only the record changed: the properties that
// the record's fields give (N, FN, the address's components, the chosen TEL, NOTE and each
// X-MARMOT-*) are written anew where their field changed, and every other byte of the card stays
// as it was, so that what an address book keeps of its own (EMAIL, PHOTO, groups, parameters,
// further TELs) is never lost.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "record_formats.h"
#include "text_encoder.h"

// The record as the card is to give it.
struct CardRecord {
  std::int64_t Number = 0;             // for the formatted name of a record without names
  std::span<const ShownField> Fields;  // as marmot-show gives them to its writer: names and text
  // Where given, each field's bytes in the record, padding and all, one for each of Fields, and
  // the encoder of the record's text. A field is then unchanged when the card's value, put into
  // the field as marmot-import puts it, gives these bytes: a value cut to its field, or with a
  // character that the encoding lacks, stays whole in the card. Else a field is unchanged when
  // the card gives exactly its text.
  std::span<const std::string_view> Bytes;
  TextEncoder* Encoder = nullptr;
};

// The first card of the bytes, updated to the record; the bytes before and after it as they are.
// The card is read as marmot-import reads it (a card that it refuses ends the program as it ends
// marmot-import, under the name shown), and the properties of the fields that changed are written
// in the card's own version and line ends: replaced in place, in the line end of the last line
// they replace; removed where the field became empty; added before END:VCARD where the card had none,
// in the line end that most of its lines have. A card's lines end as the reader ends them, in
// any of its four line ends, mixed too. Read again, the card gives the record's fields. Its UID,
// VERSION and every other property are left as they stand.
std::string updatedCard(std::string_view card, const std::string& shownName, const CardRecord& record);
