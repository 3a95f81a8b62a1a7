// A contact as a reader gives it, made into the bytes of a record: the one way that marmot-import
// and marmot-sync make a record of a card, and the words in which each loss is told.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exchange_options.h"
#include "read_contact.h"
#include "text_encoder.h"

// What has been lost, by kind, for a summary.
struct RecordLosses {
  std::int64_t Cut = 0;
  std::int64_t Replaced = 0;
  std::int64_t Unwritten = 0;  // cards that gave no field, and so no record
  LossCounts Properties;
  LossCounts Columns;
};

// The fields of the layout written, and where each is among the fields read.
struct RecordShape {
  Layout Written = Layout::New;
  std::span<const std::int16_t> Widths;
  std::span<const std::string_view> Names;
  std::vector<std::size_t> FieldOf;         // of each field of the record, among the fields read
  std::array<bool, ReadFields> InRecord{};  // whether a field read has a place in the record
  std::vector<std::size_t> NotInRecord;     // the fields read that have none, in their order
  std::size_t Length = 0;                   // of a record
};

// The old or the new layout.
RecordShape recordShapeOf(Layout written);

// Writes the contact's fields into the record (Length bytes), each encoded and padded with blanks;
// each loss is counted and its words appended to told, in the order marmot-import tells them.
// False for a card that gives no field, which is no record: a blank record is the data file's
// empty slot, no contact. A blank CSV row or JSON line is one all the same, so that their round
// trips give it back.
bool makeRecord(const RecordShape& shape, TextEncoder& encoder, Format format, const ReadContact& contact, char* record,
                RecordLosses& losses, std::vector<std::string>& told);

// The words of something that has no field: "EMAIL 'a@b.example' not kept".
std::string notKeptText(const NotKept& lost);

// "contacts.vcf:12 (Perreault, Simon)": where the contact is, and its names as read, as far as the
// record's fields hold them.
std::string contactSubject(const std::string& input, const ReadContact& contact, const RecordShape& shape,
                           TextEncoder& encoder);

// "3 records", "1 record".
std::string plural(std::int64_t count, std::string_view one, std::string_view many);
// 'text', as a loss shows a value.
std::string quoted(std::string_view text);
