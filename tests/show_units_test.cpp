// marmot-show's pieces on their own: the decoder's output is valid UTF-8 whatever the bytes and
// the encoding, the text form's escapes, SHA-1 and the contacts' UIDs and their counts of equal names, and what each
// writer makes of a record.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "byte_words.h"
#include "check_report.h"
#include "contact_uid.h"
#include "escaped_controls.h"
#include "record_formats.h"
#include "record_layout.h"
#include "show_options.h"
#include "text_decoder.h"

namespace {

using namespace std::string_literals;

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

// The well-formed UTF-8 byte sequences, row by row (RFC 3629, section 4): the range of each byte.
struct ByteRange {
  unsigned char Low, High;
};
// clang-format off
const std::vector<std::vector<ByteRange>> WellFormed = {
    {{0x00, 0x7F}},
    {{0xC2, 0xDF}, {0x80, 0xBF}},
    {{0xE0, 0xE0}, {0xA0, 0xBF}, {0x80, 0xBF}},
    {{0xE1, 0xEC}, {0x80, 0xBF}, {0x80, 0xBF}},
    {{0xED, 0xED}, {0x80, 0x9F}, {0x80, 0xBF}},
    {{0xEE, 0xEF}, {0x80, 0xBF}, {0x80, 0xBF}},
    {{0xF0, 0xF0}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}},
    {{0xF1, 0xF3}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}},
    {{0xF4, 0xF4}, {0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}},
};
// clang-format on

// The code points of the text, or nothing when it is not valid UTF-8.
std::optional<std::vector<char32_t>> codePoints(std::string_view text) {
  std::vector<char32_t> points;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::vector<ByteRange>* match = nullptr;
    for (const std::vector<ByteRange>& row : WellFormed) {
      if (at + row.size() > text.size()) continue;
      bool fits = true;
      for (std::size_t i = 0; i < row.size() && fits; ++i) {
        auto byte = static_cast<unsigned char>(text[at + i]);
        fits = byte >= row[i].Low && byte <= row[i].High;
      }
      if (fits) match = &row;
    }
    if (match == nullptr) return std::nullopt;
    const std::size_t length = match->size();
    constexpr unsigned char LeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t point = static_cast<unsigned char>(text[at]) & LeadBits[length];
    for (std::size_t i = 1; i < length; ++i) point = point << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    points.push_back(point);
    at += length;
  }
  return points;
}

bool isValidUtf8(std::string_view text) { return codePoints(text).has_value(); }

std::string hex(std::string_view bytes) {
  std::string out;
  char digits[4];
  for (char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02X ", static_cast<unsigned char>(c));
    out += digits;
  }
  return out;
}

std::string utf8Of(char32_t point) {
  std::string out;
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | point >> 6);
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | point >> 12);
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | point >> 18);
    out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
  return out;
}

// The text form read back: every escape turned into its character again; nothing when a
// backslash begins no escape of the text form.
std::optional<std::string> unescaped(std::string_view text) {
  auto hexDigits = [&](std::size_t at, std::size_t count) -> std::optional<char32_t> {
    if (at + count > text.size()) return std::nullopt;
    char32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text[at + i];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value << 4 | static_cast<char32_t>(digit);
    }
    return value;
  };
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '\\') {
      out += text[at++];
      continue;
    }
    if (at + 1 >= text.size()) return std::nullopt;
    char kind = text[at + 1];
    if (kind == '\\') {
      out += '\\';
      at += 2;
      continue;
    }
    std::size_t count = kind == 'x' ? 2 : kind == 'u' ? 4 : 0;
    std::optional<char32_t> point = count == 0 ? std::nullopt : hexDigits(at + 2, count);
    if (!point || !mustBeEscaped(*point)) return std::nullopt;
    out += utf8Of(*point);
    at += 2 + count;
  }
  return out;
}

