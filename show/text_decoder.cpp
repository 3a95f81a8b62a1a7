#include "text_decoder.h"

#include <cerrno>

#include "show_failure.h"

namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

void appendEscaped(unsigned char byte, std::string& text) {
  constexpr char Digits[] = "0123456789abcdef";
  if (byte == '\\') {
    text += "\\\\";
  } else {
    text += "\\x";
    text += Digits[byte >> 4];
    text += Digits[byte & 0xF];
  }
}

// Converts the bytes through iconv; what the encoding does not know becomes U+FFFD, one byte at
// a time, so that the rest still converts.
void convert(iconv_t converter, std::string_view bytes, std::string& text) {
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char chunk[1024];
  while (inLeft > 0) {
    char* out = chunk;
    std::size_t outLeft = sizeof chunk;
    std::size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
    text.append(chunk, static_cast<std::size_t>(out - chunk));
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      text += ReplacementCharacter;
      ++in;
      --inLeft;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // The shift state back to its start, for encodings that have one.
  char* out = chunk;
  std::size_t outLeft = sizeof chunk;
  iconv(converter, nullptr, nullptr, &out, &outLeft);
  text.append(chunk, static_cast<std::size_t>(out - chunk));
}

}  // namespace

TextDecoder newTextDecoder(const std::string& encoding) {
  TextDecoder decoder;
  decoder.Converter = iconv_open("UTF-8", encoding.c_str());
  if (decoder.Converter == reinterpret_cast<iconv_t>(-1)) {
    failShow(WrongUsage, "", "unknown encoding '" + encoding + "'");
  }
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
    decoder.Characters[static_cast<std::size_t>(byte)].assign(out, static_cast<std::size_t>(outPointer - out));
  }
  iconv(decoder.Converter, nullptr, nullptr, nullptr, nullptr);
  return decoder;
}

void decodeText(TextDecoder& decoder, std::string_view bytes, Controls controls, std::string& text) {
  auto escaped = [&](unsigned char byte) { return controls == Controls::Escape && (isControl(byte) || byte == '\\'); };
  if (decoder.SingleByte) {
    for (char c : bytes) {
      auto byte = static_cast<unsigned char>(c);
      if (escaped(byte)) {
        appendEscaped(byte, text);
      } else {
        text += decoder.Characters[byte];
      }
    }
    return;
  }
  // Runs between escaped bytes go through iconv as they are.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && !escaped(static_cast<unsigned char>(bytes[i]))) continue;
    convert(decoder.Converter, bytes.substr(start, i - start), text);
    if (i < bytes.size()) appendEscaped(static_cast<unsigned char>(bytes[i]), text);
    start = i + 1;
  }
}
