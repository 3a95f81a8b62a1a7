#include "text_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "byte_words.h"
#include "input_lines.h"
#include "text_decoder.h"
#include "text_helpers.h"

// Gathers six bits from each following byte: E2 82 AC gives 2, then 0x82, then 0x20AC. The code
// point is written only on success, and 0 means empty, incomplete or invalid text.
std::size_t utf8CharacterAt(std::string_view text, std::uint32_t& codePoint) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  if (size == 0) return 0;
  unsigned char lead = bytes[0];
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  std::uint32_t value = 0, least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (size < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (bytes[i] & 0x3Fu);
  }
  // The least value refuses overlong forms: E0 80 AF would give 0x2F, below 0x800.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  codePoint = value;
  return length;
}

void closeTextEncoder(TextEncoder& encoder) {
  for (iconv_t* converter : {&encoder.Converter, &encoder.Back}) {
    if (*converter != reinterpret_cast<iconv_t>(-1)) iconv_close(*converter);
    *converter = reinterpret_cast<iconv_t>(-1);
  }
}

namespace {
void convertWhole(TextEncoder& encoder, std::string_view text, std::string& bytes, std::int64_t& replaced,
                  std::string_view& firstReplaced);
}  // namespace

std::optional<TextEncoder> newTextEncoder(const std::string& encoding) {
  std::optional<TextDecoder> decoder = newTextDecoder(encoding);
  if (!decoder) return std::nullopt;
  std::optional<TextEncoder> made(std::in_place);
  TextEncoder& encoder = *made;
  encoder.Name = encoding;
  encoder.SingleByte = decoder->SingleByte;
  encoder.AsciiByte.fill(-1);
  if (encoder.SingleByte) {
    // The first byte that stands for a character is its byte; a byte that is no character of the
    // encoding stands for none.
    for (std::size_t byte = 0; byte < 256; ++byte) {
      std::uint32_t codePoint = 0;
      const std::string& text = decoder->Kept[byte];
      if (utf8CharacterAt(text, codePoint) != text.size() || codePoint == 0xFFFD) continue;
      if (codePoint < 0x80) {
        if (encoder.AsciiByte[codePoint] < 0) encoder.AsciiByte[codePoint] = static_cast<std::int16_t>(byte);
      } else {
        encoder.OtherByte.emplace(codePoint, static_cast<unsigned char>(byte));
      }
    }
    encoder.AsciiAsItself = true;
    for (std::size_t c = 0; c < 128; ++c) encoder.AsciiAsItself &= encoder.AsciiByte[c] == static_cast<std::int16_t>(c);
    closeTextDecoder(*decoder);
    return made;
  }
  encoder.Utf8 = isUtf8Name(encoding);
  if (!encoder.Utf8) {
    encoder.Converter = iconv_open(encoding.c_str(), "UTF-8");
    encoder.Back = iconv_open("UTF-8", encoding.c_str());
    if (encoder.Converter == reinterpret_cast<iconv_t>(-1) || encoder.Back == reinterpret_cast<iconv_t>(-1)) {
      closeTextDecoder(*decoder);
      closeTextEncoder(encoder);
      return std::nullopt;
    }
    std::string bytes;
    std::int64_t replaced = 0;
    std::string_view first;
    convertWhole(encoder, "A ", bytes, replaced, first);
    encoder.BlankIsPadding = withoutPaddingIn(*decoder, bytes).size() < bytes.size();
  }
  closeTextDecoder(*decoder);
  return made;
}