// A decoder for the test's lifetime, its converter given back at the end.
struct Decoder {
  TextDecoder Text;
  explicit Decoder(const std::string& encoding) : Text(std::move(newTextDecoder(encoding).value())) {}
  ~Decoder() { iconv_close(Text.Converter); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  std::string decode(std::string_view bytes, Controls controls) {
    std::string text;
    decodeText(Text, bytes, controls, text);
    return text;
  }
};

// Both forms of the bytes are valid UTF-8, the escaped one holds no control as it is, and reading
// its escapes back gives the kept form.
void expectSoundText(Decoder& decoder, std::string_view bytes, const std::string& encoding) {
  std::string kept = decoder.decode(bytes, Controls::Keep);
  std::string escaped = decoder.decode(bytes, Controls::Escape);
  ASSERT_TRUE(isValidUtf8(kept)) << encoding << ": " << hex(bytes) << "-> " << hex(kept);
  std::optional<std::vector<char32_t>> points = codePoints(escaped);
  ASSERT_TRUE(points) << encoding << ": " << hex(bytes) << "-> " << hex(escaped);
  for (char32_t point : *points) {
    ASSERT_FALSE(mustBeEscaped(point)) << encoding << ": " << hex(bytes) << "-> " << hex(escaped);
  }
  EXPECT_EQ(unescaped(escaped), kept) << encoding << ": " << hex(bytes) << "-> " << hex(escaped);
}

TEST(ShowDecoder, WhatIsNoScalarValueBecomesTheReplacementCharacter) {
  struct Case {
    const char* What;
    std::string Bytes;
  };
  // clang-format off
  const Case cases[] = {
      {"above U+10FFFF",              "\xF4\x90\x80\x80"},
      {"lead F5",                     "\xF5\x80\x80\x80"},
      {"lead F6",                     "\xF6\x80\x80\x80"},
      {"lead F7",                     "\xF7\xBF\xBF\xBF"},
      {"five bytes",                  "\xF8\x88\x80\x80\x80"},
      {"six bytes",                   "\xFC\x84\x80\x80\x80\x80"},
      {"FE and FF",                   "\xFE\xFF"},
      {"surrogate D800",              "\xED\xA0\x80"},
      {"surrogate DFFF",              "\xED\xBF\xBF"},
      {"overlong slash in two",       "\xC0\xAF"},
      {"overlong C1",                 "\xC1\xBF"},
      {"overlong slash in three",     "\xE0\x80\xAF"},
      {"overlong U+FFFF in four",     "\xF0\x8F\xBF\xBF"},
      {"lone continuation",           "\x80"},
      {"two of three bytes",          "\xE2\x82"},
      {"three of four bytes",         "\xF0\x9F\x98"},
      {"lead then ASCII",             "\xC3" "A"},
  };
  // clang-format on
  Decoder decoder("UTF-8");
  for (const Case& c : cases) {
    // A byte that ends a broken sequence but is a character of its own stays one, and so do the
    // characters either side.
    const std::string after = c.Bytes.back() == 'A' ? "Az" : "z";
    auto replacedBetween = [&](std::string_view text) {
      if (!text.starts_with("a") || !text.ends_with(after)) return false;
      text = text.substr(1, text.size() - 1 - after.size());
      if (text.empty()) return false;
      while (text.starts_with(Replacement)) text.remove_prefix(Replacement.size());
      return text.empty();
    };
    for (Controls controls : {Controls::Keep, Controls::Escape}) {
      std::string text = decoder.decode("a" + c.Bytes + "z", controls);
      EXPECT_TRUE(replacedBetween(text)) << c.What << ": " << hex(text);
      // Cut short at the end of the field as well.
      EXPECT_EQ(decoder.decode(c.Bytes, controls).substr(0, 3), Replacement) << c.What;
      EXPECT_TRUE(isValidUtf8(decoder.decode(c.Bytes, controls))) << c.What;
    }
    // Text that claims to be UTF-8 is checked the same way.
    std::string checked;
    appendValidUtf8("a" + c.Bytes + "z", checked);
    EXPECT_TRUE(replacedBetween(checked)) << c.What << ": " << hex(checked);
  }
}

TEST(ShowDecoder, ValidUtf8PassesUnchanged) {
  // The ends of each range of lengths, either side of the surrogates, and the last code point.
  // clang-format off
  const std::string texts[] = {
      "plain ASCII ~",
      "\xC2\xA0\xDF\xBF",          // U+00A0, U+07FF
      "\xE0\xA0\x80\xED\x9F\xBF",  // U+0800, U+D7FF
      "\xEE\x80\x80\xEF\xBF\xBF",  // U+E000, U+FFFF
      "\xF0\x90\x80\x80",          // U+10000
      "\xF4\x8F\xBF\xBF",          // U+10FFFF
      "caf\xC3\xA9 \xE2\x82\xAC 5 \xF0\x9D\x84\x9E",
  };
  // clang-format on
  Decoder decoder("UTF-8");
  for (const std::string& text : texts) {
    EXPECT_EQ(decoder.decode(text, Controls::Keep), text) << hex(text);
    EXPECT_EQ(decoder.decode(text, Controls::Escape), text) << hex(text);
    std::string checked;
    appendValidUtf8(text, checked);
    EXPECT_EQ(checked, text) << hex(text);
  }
}

TEST(ShowDecoder, EveryByteOfASingleByteEncodingGivesValidText) {
  for (const std::string encoding : {"CP437", "ISO-8859-1", "IBM037", "CP1252", "KOI8-R"}) {
    Decoder decoder(encoding);
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
      std::string one(1, static_cast<char>(byte));
      all += one;
      // No byte is lost: one that is no character of the encoding becomes U+FFFD.
      EXPECT_FALSE(decoder.decode(one, Controls::Keep).empty()) << encoding << " " << byte;
      expectSoundText(decoder, one, encoding);
    }
    expectSoundText(decoder, all, encoding);
  }
  // Latin-1 is the first 256 code points.
  Decoder latin1("ISO-8859-1");
  for (char32_t byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(latin1.decode(std::string(1, static_cast<char>(byte)), Controls::Keep), utf8Of(byte))
        << static_cast<unsigned>(byte);
  }
}

