#include "text_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "byte_words.h"
#include "record_layout.h"

namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";
constexpr char Digits[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence at the start of the bytes (RFC 3629: no overlong form,
// no surrogate, nothing above U+10FFFF), or 0 when there is none.
std::size_t validSequence(std::string_view bytes, std::uint32_t& codePoint) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
  if (length == 0 || bytes.size() < length) return 0;
  codePoint = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    codePoint = codePoint << 6 | (byte(i) & 0x3F);
  }
  bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
  bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  if (overlong || surrogate || codePoint > 0x10FFFF) return 0;
  return length;
}

// Controls that the text form shows as escapes: C0, DEL and C1, and those that change the
// direction of the text around them (the Arabic letter mark, the marks and the embeddings,
// overrides and isolates).
bool isEscapedControl(std::uint32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x061C || codePoint == 0x200E ||
         codePoint == 0x200F || (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}

void appendEscape(std::uint32_t codePoint, std::string& out) {
  if (codePoint == '\\') {
    out += "\\\\";
  } else if (codePoint < 0x80) {
    out += "\\x";
    out += Digits[codePoint >> 4];
    out += Digits[codePoint & 0xF];
  } else {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += Digits[(codePoint >> shift) & 0xF];
  }
}

// Converts the bytes through iconv; what the encoding does not know becomes U+FFFD, one byte at
// a time, so that the rest still converts. iconv's output is checked as well, since some
// converters pass through what is no scalar value.
void convert(iconv_t converter, std::string_view bytes, std::string& text) {
  std::string converted;
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char chunk[1024];
  while (inLeft > 0) {
    char* out = chunk;
    std::size_t outLeft = sizeof chunk;
    std::size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
    converted.append(chunk, static_cast<std::size_t>(out - chunk));
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      converted += ReplacementCharacter;
      ++in;
      --inLeft;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // The shift state back to its start, for encodings that have one.
  char* out = chunk;
  std::size_t outLeft = sizeof chunk;
  iconv(converter, nullptr, nullptr, &out, &outLeft);
  converted.append(chunk, static_cast<std::size_t>(out - chunk));
  appendValidUtf8(converted, text);
}

// How many bytes one more 'A' adds to a text in the encoding: its code unit, for the encodings
// whose ASCII is wider than a byte.
std::size_t codeUnitBytes(const std::string& encoding) {
  iconv_t converter = iconv_open(encoding.c_str(), "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return 1;
  auto length = [&](std::string_view text) {
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char out[32];
    char* outPointer = out;
    std::size_t outLeft = sizeof out;
    if (iconv(converter, &in, &inLeft, &outPointer, &outLeft) == static_cast<std::size_t>(-1)) return std::size_t{0};
    return static_cast<std::size_t>(outPointer - out);
  };
  const std::size_t one = length("A"), two = length("AA");
  iconv_close(converter);
  return two > one && two - one <= 4 ? two - one : 1;
}

}  // namespace

std::string_view withoutPaddingIn(const TextDecoder& decoder, std::string_view field) {
  std::size_t end = withoutPadding(field).size();
  if (decoder.UnitBytes > 1 && end % decoder.UnitBytes != 0) {
    end = std::min(field.size(), end + decoder.UnitBytes - end % decoder.UnitBytes);
  }
  return field.substr(0, end);
}

std::size_t wideControlAt(std::string_view text, std::uint32_t& codePoint) {
  if (text.size() < 2) return 0;
  auto lead = static_cast<unsigned char>(text[0]);
  if (std::find(WideControlLeads.begin(), WideControlLeads.end(), lead) == WideControlLeads.end()) return 0;
  std::size_t length = validSequence(text, codePoint);
  return length > 1 && isEscapedControl(codePoint) ? length : 0;
}

void appendValidUtf8(std::string_view bytes, std::string& text) {
  while (!bytes.empty()) {
    std::uint32_t codePoint = 0;
    std::size_t length = validSequence(bytes, codePoint);
    if (length == 0) {
      text += ReplacementCharacter;
      bytes.remove_prefix(1);
    } else {
      text.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
}

void appendEscapedControls(std::string_view text, std::string& out) {
  while (!text.empty()) {
    std::uint32_t codePoint = 0;
    std::size_t length = validSequence(text, codePoint);
    if (length == 0) length = 1;  // never met in valid text; kept as it is
    if (isEscapedControl(codePoint) || codePoint == '\\') {
      appendEscape(codePoint, out);
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
}

void closeTextDecoder(TextDecoder& decoder) {
  if (decoder.Converter != reinterpret_cast<iconv_t>(-1)) iconv_close(decoder.Converter);
  decoder.Converter = reinterpret_cast<iconv_t>(-1);
}

std::optional<TextDecoder> newTextDecoder(const std::string& encoding) {
  std::optional<TextDecoder> made(std::in_place);
  TextDecoder& decoder = *made;
  decoder.Converter = iconv_open("UTF-8", encoding.c_str());
  if (decoder.Converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // One byte per character when every byte converts on its own; then a table does the work.
  decoder.SingleByte = true;
  for (int byte = 0; byte < 256 && decoder.SingleByte; ++byte) {
    char in[1] = {static_cast<char>(byte)};
    char* inPointer = in;
    std::size_t inLeft = 1;
    char out[16];
    char* outPointer = out;
    std::size_t outLeft = sizeof out;
    iconv(decoder.Converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(decoder.Converter, &inPointer, &inLeft, &outPointer, &outLeft) == static_cast<std::size_t>(-1) ||
        outPointer == out) {
      decoder.SingleByte = false;
    }
    auto index = static_cast<std::size_t>(byte);
    appendValidUtf8(std::string_view(out, static_cast<std::size_t>(outPointer - out)), decoder.Kept[index]);
    appendEscapedControls(decoder.Kept[index], decoder.Escaped[index]);
    const std::string itself(1, static_cast<char>(byte));
    decoder.KeptAsItself[index] = decoder.Kept[index] == itself;
    decoder.EscapedAsItself[index] = decoder.Escaped[index] == itself;
  }
  iconv(decoder.Converter, nullptr, nullptr, nullptr, nullptr);
  decoder.AsciiKeptAsItself = std::all_of(decoder.KeptAsItself.begin(), decoder.KeptAsItself.begin() + 0x80,
                                          [](bool asItself) { return asItself; });
  decoder.UnitBytes = codeUnitBytes(encoding);
  decoder.PrintableEscapedAsItself = true;
  for (std::size_t byte = 0x20; byte < 0x7F; ++byte) {
    if (byte != '\\' && !decoder.EscapedAsItself[byte]) decoder.PrintableEscapedAsItself = false;
  }
  return made;
}

namespace {
// Whether all eight bytes of the word are of those that stand for themselves in every encoding
// that the decoder's flags name: ASCII when kept; printable ASCII but the backslash when escaped.
bool plainWord(std::uint64_t word, Controls controls) {
  if (hasHighByte(word)) return false;
  if (controls == Controls::Keep) return true;
  return !hasByteBelow(word, 0x20) && !hasByte(word, 0x7F) && !hasByte(word, '\\');
}

// How many bytes from the start stand for themselves in a single-byte encoding.
std::size_t bytesAsThemselves(const TextDecoder& decoder, std::string_view bytes, Controls controls) {
  const std::array<bool, 256>& asItself = controls == Controls::Escape ? decoder.EscapedAsItself : decoder.KeptAsItself;
  std::size_t end = 0;
  if (controls == Controls::Escape ? decoder.PrintableEscapedAsItself : decoder.AsciiKeptAsItself) {
    while (end + WordBytes <= bytes.size() && plainWord(loadWord(bytes.data() + end), controls)) end += WordBytes;
  }
  while (end < bytes.size() && asItself[static_cast<unsigned char>(bytes[end])]) ++end;
  return end;
}
}  // namespace

void decodeText(TextDecoder& decoder, std::string_view bytes, Controls controls, std::string& text) {
  if (decoder.SingleByte) {
    const std::array<std::string, 256>& table = controls == Controls::Escape ? decoder.Escaped : decoder.Kept;
    while (!bytes.empty()) {
      std::size_t run = bytesAsThemselves(decoder, bytes, controls);
      text.append(bytes.data(), run);
      if (run == bytes.size()) break;
      text += table[static_cast<unsigned char>(bytes[run])];
      bytes.remove_prefix(run + 1);
    }
    return;
  }
  if (controls == Controls::Keep) {
    convert(decoder.Converter, bytes, text);
    return;
  }
  std::string converted;
  convert(decoder.Converter, bytes, converted);
  appendEscapedControls(converted, text);
}

bool isOwnText(const TextDecoder& decoder, std::string_view bytes, Controls controls) {
  return decoder.SingleByte && bytesAsThemselves(decoder, bytes, controls) == bytes.size();
}

std::string_view decodedText(TextDecoder& decoder, std::string_view bytes, Controls controls, std::string& storage) {
  std::size_t run = decoder.SingleByte ? bytesAsThemselves(decoder, bytes, controls) : 0;
  if (decoder.SingleByte && run == bytes.size()) return bytes;
  storage.assign(bytes.data(), run);
  decodeText(decoder, bytes.substr(run), controls, storage);
  return storage;
}