namespace {

// The bytes of one character in UTF-8 records; none where the room is too small.
std::size_t copiedCharacter(std::string_view character, char* out, std::size_t room) {
  if (character.size() > room) return 0;
  std::memcpy(out, character.data(), character.size());
  return character.size();
}

// The text of bytes of the encoding, through the way back; false where they read as none.
bool readBack(TextEncoder& encoder, std::string_view bytes, std::string& text) {
  text.clear();
  iconv(encoder.Back, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char chunk[256];
  while (inLeft > 0) {
    char* out = chunk;
    std::size_t outLeft = sizeof chunk;
    const bool failed = iconv(encoder.Back, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1);
    const int error = failed ? errno : 0;
    text.append(chunk, static_cast<std::size_t>(out - chunk));
    if (failed && error != E2BIG) return false;
  }
  return true;
}

// The bytes of the text in an encoding of several bytes a character, through iconv: the value
// whole, from the initial shift state and back to it at its end, so that an encoding with shift
// states (ISO-2022-JP, UTF-7) shifts once for a run of characters, not for each of them. A
// character that the encoding lacks, and bytes that are no UTF-8, are its '?' (ASCII's where it
// has none), counted in replaced, the first of them kept in firstReplaced. Where lacking is
// given, the characters at its offsets are taken as lacking too.
void convertCharacters(TextEncoder& encoder, std::string_view text, std::string& bytes, std::int64_t& replaced,
                       std::string_view& firstReplaced, const std::vector<std::size_t>* lacking) {
  bytes.clear();
  replaced = 0;
  // No value is no bytes, not an announcement of shifts to come (ISO-2022-KR's ESC $ ) C).
  if (text.empty()) return;
  iconv(encoder.Converter, nullptr, nullptr, nullptr, nullptr);
  char chunk[64];
  auto put = [&](std::string_view character) {
    ++encoder.CharactersConverted;
    char* in = const_cast<char*>(character.data());
    std::size_t inLeft = character.size();
    char* out = chunk;
    std::size_t outLeft = sizeof chunk;
    // A conversion that iconv counts as not reversible (a character made into another) is a
    // character that the encoding lacks.
    const bool done = iconv(encoder.Converter, &in, &inLeft, &out, &outLeft) == 0 && inLeft == 0;
    if (done) bytes.append(chunk, static_cast<std::size_t>(out - chunk));
    return done;
  };
  std::size_t at = 0, nextLacking = 0;
  while (at < text.size()) {
    std::uint32_t codePoint = 0;
    const std::size_t length = utf8CharacterAt(text.substr(at), codePoint);
    const std::string_view character = text.substr(at, length == 0 ? 1 : length);
    const bool named = lacking != nullptr && nextLacking < lacking->size() && (*lacking)[nextLacking] == at;
    if (named) ++nextLacking;
    if (length == 0 || named || !put(character)) {
      if (replaced++ == 0) firstReplaced = character;
      if (!put("?")) bytes += '?';
    }
    at += character.size();
  }
  char* out = chunk;
  std::size_t outLeft = sizeof chunk;
  iconv(encoder.Converter, nullptr, nullptr, &out, &outLeft);
  bytes.append(chunk, static_cast<std::size_t>(out - chunk));
}

// The characters of the text that the encoding lacks, checked on the way back: some converters
// write another character, their own mark of one they lack (0x3F in EBCDIC pages), or read a run
// of characters as others, and say nothing. The value is made again a character at a time, and a
// character after which the bytes so far no longer read as the text so far is lacking. Whether a
// character is lacking depends on the characters before it alone, so that the offsets found for a
// text hold for each of its prefixes too.
void findLacking(TextEncoder& encoder, std::string_view text, std::vector<std::size_t>& lacking) {
  lacking.clear();
  std::string bytes, back;
  std::int64_t replaced = 0;
  std::string mark;  // the text that the encoding's '?' reads as
  std::string_view unused;
  convertCharacters(encoder, "?", bytes, replaced, unused, nullptr);
  readBack(encoder, bytes, mark);
  std::string expected;
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t codePoint = 0;
    const std::size_t length = utf8CharacterAt(text.substr(at), codePoint);
    const std::size_t end = at + (length == 0 ? 1 : length);
    convertCharacters(encoder, text.substr(0, end), bytes, replaced, unused, &lacking);
    if (length != 0 && (!readBack(encoder, bytes, back) || back != expected + std::string(text.substr(at, length)))) {
      lacking.push_back(at);
      expected += mark;
    } else {
      expected.append(length == 0 ? mark : std::string(text.substr(at, length)));
    }
    at = end;
  }
}

// The characters that the encoding lacks in a value and the prefixes of it that are converted,
// found once, when a conversion first needs them.
struct LackingCharacters {
  std::string_view Text;  // the longest text converted; each one converted is a prefix of it
  bool Found = false;
  std::vector<std::size_t> Offsets;
};

// The same, whole, checked on the way back: where the value's bytes do not read as the value, it
// is made again with the characters that the encoding lacks as its '?'.
void convertChecked(TextEncoder& encoder, std::string_view text, std::string& bytes, std::int64_t& replaced,
                    std::string_view& firstReplaced, LackingCharacters& lacking) {
  convertCharacters(encoder, text, bytes, replaced, firstReplaced, nullptr);
  std::string back;
  if (replaced == 0 && readBack(encoder, bytes, back) && back == text) return;
  if (!lacking.Found) {
    findLacking(encoder, lacking.Text, lacking.Offsets);
    lacking.Found = true;
  }
  convertCharacters(encoder, text, bytes, replaced, firstReplaced, &lacking.Offsets);
}

void convertWhole(TextEncoder& encoder, std::string_view text, std::string& bytes, std::int64_t& replaced,
                  std::string_view& firstReplaced) {
  LackingCharacters lacking{text, false, {}};
  convertChecked(encoder, text, bytes, replaced, firstReplaced, lacking);
}

// The value whole through iconv, padded with blanks. A value that does not fit is cut after the
// most characters whose bytes, back to the initial shift state, fit: the field then holds a whole
// value of its own, which reads alone.
EncodedField encodeThroughConverter(TextEncoder& encoder, std::string_view text, char* field, std::size_t width) {
  auto withoutBlanks = [&](std::string_view value) {
    if (encoder.BlankIsPadding) value = value.substr(0, value.find_last_not_of(' ') + 1);
    return value;
  };
  EncodedField result;
  // No more than width characters fit, each a byte at least: what comes after them is cut,
  // whatever it holds, and is not converted. The ends of the prefixes that may be kept, of one
  // character to width and one more.
  std::vector<std::size_t> ends;
  for (std::size_t prefix = 0; ends.size() <= width && prefix < text.size();) {
    std::uint32_t codePoint = 0;
    const std::size_t length = utf8CharacterAt(text.substr(prefix), codePoint);
    prefix += length == 0 ? 1 : length;
    ends.push_back(prefix);
  }
  const std::string_view considered = withoutBlanks(text);
  std::size_t end = 0;
  for (std::size_t characters = 0; characters <= width && end < considered.size(); ++characters) {
    std::uint32_t codePoint = 0;
    const std::size_t length = utf8CharacterAt(considered.substr(end), codePoint);
    end += length == 0 ? 1 : length;
  }
  // Every text converted is a prefix of the text as far as its width and one more character.
  LackingCharacters lacking{text.substr(0, std::max(end, ends.empty() ? 0 : ends.back())), false, {}};
  std::string bytes;
  convertChecked(encoder, considered.substr(0, end), bytes, result.Replaced, result.FirstReplaced, lacking);
  result.KeptText = text.size();
  if (end < considered.size() || bytes.size() > width) {
    result.Cut = true;
    // The bytes of a prefix grow with it: the longest prefix that fits is found by bisection
    // among those, each converted whole.
    std::string kept;
    std::int64_t keptReplaced = 0;
    std::string_view keptFirst;
    std::size_t fits = 0, fitsNot = ends.size() + 1;  // in characters
    while (fitsNot - fits > 1) {
      const std::size_t characters = fits + (fitsNot - fits) / 2;
      std::string_view first;
      std::int64_t replaced = 0;
      convertChecked(encoder, withoutBlanks(text.substr(0, ends[characters - 1])), bytes, replaced, first, lacking);
      if (bytes.size() > width) {
        fitsNot = characters;
        continue;
      }
      fits = characters;
      kept.swap(bytes);
      keptReplaced = replaced;
      keptFirst = first;
    }
    result.KeptText = fits == 0 ? 0 : ends[fits - 1];
    bytes.swap(kept);
    result.Replaced = keptReplaced;
    result.FirstReplaced = keptReplaced > 0 ? keptFirst : std::string_view();
  }
  if (!bytes.empty()) std::memcpy(field, bytes.data(), bytes.size());
  std::memset(field + bytes.size(), ' ', width - bytes.size());
  return result;
}

}  // namespace