// The text of bytes as iconv makes it of the whole buffer at once, checked and escaped the ways the
// decoder promises.
std::string throughIconv(const std::string& encoding, std::string_view bytes, Controls controls) {
  iconv_t converter = iconv_open("UTF-8", encoding.c_str());
  std::string converted(bytes.size() * 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  char* out = converted.data();
  std::size_t inLeft = bytes.size(), outLeft = converted.size();
  EXPECT_NE(iconv(converter, &in, &inLeft, &out, &outLeft), static_cast<std::size_t>(-1)) << encoding;
  iconv_close(converter);
  converted.resize(converted.size() - outLeft);
  std::string kept, escaped;
  appendValidUtf8(converted, kept);
  appendEscapedControls(kept, escaped);
  return controls == Controls::Keep ? kept : escaped;
}

TEST(ShowDecoder, ASingleByteEncodingsRunsOfBytesGiveWhatIconvGives) {
  // Bytes that stand for themselves in one form and not in the other, bytes that map to another
  // ASCII byte (EBCDIC), runs at the start and at the end, and every byte next to every kind.
  std::string bytes = "plain run " + std::string(1, '\0') + "\x1B\\x\x7F\x80\xFF end";
  for (int byte = 0; byte < 256; ++byte) bytes += std::string(1, static_cast<char>(byte)) + "ab";
  for (int byte = 255; byte >= 0; --byte) bytes += static_cast<char>(byte);
  for (const std::string encoding : {"CP437", "ISO-8859-1", "KOI8-R", "IBM037", "CP850"}) {
    Decoder decoder(encoding);
    ASSERT_TRUE(decoder.Text.SingleByte) << encoding;
    for (Controls controls : {Controls::Keep, Controls::Escape}) {
      EXPECT_EQ(decoder.decode(bytes, controls), throughIconv(encoding, bytes, controls)) << encoding;
      EXPECT_EQ(decoder.decode("tail \x80", controls), throughIconv(encoding, "tail \x80", controls)) << encoding;
      // The text shown without a copy where the bytes stand for themselves is the same text.
      std::string storage;
      for (std::string_view piece : {std::string_view(bytes), std::string_view("plain run"), std::string_view("")}) {
        EXPECT_EQ(decodedText(decoder.Text, piece, controls, storage),
                  throughIconv(encoding, std::string(piece), controls))
            << encoding << " " << piece.size() << " bytes";
      }
    }
  }
}

// The decoder passes runs of bytes that stand for themselves eight at a time; a byte that does not
// is found wherever it stands, in an encoding where ASCII stands for itself and in one where it
// does not. A record is its own text only where every byte of it is.
TEST(ShowDecoder, EveryByteIsDecodedWhereverItStandsInARun) {
  constexpr std::size_t RunLength = 20;
  for (const std::string encoding : {"CP437", "ISO-8859-1", "IBM037"}) {
    Decoder decoder(encoding);
    for (Controls controls : {Controls::Keep, Controls::Escape}) {
      std::vector<std::string> runTexts;
      for (std::size_t length = 0; length < RunLength; ++length) {
        runTexts.push_back(throughIconv(encoding, std::string(length, 'a'), controls));
      }
      for (int byte = 0; byte < 256; ++byte) {
        const std::string byteText = throughIconv(encoding, std::string(1, static_cast<char>(byte)), controls);
        for (std::size_t at = 0; at < RunLength; ++at) {
          std::string bytes(RunLength, 'a');
          bytes[at] = static_cast<char>(byte);
          const std::string expected = runTexts[at] + byteText + runTexts[RunLength - 1 - at];
          std::string storage;
          ASSERT_EQ(decodedText(decoder.Text, bytes, controls, storage), expected)
              << encoding << " byte " << byte << " at " << at;
          ASSERT_EQ(isOwnText(decoder.Text, bytes, controls), expected == bytes)
              << encoding << " byte " << byte << " at " << at;
        }
      }
    }
  }
}

TEST(ShowDecoder, RandomBytesInMultiByteEncodingsGiveValidText) {
  std::mt19937 random(20240611);
  // Bytes that begin, continue and break the sequences of these encodings, beside any byte.
  const std::string edges = "\x00\x1B+-\x7F\x80\x81\x9F\xA0\xBF\xC0\xC1\xC2\xD8\xDC\xE0\xED\xEF\xF0\xF4\xF5\xFC\xFF"s;
  for (const std::string encoding : {"UTF-8", "UTF-7", "UTF-16", "SHIFT_JIS"}) {
    Decoder decoder(encoding);
    for (int round = 0; round < 400; ++round) {
      std::string bytes(random() % 48, '\0');
      for (char& c : bytes) {
        c = random() % 2 ? edges[random() % edges.size()] : static_cast<char>(random() % 256);
      }
      expectSoundText(decoder, bytes, encoding);
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(ShowDecoder, AnUnknownEncodingGivesNoDecoder) { EXPECT_FALSE(newTextDecoder("NO-SUCH-CHARSET").has_value()); }

TEST(ShowDecoder, TheTextFormEscapesControlsOnceDecoded) {
  struct Case {
    const char* Encoding;
    std::string Bytes;
    std::string Escaped;
    std::string Kept;
  };
  // clang-format off
  const Case cases[] = {
      {"ISO-8859-1", "\x9B",         "\\u009b",  "\xC2\x9B"},
      {"ISO-8859-1", "\x80\x9F",     "\\u0080\\u009f", "\xC2\x80\xC2\x9F"},
      {"ISO-8859-1", "\xA0",         "\xC2\xA0", "\xC2\xA0"},
      {"UTF-8",      "\xC2\x9B",     "\\u009b",  "\xC2\x9B"},
      {"UTF-8",      "\xC2\x9D",     "\\u009d",  "\xC2\x9D"},
      {"UTF-8",      "\xE2\x80\xAE", "\\u202e",  "\xE2\x80\xAE"},
      {"UTF-8",      "\xE2\x80\xAA", "\\u202a",  "\xE2\x80\xAA"},
      {"UTF-8",      "\xE2\x80\x8E", "\\u200e",  "\xE2\x80\x8E"},
      {"UTF-8",      "\xE2\x80\x8F", "\\u200f",  "\xE2\x80\x8F"},
      {"UTF-8",      "\xE2\x81\xA6", "\\u2066",  "\xE2\x81\xA6"},
      {"UTF-8",      "\xE2\x81\xA7", "\\u2067",  "\xE2\x81\xA7"},
      {"UTF-8",      "\xE2\x81\xA8", "\\u2068",  "\xE2\x81\xA8"},
      {"UTF-8",      "\xE2\x81\xA9", "\\u2069",  "\xE2\x81\xA9"},
      {"UTF-8",      "\xD8\x9C",     "\\u061c",  "\xD8\x9C"},
      {"ISO-8859-6", "\xAC\xBB",     "\xD8\x8C\xD8\x9B", "\xD8\x8C\xD8\x9B"},
      // Their neighbours are characters like any other.
      {"UTF-8",      "\xE2\x80\x8D\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
                     "\xE2\x80\x8D\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
                     "\xE2\x80\x8D\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      {"UTF-8",      "a\x1B[31mb",   "a\\x1b[31mb", "a\x1B[31mb"},
      {"UTF-7",      "+ABs-",        "\\x1b",    "\x1B"},
      {"IBM037",     "\x27",         "\\x1b",    "\x1B"},
      {"CP437",      "\x00"s,        "\\x00",    "\x00"s},
      {"CP437",      "\x09\x0A\x0D\x1F", "\\x09\\x0a\\x0d\\x1f", "\x09\x0A\x0D\x1F"},
      {"CP437",      "\x7F",         "\\x7f",    "\x7F"},
      {"CP437",      "a\\b",         "a\\\\b",   "a\\b"},
      {"CP437",      "\\x41",        "\\\\x41",  "\\x41"},
      {"CP437",      " ~",           " ~",       " ~"},
  };
  // clang-format on
  for (const Case& c : cases) {
    Decoder decoder(c.Encoding);
    EXPECT_EQ(decoder.decode(c.Bytes, Controls::Escape), c.Escaped) << c.Encoding << ": " << hex(c.Bytes);
    EXPECT_EQ(decoder.decode(c.Bytes, Controls::Keep), c.Kept) << c.Encoding << ": " << hex(c.Bytes);
    std::string escaped;
    appendEscapedControls(c.Kept, escaped);
    EXPECT_EQ(escaped, c.Escaped) << hex(c.Kept);
  }
}

// The program's set of escaped controls is the page's, over every scalar value: the text form
// escapes exactly those, and the writers' check for a control of more than one byte finds exactly
// those of more than one byte. A code point that one side escapes and the other does not fails
// here, in the quick suite, before the fuzzer meets it by chance.
TEST(ShowDecoder, EveryCodePointIsEscapedExactlyWhenThePageSaysSo) {
  std::string all, expected;
  for (char32_t point = 0; point <= 0x10FFFF; ++point) {
    if (point >= 0xD800 && point <= 0xDFFF) continue;
    const std::string text = utf8Of(point);
    char form[16];
    std::snprintf(form, sizeof form, point < 0x80 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(point));
    const std::string escape = point == '\\' ? "\\\\" : mustBeEscaped(point) ? form : text;
    std::string escaped;
    appendEscapedControls(text, escaped);
    ASSERT_EQ(escaped, escape) << "U+" << std::hex << static_cast<unsigned>(point);
    std::uint32_t found = 0;
    const std::size_t length = wideControlAt(text + "a", found);
    ASSERT_EQ(length, text.size() > 1 && mustBeEscaped(point) ? text.size() : 0)
        << "U+" << std::hex << static_cast<unsigned>(point);
    if (length != 0) {
      ASSERT_EQ(found, point);
    }
    all += text;
    expected += escape;
  }
  // The decoder's own way through valid UTF-8 gives the same.
  Decoder decoder("UTF-8");
  EXPECT_TRUE(decoder.decode(all, Controls::Escape) == expected);
  EXPECT_TRUE(decoder.decode(all, Controls::Keep) == all);
}

std::string hexOf(const Sha1Digest& digest) {
  std::string out;
  char digits[3];
  for (std::uint8_t byte : digest) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    out += digits;
  }
  return out;
}

TEST(ContactUid, Sha1GivesTheKnownDigests) {
  // FIPS 180's examples, and lengths either side of the block where the padding needs a second one
  // (the digests of hashlib.sha1(b"a" * n)).
  // clang-format off
  const std::pair<std::string, const char*> cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"",    "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // clang-format on
  for (const auto& [message, digest] : cases) EXPECT_EQ(hexOf(sha1(message)), digest) << message.size() << " bytes";
  // The same through the plain code and through the processor's SHA extensions, where it has them.
  std::vector<Sha1Way> ways{Sha1Way::Plain};
  if (fastestSha1Way() == Sha1Way::Extensions) ways.push_back(Sha1Way::Extensions);
  for (Sha1Way way : ways) {
    for (const auto& [message, digest] : cases) {
      EXPECT_EQ(hexOf(sha1(message, way)), digest)
          << message.size() << " bytes" << (way == Sha1Way::Extensions ? ", extensions" : ", plain");
    }
  }
}

// A contact's fields under the names of a layout, with the bytes given for the named ones.
std::vector<ContactField> contactFields(std::span<const std::string_view> names,
                                        const std::vector<std::pair<std::string_view, std::string_view>>& bytes) {
  std::vector<ContactField> fields;
  for (std::string_view name : names) {
    ContactField field{name, {}};
    for (const auto& [wanted, value] : bytes) {
      if (wanted == name) field.Bytes = value;
    }
    fields.push_back(field);
  }
  return fields;
}

const std::vector<std::pair<std::string_view, std::string_view>> Smith = {
    {"last_name", "Smith"},  {"first_name", "John"},    {"middle_initial", "Q"},
    {"street", "12 Elm St"}, {"town", "Springfield"},   {"state", "IL"},
    {"zip", "62701"},        {"phone", "217-555-0142"}, {"notes", "caf\x82!"}};

TEST(ContactUid, IsAVersion5UuidOfTheNamesAndTheCountOfEarlierOnes) {
  const std::regex form("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::vector<ContactField> fields = contactFields(OldRecordFieldNames, Smith);
  // python3 -c "import hashlib,uuid;ns=uuid.UUID('6b1f3c52-9e04-4d8a-a177-2c5e90d346b8');
  //   n=b'5:Smith;4:John;1:Q;1';print(uuid.UUID(bytes=hashlib.sha1(ns.bytes+n).digest()[:16],version=5))"
  EXPECT_EQ(contactUid(fields, 1), "urn:uuid:ddf7b6ee-a996-51ce-98e5-b26994ccf5ac");
  // python3 -c "import uuid;print(uuid.uuid5(uuid.UUID('6b1f3c52-9e04-4d8a-a177-2c5e90d346b8'),'0:;0:;0:;0'))"
  EXPECT_EQ(contactUid(contactFields(OldRecordFieldNames, {}), 0), "urn:uuid:0e5f5fc3-03e4-554e-b1f7-5522db23e62e");

  // Names whose hashed bytes need one block and just not (55 and 56 bytes), and two blocks (94):
  // python3 -c "import hashlib,uuid;ns=uuid.UUID('6b1f3c52-9e04-4d8a-a177-2c5e90d346b8');
  //   n=b'28:'+b'L'*28+b';0:;0:;7';print(uuid.UUID(bytes=hashlib.sha1(ns.bytes+n).digest()[:16],version=5))"
  const std::string last28(28, 'L'), last29(29, 'L'), wide(30, 'W'), given(30, 'x');
  EXPECT_EQ(contactUid(contactFields(OldRecordFieldNames, {{"last_name", last28}}), 7),
            "urn:uuid:65fc2c88-6ae5-5e47-b5b4-71ec3878c730");
  EXPECT_EQ(contactUid(contactFields(OldRecordFieldNames, {{"last_name", last29}}), 7),
            "urn:uuid:bcf21165-fe62-52e4-8be5-bcdc922b7ba1");
  EXPECT_EQ(contactUid(contactFields(OldRecordFieldNames,
                                     {{"last_name", wide}, {"first_name", given}, {"middle_initial", "Q"}}),
                       123456),
            "urn:uuid:67843dc9-cd4f-5552-9a7d-cc6813c17881");

  std::vector<std::string> seen;
  for (std::int64_t earlier = 0; earlier < 300; ++earlier) {
    std::string uid = contactUid(fields, earlier);
    EXPECT_TRUE(std::regex_match(uid, form)) << uid;
    for (const std::string& other : seen) ASSERT_NE(uid, other) << earlier;
    seen.push_back(uid);
  }
}

TEST(ContactUid, OnlyTheNamesCount) {
  const std::string uid = contactUid(contactFields(OldRecordFieldNames, Smith), 0);
  // The address, the phone, the notes and the unnamed fields leave it alone, in either layout.
  auto others = Smith;
  for (auto& [name, value] : others) {
    if (name != "last_name" && name != "first_name" && name != "middle_initial") value = "other";
  }
  others.insert(others.end(), {{"field8", "X"}, {"field10", "1234"}, {"field11", "y"}, {"field14", "z"}});
  EXPECT_EQ(contactUid(contactFields(OldRecordFieldNames, others), 0), uid);
  EXPECT_EQ(contactUid(contactFields(NewRecordFieldNames, Smith), 0), uid);
  EXPECT_EQ(contactUid(contactFields(NewRecordFieldNames, others), 0), uid);
  // Every name counts, and so does where its bytes end.
  for (std::string_view name : {"last_name", "first_name", "middle_initial"}) {
    auto changed = Smith;
    for (auto& [otherName, otherValue] : changed) {
      if (otherName == name) otherValue = otherValue.substr(1);
    }
    EXPECT_NE(contactUid(contactFields(OldRecordFieldNames, changed), 0), uid) << name;
  }
  EXPECT_NE(contactUid(contactFields(OldRecordFieldNames, {{"last_name", "ab"}}), 0),
            contactUid(contactFields(OldRecordFieldNames, {{"last_name", "a"}, {"first_name", "b"}}), 0));
}

TEST(ContactUid, EarlierContactsAreCountedByTheirNames) {
  NameCounts counts;
  std::string storage;
  auto countEarlierNames = [&](NameCounts& names, ContactNames contact) {
    return ::countEarlierNames(names, namesText(contact, storage));
  };
  const std::string_view smith[] = {"Smith", "John", "Q"}, smithNoInitial[] = {"Smith", "John", ""},
                         joined[] = {"SmithJ", "ohn", "Q"};
  EXPECT_EQ(countEarlierNames(counts, smith), 0);
  EXPECT_EQ(countEarlierNames(counts, smithNoInitial), 0);
  EXPECT_EQ(countEarlierNames(counts, joined), 0);
  EXPECT_EQ(countEarlierNames(counts, smith), 1);
  EXPECT_EQ(countEarlierNames(counts, smith), 2);
  EXPECT_EQ(countEarlierNames(counts, smithNoInitial), 1);
}

// The counts stay right as the table grows and as texts that share a start or a slot meet:
// many contacts of a few thousand names, each name met again and again, against a count kept
// the simple way.
TEST(ContactUid, CountsHoldWhileTheTableGrows) {
  NameCounts counts;
  std::map<std::string, std::int64_t> expected;
  std::string storage;
  for (std::size_t contact = 0; contact < 40000; ++contact) {
    const std::string last = "Name" + std::to_string(contact * 7919 % 3001), first(contact % 3, 'J');
    const std::string_view names[] = {last, first, contact % 5 == 0 ? "Q" : ""};
    const std::string text(namesText(names, storage));
    ASSERT_EQ(countEarlierNames(counts, text), expected[text]++) << text << " at " << contact;
  }
}

struct Writer {
  RecordWriter Records;
  explicit Writer(Format format, bool lineFeeds = false) {
    ShowOptions options;
    options.Output = format;
    options.LineFeeds = lineFeeds;
    Records = newRecordWriter(options.Output, options.LineFeeds);
  }
  // A record of these fields, the writer started for their names as a run starts it.
  std::string show(std::vector<ShownField> fields, bool blank = false, std::string_view uid = "urn:uuid:x") {
    std::vector<std::string_view> names;
    for (const ShownField& field : fields) names.push_back(field.Name);
    startRecords(Records, names);
    Records.Pending.clear();
    showRecord(Records, ShownRecord{3, fields, blank, uid});
    return Records.Pending;
  }
};

// The writers copy runs of plain bytes a word at a time, and look at every other byte on its own;
// each byte, and each control or character of more than one byte, is written the same wherever
// it stands in a value, short or long.
TEST(ShowWriters, EveryByteIsWrittenTheSameWhereverItStands) {
  std::vector<std::string> pieces = {"\r\n",         "\xC2\x85",     "\xD8\x9C", "\xE2\x80\xAE",
                                     "\xE2\x81\xA6", "\xE2\x80\x8E", "\xC3\xA9", "\xE2\x94\x80"};
  for (int byte = 0; byte < 256; ++byte) pieces.push_back(std::string(1, static_cast<char>(byte)));
  Writer json(Format::Json), card(Format::VCard), csv(Format::Csv);
  // What the writers make of a value: the JSON string, the card's note, the CSV field.
  auto jsonOf = [&](const std::string& value) {
    std::string line = json.show({{"notes", value}});
    return line.substr(10, line.size() - 13);
  };
  auto noteOf = [&](const std::string& value) {
    std::string text = card.show({{"notes", value}});
    std::size_t start = text.find("NOTE:") + 5;
    return text.substr(start, text.find("\r\nEND:VCARD") - start);
  };
  auto csvOf = [&](const std::string& value) {
    std::string row = csv.show({{"notes", value}});
    return row.substr(0, row.size() - 2);
  };
  for (const std::string& piece : pieces) {
    const std::string jsonPiece = jsonOf(piece), notePiece = noteOf(piece), csvPiece = csvOf(piece);
    const bool quoted = csvPiece.size() > piece.size();
    for (std::size_t before = 0; before < 18; ++before) {
      for (std::size_t after : {0, 1, 7, 8, 9, 17}) {
        const std::string head(before, 'h'), tail(after, 't'), value = head + piece + tail;
        ASSERT_EQ(jsonOf(value), head + jsonPiece + tail) << hex(piece) << " after " << before;
        ASSERT_EQ(noteOf(value), head + notePiece + tail) << hex(piece) << " after " << before;
        ASSERT_EQ(csvOf(value),
                  quoted ? "\"" + head + csvPiece.substr(1, csvPiece.size() - 2) + tail + "\"" : head + csvPiece + tail)
            << hex(piece) << " after " << before;
      }
    }
  }
}

// The test of eight bytes at once is exact: a word is plain when each of its bytes is, whatever
// stands next to a byte that is not; and a copy stops before the first byte that is not plain
// and writes nothing past what it copied.
TEST(ShowWriters, APlainWordIsOneOfPlainBytesOnly) {
  // Printable ASCII but the bytes that the form escapes.
  auto isPlain = [](int byte, std::string_view escaped) {
    return byte >= 0x20 && byte < 0x7F && escaped.find(static_cast<char>(byte)) == std::string_view::npos;
  };
  auto isPlainWordIn = [](PlainIn form, std::uint64_t word) {
    switch (form) {
      case PlainIn::EveryForm:
        return isPlainWord<PlainIn::EveryForm>(word);
      case PlainIn::Json:
        return isPlainWord<PlainIn::Json>(word);
      case PlainIn::VCard:
        return isPlainWord<PlainIn::VCard>(word);
    }
    return false;
  };
  const std::pair<PlainIn, std::string_view> forms[] = {
      {PlainIn::EveryForm, "\"\\,;"}, {PlainIn::Json, "\"\\"}, {PlainIn::VCard, "\\,;"}};
  for (const auto& [form, escaped] : forms) {
    for (int first = 0; first < 256; ++first) {
      for (int second = 0; second < 256; ++second) {
        for (std::size_t at = 0; at < WordBytes; ++at) {
          for (std::size_t next = at + 1; next < WordBytes; ++next) {
            char bytes[WordBytes] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};
            bytes[at] = static_cast<char>(first);
            bytes[next] = static_cast<char>(second);
            ASSERT_EQ(isPlainWordIn(form, loadWord(bytes)), isPlain(first, escaped) && isPlain(second, escaped))
                << first << " at " << at << ", " << second << " at " << next << ", escaping " << escaped;
          }
        }
      }
    }
  }
  for (std::size_t size = 0; size <= 3 * WordBytes; ++size) {
    for (std::size_t stop = 0; stop <= size; ++stop) {
      for (char notPlain : {'\0', ',', '\x80'}) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>('A' + i);
        if (stop < size) bytes[stop] = notPlain;  // else: every byte plain
        std::string out(size + WordBytes, '#');
        const std::size_t copied = copyPlainBytes(out.data(), bytes);
        if (stop == size) {
          ASSERT_EQ(copied, size);
        } else {
          ASSERT_LE(copied, stop) << size << " bytes, stop at " << stop;
        }
        EXPECT_EQ(out.substr(0, copied), bytes.substr(0, copied)) << size << " bytes, stop at " << stop;
        EXPECT_EQ(out.substr(copied), std::string(out.size() - copied, '#')) << size << " bytes, stop at " << stop;
      }
    }
  }
}

TEST(ShowWriters, VCardValuesTakeEveryLineBreakAsOneNewline) {
  // clang-format off
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb",      "a\\nb"},
      {"a\nb",        "a\\nb"},
      {"a\rb",        "a\\nb"},
      {"a\r\n\r\nb",  "a\\n\\nb"},
      {"a\n\rb",      "a\\n\\nb"},
      {"a\r\rb",      "a\\n\\nb"},
      {"a\r",         "a\\n"},
      {"a,b;c\\d",    "a\\,b\\;c\\\\d"},
      {",a;",         "\\,a\\;"},
      {"\\",          "\\\\"},
      {"\n",          "\\n"},
      {"\x1F" "a\x7F",  "\xEF\xBF\xBD" "a\xEF\xBF\xBD"},
      {"a\x01\x1B\x7F" "b\tc", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b\tc"},
  };
  // clang-format on
  Writer writer(Format::VCard);
  for (const auto& [value, text] : cases) {
    std::string card = writer.show({{"last_name", "Doe"}, {"notes", value}});
    EXPECT_NE(card.find("\r\nNOTE:" + text + "\r\n"), std::string::npos) << hex(value) << "\n" << card;
  }
}

TEST(ShowWriters, ABlankRecordHasNoCardButARowInTheOtherForms) {
  const std::vector<ShownField> blank = {{"last_name", ""}, {"notes", ""}};
  EXPECT_EQ(Writer(Format::VCard).show(blank, true), "");
  EXPECT_EQ(Writer(Format::Csv).show(blank, true), ",\r\n");
  EXPECT_EQ(Writer(Format::Json).show(blank, true), "{\"last_name\":\"\",\"notes\":\"\"}\n");
  EXPECT_EQ(Writer(Format::Text).show(blank, true), "Record 3\n");
  // A record of no name still has its card, known by its number, with its UID after the version.
  EXPECT_EQ(Writer(Format::VCard).show(blank, false, "urn:uuid:6791ef8d-5e45-5113-a4f8-f4b929b317e9"),
            "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:6791ef8d-5e45-5113-a4f8-f4b929b317e9\r\nFN:Record 3\r\n"
            "N:;;;;\r\nEND:VCARD\r\n");
}

// Each field without a property of its own that is not blank is an X-MARMOT- property, named in
// capitals, escaped and folded like any text; --raw's padding alone is blank too.
TEST(ShowWriters, EveryOtherFieldThatIsNotBlankIsAPropertyOfItsOwn) {
  Writer writer(Format::VCard);
  const std::string long76 = std::string(76, 'z');
  std::string card = writer.show({{"last_name", "Doe"},
                                  {"field8", "3125"},
                                  {"field10", ""},
                                  {"street", "Elm"},
                                  {"field11", "a,b;c\\d\r\ne\x01"},
                                  {"field12", "  \0 "s},
                                  {"field14", long76},
                                  {"field15", " x"}});
  EXPECT_EQ(card,
            "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:x\r\nFN:Doe\r\nN:Doe;;;;\r\nADR:;;Elm;;;;\r\n"
            "X-MARMOT-FIELD8:3125\r\n"
            "X-MARMOT-FIELD11:a\\,b\\;c\\\\d\\ne\xEF\xBF\xBD\r\n"
            "X-MARMOT-FIELD14:" +
                long76.substr(0, 75 - 17) + "\r\n " + long76.substr(75 - 17) +
                "\r\n"
                "X-MARMOT-FIELD15: x\r\n"
                "END:VCARD\r\n");
}

TEST(ShowWriters, VCardFoldingNeverSplitsACharacter) {
  Writer writer(Format::VCard);
  const std::string mixed =
      "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"
      "a";  // 2, 3, 4 and 1 octets
  for (std::size_t lead = 0; lead < 10; ++lead) {
    std::string notes = std::string(lead, 'x');
    while (notes.size() < 400) notes += mixed;
    std::string card = writer.show({{"last_name", "Doe"}, {"notes", notes}});
    ASSERT_TRUE(card.ends_with("\r\n"));
    std::string unfolded;
    for (std::size_t at = 0; at < card.size();) {
      std::size_t end = card.find("\r\n", at);
      std::string_view line(card.data() + at, end - at);
      EXPECT_LE(line.size(), 75u) << lead;
      EXPECT_TRUE(isValidUtf8(line)) << lead << ": " << hex(line);
      if (line.starts_with(' ')) {
        line.remove_prefix(1);
      } else if (at > 0) {
        unfolded += '\n';
      }
      unfolded += line;
      at = end + 2;
    }
    EXPECT_NE(unfolded.find("\nNOTE:" + notes + "\n"), std::string::npos) << lead;
  }
  // A line of 75 octets is not folded; one of 76 is.
  EXPECT_NE(
      writer.show({{"notes", std::string(70, 'n')}}).find("\r\nNOTE:" + std::string(70, 'n') + "\r\nEND:VCARD\r\n"),
      std::string::npos);
  EXPECT_NE(writer.show({{"notes", std::string(71, 'n')}}).find("\r\nNOTE:" + std::string(70, 'n') + "\r\n n\r\n"),
            std::string::npos);
}

TEST(ShowWriters, CsvQuotesWhatWouldBreakARow) {
  // clang-format off
  const std::pair<std::string, std::string> cases[] = {
      {"plain",      "plain"},
      {"",           ""},
      {"a,b",        "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"",         "\"\"\"\""},
      {"a\rb",       "\"a\rb\""},
      {"a\nb",       "\"a\nb\""},
      {"a\r\nb",     "\"a\r\nb\""},
      {",ab",        "\",ab\""},
      {"ab,",        "\"ab,\""},
      {"\"ab",       "\"\"\"ab\""},
      {"ab\"",       "\"ab\"\"\""},
      {"\nab",       "\"\nab\""},
      {"ab\r",       "\"ab\r\""},
      {"tab\there",  "tab\there"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  // clang-format on
  for (bool lineFeeds : {false, true}) {
    Writer writer(Format::Csv, lineFeeds);
    const std::string end = lineFeeds ? "\n" : "\r\n";
    for (const auto& [value, field] : cases) {
      EXPECT_EQ(writer.show({{"last_name", value}, {"notes", "x"}}), field + ",x" + end) << hex(value);
    }
    const std::string_view names[] = {"last_name", "notes"};
    writer.Records.Pending.clear();
    startRecords(writer.Records, names);
    EXPECT_EQ(writer.Records.Pending, "last_name,notes" + end);
  }
}

TEST(ShowWriters, JsonEscapesQuotesBackslashesAndControls) {
  // clang-format off
  const std::pair<std::string, std::string> cases[] = {
      {"a\\b",       "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"\r\n\t",     "\\r\\n\\t"},
      {"\b\f",       "\\b\\f"},
      {"\x00\x01\x1B\x1F"s, "\\u0000\\u0001\\u001b\\u001f"},
      {"\x7F/",      "\\u007f/"},
      {"\"ab\\",     "\\\"ab\\\\"},
      {"\x01" "ab\x1F", "\\u0001ab\\u001f"},
      {"caf\xC3\xA9 \xE2\x80\xAE", "caf\xC3\xA9 \\u202e"},
  };
  // clang-format on
  Writer writer(Format::Json);
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(writer.show({{"notes", value}}), "{\"notes\":\"" + text + "\"}\n") << hex(value);
  }
}

// The controls of more than one byte, C1 and the bidirectional ones, are controls in every form:
// JSON escapes them, a card replaces them, the text form escapes them; their neighbours, and the
// characters that share their first bytes, are characters like any other.
TEST(ShowWriters, EachFormatTakesC1AndTheBidirectionalControlsAsControls) {
  // clang-format off
  const std::pair<std::string, std::string> controls[] = {
      {"\xC2\x80", "0080"}, {"\xC2\x85", "0085"}, {"\xC2\x9F", "009f"}, {"\xD8\x9C", "061c"},
      {"\xE2\x80\x8E", "200e"}, {"\xE2\x80\x8F", "200f"}, {"\xE2\x80\xAA", "202a"}, {"\xE2\x80\xAE", "202e"},
      {"\xE2\x81\xA6", "2066"}, {"\xE2\x81\xA9", "2069"},
  };
  const std::string characters[] = {
      "\xC2\xA0", "\xC2\xBF", "\xD8\x9B", "\xD8\x9D", "\xE2\x80\x8D", "\xE2\x80\x90", "\xE2\x80\xA9",
      "\xE2\x80\xAF", "\xE2\x81\xA5", "\xE2\x81\xAA", "\xE2\x94\x80", "\xC3\xA9",
  };
  // clang-format on
  Writer json(Format::Json), card(Format::VCard);
  for (const auto& [control, hexDigits] : controls) {
    const std::string value = "a" + control + "b" + control;
    EXPECT_EQ(json.show({{"notes", value}}), "{\"notes\":\"a\\u" + hexDigits + "b\\u" + hexDigits + "\"}\n")
        << hexDigits;
    EXPECT_NE(card.show({{"last_name", "Doe"}, {"notes", value}})
                  .find("\r\nNOTE:a" + std::string(Replacement) + "b" + std::string(Replacement) + "\r\n"),
              std::string::npos)
        << hexDigits;
    std::string text;
    appendEscapedControls(value, text);
    EXPECT_EQ(text, "a\\u" + hexDigits + "b\\u" + hexDigits) << hexDigits;
  }
  for (const std::string& character : characters) {
    const std::string value = "a" + character + "b" + character;
    EXPECT_EQ(json.show({{"notes", value}}), "{\"notes\":\"" + value + "\"}\n") << hex(character);
    EXPECT_NE(card.show({{"last_name", "Doe"}, {"notes", value}}).find("\r\nNOTE:" + value + "\r\n"), std::string::npos)
        << hex(character);
    std::string text;
    appendEscapedControls(value, text);
    EXPECT_EQ(text, value) << hex(character);
  }
}

// What a check takes for bytes that no contact holds, and what real data files hold: padding of
// blanks and zero bytes, code page 437's letters, CR LF in the notes.
TEST(ShowCheck, ContactBytesAreToldFromTextAndControls) {
  std::string letters(176, ' ');
  letters.replace(0, 6, "M\x81ller");  // code page 437's u with diaeresis
  for (int byte = 0x80; byte <= 0xFF; ++byte)
    letters[20 + static_cast<std::size_t>(byte - 0x80)] = static_cast<char>(byte);
  std::string notes(176, ' ');
  notes.replace(136, 12, "first\r\nthen");
  notes.replace(150, 26, std::string(26, '\0'));
  std::string endsInLineBreak = notes;
  endsInLineBreak.replace(174, 2, "\r\n");
  std::string textLines = std::string(100, 'a') + "\n" + std::string(100, 'b') + "\n";
  struct Case {
    std::string Title;
    std::vector<std::string> Pieces;
    NotRecords Expected;
    std::int64_t ControlOffset = -1;
  };
  const std::vector<Case> cases = {
      {"an empty file, of no records", {}, NotRecords::None},
      {"blanks and code page 437's letters", {letters}, NotRecords::None},
      {"CR LF in the notes and zero bytes of padding", {notes}, NotRecords::None},
      {"a record whose notes end in a line break, its padding zero bytes", {endsInLineBreak}, NotRecords::None},
      {"one byte less than a record", {letters.substr(1)}, NotRecords::Short},
      {"text lines", {textLines}, NotRecords::TextLines},
      {"text lines read in two pieces", {textLines.substr(0, 150), textLines.substr(150)}, NotRecords::TextLines},
      {"a tab", {letters, "ab\tc" + letters}, NotRecords::Control, 178},
      {"DEL", {letters + "\x7f"}, NotRecords::Control, 176},
      {"a control of C0", {"\x01" + letters}, NotRecords::Control, 0},
      // A text file with a control in it is text lines first.
      {"text lines with a control", {"\x1b" + textLines}, NotRecords::TextLines, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    ContactBytesTest test;
    for (const std::string& piece : c.Pieces) testContactBytes(test, piece);
    EXPECT_EQ(notContactRecords(test), c.Expected);
    EXPECT_EQ(test.ControlOffset, c.ControlOffset);
  }
}

}  // namespace
