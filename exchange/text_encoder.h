// UTF-8 text as the bytes of a field, in the encoding the user names (code page 437 by default):
// the way back of the decoder. A character that the encoding lacks becomes '?', and a value
// longer than its field is cut at a character's end; both are told, so that no loss is silent.
#pragma once

#include <iconv.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "byte_words.h"

struct TextEncoder {
  std::string Name;
  iconv_t Converter = reinterpret_cast<iconv_t>(-1);
  iconv_t Back = reinterpret_cast<iconv_t>(-1);  // the way back, to check what Converter wrote
  bool Utf8 = false;                             // the bytes are the text itself
  // For an encoding of one byte per character, the byte of every character it has, from the
  // decoder's table of what each byte means.
  bool SingleByte = false;
  std::array<std::int16_t, 128> AsciiByte{};  // -1 for none
  bool AsciiAsItself = false;                 // every ASCII character is its own byte
  std::unordered_map<std::uint32_t, unsigned char> OtherByte;
  // Through iconv: whether a blank at a value's end reads as the field's padding (as in UTF-7 or
  // UTF-16, not in EBCDIC), so that the value's trailing blanks are left to the padding, and the
  // bytes before them end as the value without them would.
  bool BlankIsPadding = false;
  // The characters given to Converter so far, of which a value's cost is counted.
  std::int64_t CharactersConverted = 0;
};

// None for an encoding that iconv does not know.
std::optional<TextEncoder> newTextEncoder(const std::string& encoding);
// Gives iconv's converter back.
void closeTextEncoder(TextEncoder& encoder);

// What became of a value put into a field.
struct EncodedField {
  bool Cut = false;
  std::size_t KeptText = 0;        // the length of the text whose bytes the field holds
  std::int64_t Replaced = 0;       // characters written as '?'
  std::string_view FirstReplaced;  // the first of them in the text, or the bytes that were no UTF-8
};

// The general case of encodeField, for text that is not ASCII that fits.
EncodedField encodeCharacters(TextEncoder& encoder, std::string_view text, char* field, std::size_t width);

// Whether every byte of the text is ASCII, a word at a time.
// Short texts are read as two words (or halves) that overlap, as copyPlainBytes reads them.
inline bool isAscii(std::string_view text) {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  if (size >= WordBytes) {
    std::uint64_t high = loadWord(bytes + size - WordBytes);
    for (std::size_t i = 0; i + WordBytes <= size; i += WordBytes) high |= loadWord(bytes + i);
    return !hasHighByte(high);
  }
  if (size >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, bytes, 4);
    std::memcpy(&last, bytes + size - 4, 4);
    return !hasHighByte(first | last);
  }
  unsigned char high = 0;
  for (std::size_t i = 0; i < size; ++i) high |= static_cast<unsigned char>(bytes[i]);
  return high < 0x80;
}

// Writes the value's bytes to field, which is width bytes wide, left, padded with blanks. Most
// values are ASCII that fits, in an encoding where ASCII is itself: one copy, made here.
inline EncodedField encodeField(TextEncoder& encoder, std::string_view text, char* field, std::size_t width) {
  if (encoder.SingleByte && encoder.AsciiAsItself && text.size() <= width && isAscii(text)) {
    copyShortBytes(field, text);
    fillBlanks(field + text.size(), width - text.size());
    return {false, text.size(), 0, {}};
  }
  return encodeCharacters(encoder, text, field, width);
}

// The length of the UTF-8 character that the text starts with and its code point, or 0 for
// bytes that are no character (an invalid sequence, a surrogate, a code point above U+10FFFF).
std::size_t utf8CharacterAt(std::string_view text, std::uint32_t& codePoint);
