// The bytes of a field as UTF-8 text. The files come from systems whose character set is not
// fixed: the bytes are read in the encoding the user names (code page 437 by default), through
// iconv.
#pragma once

#include <iconv.h>

#include <array>
#include <string>
#include <string_view>

struct TextDecoder {
  iconv_t Converter = reinterpret_cast<iconv_t>(-1);
  // For an encoding of one byte per character, the UTF-8 text of every byte, made once.
  bool SingleByte = false;
  std::array<std::string, 256> Characters;
};

// Control bytes kept as characters, or shown as "\xHH" (and "\" as "\\") for a reader.
enum class Controls { Keep, Escape };

// An encoding that iconv does not know is a wrong option.
TextDecoder newTextDecoder(const std::string& encoding);

// Appends the text of the bytes; a byte that is no character of the encoding becomes U+FFFD.
void decodeText(TextDecoder& decoder, std::string_view bytes, Controls controls, std::string& text);
