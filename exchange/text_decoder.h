// The bytes of a field as UTF-8 text. The files come from systems whose character set is not
// fixed: the bytes are read in the encoding the user names (code page 437 by default), through
// iconv. Whatever the encoding, the text is valid UTF-8.
#pragma once

#include <iconv.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Control characters kept as they are, or shown as escapes for a reader: "\xHH" for C0 and DEL,
// "\uHHHH" for C1 and the bidirectional controls, "\\" for a backslash.
enum class Controls { Keep, Escape };

struct TextDecoder {
  iconv_t Converter = reinterpret_cast<iconv_t>(-1);
  // For an encoding of one byte per character, the text of every byte in each form, made once.
  bool SingleByte = false;
  std::array<std::string, 256> Kept;
  std::array<std::string, 256> Escaped;
  // Whether the byte's text in each form is the byte itself, so that a run of such bytes is
  // copied whole.
  std::array<bool, 256> KeptAsItself{};
  std::array<bool, 256> EscapedAsItself{};
  // Whether every ASCII byte stands for itself when kept, and every printable ASCII byte but the
  // backslash when escaped, as in most encodings: then runs of them are found eight bytes at a
  // time.
  bool AsciiKeptAsItself = false;
  bool PrintableEscapedAsItself = false;
  // The bytes of the encoding's code unit: 2 in UTF-16 and UCS-2, 4 in UTF-32 and UCS-4, else 1.
  // A field's own bytes end at a unit's end, whatever padding bytes its last unit holds.
  std::size_t UnitBytes = 1;
};

// None for an encoding that iconv does not know.
std::optional<TextDecoder> newTextDecoder(const std::string& encoding);
// Gives iconv's converter back, for a decoder that a run no longer needs.
void closeTextDecoder(TextDecoder& decoder);

// The bytes of a field without its padding (trailing blanks and zero bytes), up to the end of the
// encoding's code unit that holds the last other byte: 'A' in UTF-16LE is 41 00, not 41.
std::string_view withoutPaddingIn(const TextDecoder& decoder, std::string_view field);

// Appends the text of the bytes; a byte that is no character of the encoding, and anything that
// is no Unicode scalar value (a surrogate, a code point above U+10FFFF, an invalid sequence),
// becomes U+FFFD.
void decodeText(TextDecoder& decoder, std::string_view bytes, Controls controls, std::string& text);
// The same text, without a copy where every byte stands for itself: then it is the bytes
// themselves. Otherwise it is made in storage, which the text then lives in.
std::string_view decodedText(TextDecoder& decoder, std::string_view bytes, Controls controls, std::string& storage);

// Whether every byte stands for itself in the encoding and the form, so that the text of the
// bytes, and of every run of them, is the bytes themselves.
bool isOwnText(const TextDecoder& decoder, std::string_view bytes, Controls controls);

// The same checks on text that claims to be UTF-8: what is no scalar value becomes U+FFFD.
void appendValidUtf8(std::string_view bytes, std::string& text);
// Appends valid UTF-8 text with its controls escaped as the text form shows them.
void appendEscapedControls(std::string_view text, std::string& out);

// The bytes that begin the controls of more than one byte in UTF-8: C2 for C1, D8 for U+061C,
// E2 for the marks, embeddings, overrides and isolates of direction.
inline constexpr std::array<unsigned char, 3> WideControlLeads{0xC2, 0xD8, 0xE2};
// The controls of more than one byte in UTF-8, C1 and those that change the direction of the text
// around them: the length of the one that the valid text starts with, and its code point, or 0
// when it starts with none. Cheap enough for the writers to call at each byte that may begin one.
std::size_t wideControlAt(std::string_view text, std::uint32_t& codePoint);
