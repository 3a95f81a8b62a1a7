// The four ways marmot-show writes records: text for a reader, CSV (RFC 4180), JSON Lines and
// vCard 4.0 (RFC 6350). Values arrive as UTF-8 text; each format escapes what it must.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "show_options.h"

struct ShownField {
  std::string_view Name;
  std::string Value;
};

struct RecordWriter {
  Format Output = Format::Text;
  bool LineFeeds = false;
  std::int64_t Shown = 0;
  std::string Pending;  // written out in large pieces
};

RecordWriter newRecordWriter(const ShowOptions& options);
// Before the first record: the CSV header row of the field names.
void startRecords(RecordWriter& writer, std::span<const std::string_view> fieldNames);
void showRecord(RecordWriter& writer, std::int64_t number, std::span<const ShownField> fields);
// Hands what is held to the standard output; a closed pipe ends the program quietly.
void flushRecords(RecordWriter& writer);
