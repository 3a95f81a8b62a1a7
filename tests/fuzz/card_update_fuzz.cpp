// Any bytes as a card, and one field of its record changed: the update ends in a card or in the
// reader's refusal of the input, never in a crash; and where the record's values are plain text
// (UTF-8 without controls, no tel: URI for a phone), the updated card reads as the record and a
// second update leaves it as it is.
//
// The input: one byte picks the field, the bytes up to the first 0xFF are its new value, the rest
// is the card. The program's failure report is replaced here by one that stops this input, so
// that a refusal is a result.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card_update.h"
#include "exchange_failure.h"
#include "record_layout.h"
#include "record_readers.h"
#include "text_encoder.h"

namespace {

struct InputRefused {};

void check(bool holds) {
  if (!holds) std::abort();
}

using Reading = std::vector<std::string>;

std::optional<Reading> readingOf(std::string_view card) {
  std::optional<Reading> reading;
  InputLines input;
  try {
    // A NUL byte is refused as the bytes are taken.
    input = linesOfBytes(std::string(card), "card.vcf", false);
  } catch (const InputRefused&) {
    return reading;
  }
  ContactReader reader = newContactReader(Format::VCard, input);
  try {
    ReadContact contact;
    if (readContact(reader, input, contact)) reading = Reading(contact.Text.begin(), contact.Text.end());
  } catch (const InputRefused&) {
  }
  closeContactReader(reader);
  return reading;
}

// Text that every form of a card holds as it is.
bool isPlain(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t codePoint = 0;
    const std::size_t length = utf8CharacterAt(text.substr(i), codePoint);
    if (length == 0 || codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0) || codePoint == 0x2028 ||
        codePoint == 0x2029 || (codePoint >= 0x200E && codePoint <= 0x200F) ||
        (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069) ||
        codePoint == 0xFEFF || codePoint == 0x061C) {
      return false;
    }
    i += length;
  }
  // A backslash that ends a value is taken by a 2.1 card for the escape of the semicolon after it.
  return !text.ends_with('\\');
}

}  // namespace

void setProgramName(std::string_view) {}
void writeOutput(std::string_view) {}
void failProgram(int, std::string_view, std::string_view) { throw InputRefused{}; }
void tellProgram(std::string_view, std::string_view) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = bytes.find('\xFF');
  if (split == std::string_view::npos) return 0;
  const std::string value(bytes.substr(0, split));
  const std::string_view card = bytes.substr(split + 1);
  const std::size_t changed = data[0] % OldRecordFieldNames.size();

  const std::optional<Reading> before = readingOf(card);
  if (!before) return 0;
  std::vector<std::string> values;
  for (std::string_view name : OldRecordFieldNames) values.push_back((*before)[fieldNamed(name)]);
  values[changed] = value;
  // As the record gives them: without the padding after them.
  for (std::string& text : values) text = std::string(withoutPadding(text));
  std::vector<ShownField> fields;
  bool plain = true;
  for (std::size_t i = 0; i < OldRecordFieldNames.size(); ++i) {
    fields.push_back({OldRecordFieldNames[i], values[i]});
    plain = plain && isPlain(values[i]);
  }
  plain = plain && !(values[8].size() >= 4 && (values[8][0] | 0x20) == 't' && (values[8][1] | 0x20) == 'e' &&
                     (values[8][2] | 0x20) == 'l' && values[8][3] == ':');
  CardRecord record;
  record.Number = 1;
  record.Fields = fields;
  std::string updated;
  try {
    updated = updatedCard(card, "card.vcf", record);
  } catch (const InputRefused&) {
    std::abort();  // the card was read once already
  }
  const std::optional<Reading> after = readingOf(updated);
  check(after.has_value());
  if (!plain) return 0;
  for (std::size_t i = 0; i < OldRecordFieldNames.size(); ++i)
    check((*after)[fieldNamed(OldRecordFieldNames[i])] == values[i]);
  try {
    check(updatedCard(updated, "card.vcf", record) == updated);
  } catch (const InputRefused&) {
    std::abort();
  }
  return 0;
}
