// UTF-8 text as the bytes of a field, in the encoding the user names (code page 437 by default):
// the way back of the decoder. A character that the encoding lacks becomes '?', and a value
// longer than its field is cut at a character's end; both are told, so that no loss is silent.
#pragma once

#include <iconv.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct TextEncoder {
  std::string Name;
  iconv_t Converter = reinterpret_cast<iconv_t>(-1);
  bool Utf8 = false;  // the bytes are the text itself
  // For an encoding of one byte per character, the byte of every character it has, from the
  // decoder's table of what each byte means.
  bool SingleByte = false;
  std::array<std::int16_t, 128> AsciiByte{};  // -1 for none
  bool AsciiAsItself = false;                 // every ASCII character is its own byte
  std::unordered_map<std::uint32_t, unsigned char> OtherByte;
};

// None for an encoding that iconv does not know.
std::optional<TextEncoder> newTextEncoder(const std::string& encoding);
// Gives iconv's converter back.
void closeTextEncoder(TextEncoder& encoder);

// What became of a value put into a field.
struct EncodedField {
  bool Cut = false;
  std::size_t KeptText = 0;   // the length of the text whose bytes the field holds
  std::int64_t Replaced = 0;  // characters written as '?'
  std::string FirstReplaced;  // the first of them as it was, or the bytes that were no UTF-8
};

// Writes the value's bytes to field, which is width bytes wide, left, padded with blanks.
EncodedField encodeField(TextEncoder& encoder, std::string_view text, char* field, std::size_t width);

// The length of the UTF-8 character that the text starts with and its code point, or 0 for
// bytes that are no character (an invalid sequence, a surrogate, a code point above U+10FFFF).
std::size_t utf8CharacterAt(std::string_view text, std::uint32_t& codePoint);