namespace {

// The length of the run of ASCII bytes that the text starts with, a word at a time.
std::size_t asciiRun(std::string_view text) {
  std::size_t i = 0;
  for (; i + WordBytes <= text.size(); i += WordBytes) {
    if (hasHighByte(loadWord(text.data() + i))) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

}  // namespace

EncodedField encodeCharacters(TextEncoder& encoder, std::string_view text, char* field, std::size_t width) {
  if (!encoder.SingleByte && !encoder.Utf8) return encodeThroughConverter(encoder, text, field, width);
  EncodedField result;
  std::size_t at = 0, written = 0;
  const std::size_t size = text.size();
  while (at < size) {
    // Runs of ASCII that stand for themselves are copied whole.
    if (encoder.SingleByte && encoder.AsciiAsItself) {
      const std::size_t run = at + asciiRun(text.substr(at, width - written));
      if (run > at) {
        std::memcpy(field + written, text.data() + at, run - at);
        written += run - at;
        at = run;
        continue;
      }
      if (written == width) {
        result.Cut = true;
        break;
      }
    }
    std::uint32_t codePoint = 0;
    std::size_t length = utf8CharacterAt(text.substr(at), codePoint);
    std::string_view character = text.substr(at, length == 0 ? 1 : length);
    char bytes[16];
    std::size_t count = 0;
    if (length != 0) {
      if (encoder.SingleByte) {
        if (codePoint < 0x80 && encoder.AsciiByte[codePoint] >= 0) {
          bytes[count++] = static_cast<char>(encoder.AsciiByte[codePoint]);
        } else if (auto found = encoder.OtherByte.find(codePoint); found != encoder.OtherByte.end()) {
          bytes[count++] = static_cast<char>(found->second);
        }
      } else {
        count = copiedCharacter(character, bytes, sizeof bytes);
      }
    }
    const bool replaced = count == 0;
    if (replaced) {
      // The question mark in the encoding's own bytes; ASCII's where the encoding has none.
      bytes[0] = encoder.SingleByte && encoder.AsciiByte['?'] >= 0 ? static_cast<char>(encoder.AsciiByte['?']) : '?';
      count = 1;
    }
    if (written + count > width) {
      result.Cut = true;
      break;
    }
    if (replaced && result.Replaced++ == 0) result.FirstReplaced = character;
    std::memcpy(field + written, bytes, count);
    written += count;
    at += character.size();
  }
  result.KeptText = at;
  std::memset(field + written, ' ', width - written);
  return result;
}
