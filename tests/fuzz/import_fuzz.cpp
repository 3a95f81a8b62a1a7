// Any bytes as CSV, JSON Lines or vCard: the readers end in a contact or in a refusal of the input,
// never in a crash; every field of a contact goes into a record of exactly its width; and a record
// made of what was read comes back byte for byte through CSV: written as the records' text,
// read again and put into a record again.
//
// The input: one byte picks the format, the rest is the input. The program's failure report is
// replaced here by one that stops the reading of this input, so that a refusal is a result.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange_failure.h"
#include "input_file.h"
#include "os_files.h"
#include "record_formats.h"
#include "record_layout.h"
#include "record_readers.h"
#include "text_decoder.h"
#include "text_encoder.h"

namespace {

struct InputRefused {};

void check(bool holds) {
  if (!holds) std::abort();
}

// The bytes in a file of no name, read from its start; closed by the input that holds it.
OsHandle memoryFileOf(std::string_view bytes) {
  OsOpened made = osCreateMemoryFile();
  check(!made.Error);
  check(!osWriteAll(made.Handle, bytes));
  check(lseek(made.Handle, 0, SEEK_SET) == 0);
  return std::move(made.Handle);
}

// The record of a contact in the new layout, in code page 437.
std::string recordOf(TextEncoder& encoder, const ReadContact& contact) {
  std::string record(static_cast<std::size_t>(NewRecordLength), 'X');
  char* at = record.data();
  for (std::size_t i = 0; i < NewRecordWidths.size(); ++i) {
    auto width = static_cast<std::size_t>(NewRecordWidths[i]);
    encodeField(encoder, contact.Text[i], at, width);
    at += width;
  }
  return record;
}

std::vector<std::string> recordsOf(std::string_view bytes, Format format, TextEncoder& encoder) {
  std::vector<std::string> records;
  OsHandle handle = memoryFileOf(bytes);
  ContactReader reader;
  try {
    // The first piece is read as the lines are made, and may be refused already (a NUL byte).
    InputFile file;
    file.Handle = std::move(handle);
    file.Name = "input";
    InputLines lines = linesOf(std::move(file));
    reader = newContactReader(format, lines);
    ReadContact contact;
    while (readContact(reader, lines, contact)) records.push_back(recordOf(encoder, contact));
  } catch (const InputRefused&) {
  }
  closeContactReader(reader);
  return records;
}

}  // namespace

void setProgramName(std::string_view) {}
void writeOutput(std::string_view) {}
void failProgram(int, std::string_view, std::string_view) { throw InputRefused{}; }
void tellProgram(std::string_view, std::string_view) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static std::optional<TextEncoder> encoder = newTextEncoder("CP437");
  static std::optional<TextDecoder> decoder = newTextDecoder("CP437");
  const Format formats[] = {Format::Csv, Format::Json, Format::VCard};
  const Format format = formats[data[0] % 3];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> records = recordsOf(input, format, *encoder);
  for (const std::string& record : records) check(record.size() == static_cast<std::size_t>(NewRecordLength));

  // The records as CSV with every byte kept, and read back.
  RecordWriter writer = newRecordWriter(Format::Csv, false);
  startRecords(writer, NewRecordFieldNames);
  std::vector<std::string> texts(NewRecordWidths.size());
  std::vector<ShownField> fields(NewRecordWidths.size());
  for (const std::string& record : records) {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < NewRecordWidths.size(); ++i) {
      auto width = static_cast<std::size_t>(NewRecordWidths[i]);
      texts[i].clear();
      decodeText(*decoder, std::string_view(record).substr(offset, width), Controls::Keep, texts[i]);
      fields[i] = {NewRecordFieldNames[i], texts[i]};
      offset += width;
    }
    showRecord(writer, ShownRecord{1, fields, false, {}});
  }
  // A NUL byte, which a JSON escape can give a record, is refused in CSV: only records without
  // one come back through it.
  const bool anyNul = std::any_of(records.begin(), records.end(),
                                  [](const std::string& record) { return record.find('\0') != std::string::npos; });
  std::vector<std::string> again = recordsOf(writer.Pending, Format::Csv, *encoder);
  if (!anyNul) check(again == records);
  return 0;
}
