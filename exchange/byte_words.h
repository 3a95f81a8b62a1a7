// Eight bytes of text looked at in one step, as one 64-bit word: the writers and the decoder copy
// a run of plain bytes eight at a time and stop only near a byte that needs care. The tests are
// exact for the question they answer (is there such a byte among the eight), whatever the order
// of the bytes in the word, so the same code serves every processor.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

inline constexpr std::size_t WordBytes = 8;

inline std::uint64_t loadWord(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, WordBytes);
  return word;
}

inline void storeWord(char* out, std::uint64_t word) { std::memcpy(out, &word, WordBytes); }

constexpr std::uint64_t everyByte(unsigned char byte) { return 0x0101010101010101u * byte; }

// Whether a byte of the word has its top bit set: a byte of a character beyond ASCII.
constexpr bool hasHighByte(std::uint64_t word) { return (word & everyByte(0x80)) != 0; }

// Whether a byte of the word is below the bound, which is at most 0x80. A byte below it borrows
// in the subtraction and sets its top bit; a byte at or above it cannot, and one with its own top
// bit set is masked out.
constexpr bool hasByteBelow(std::uint64_t word, unsigned char bound) {
  return ((word - everyByte(bound)) & ~word & everyByte(0x80)) != 0;
}

// Whether a byte of the word is the given byte: that byte becomes zero, the one byte below 1.
constexpr bool hasByte(std::uint64_t word, unsigned char byte) { return hasByteBelow(word ^ everyByte(byte), 1); }

// The same tests as marks, the top bit of each byte that is below the bound or is the byte.
// Above the lowest mark a byte may be marked that is not (the borrow of the one below it), so
// only the lowest mark is exact, which is all that a search needs.
constexpr std::uint64_t bytesBelow(std::uint64_t word, unsigned char bound) {
  return (word - everyByte(bound)) & ~word & everyByte(0x80);
}
constexpr std::uint64_t bytesOf(std::uint64_t word, unsigned char byte) {
  return bytesBelow(word ^ everyByte(byte), 1);
}

// How many bytes of the word (marks not 0) come before the first one marked, in the order of the
// text. A processor that loads the first byte into the lowest bits says it by the lowest mark;
// on any other 0 is given, and the caller looks on byte by byte from the word's start.
inline std::size_t bytesBeforeMark(std::uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
  } else {
    return 0;
  }
}

// Copies the bytes to out as two words (or halves) that overlap, a loop of words for a longer
// run: a field's value is short, and a call of memcpy for each costs more than the copy.
inline void copyShortBytes(char* out, std::string_view bytes) {
  const char* in = bytes.data();
  const std::size_t size = bytes.size();
  if (size >= WordBytes) {
    for (std::size_t i = 0; i + WordBytes <= size; i += WordBytes) storeWord(out + i, loadWord(in + i));
    storeWord(out + size - WordBytes, loadWord(in + size - WordBytes));
  } else if (size >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, in, 4);
    std::memcpy(&last, in + size - 4, 4);
    std::memcpy(out, &first, 4);
    std::memcpy(out + size - 4, &last, 4);
  } else {
    for (std::size_t i = 0; i < size; ++i) out[i] = in[i];
  }
}

// So many blanks at out, as copyShortBytes writes them.
inline void fillBlanks(char* out, std::size_t count) {
  if (count >= WordBytes) {
    for (std::size_t i = 0; i + WordBytes <= count; i += WordBytes) storeWord(out + i, everyByte(' '));
    storeWord(out + count - WordBytes, everyByte(' '));
  } else if (count >= 4) {
    const std::uint32_t blanks = 0x20202020u;
    std::memcpy(out, &blanks, 4);
    std::memcpy(out + count - 4, &blanks, 4);
  } else {
    for (std::size_t i = 0; i < count; ++i) out[i] = ' ';
  }
}

// The bytes each form writes as they are, beyond the controls, DEL and the bytes above it, which
// no form writes without a look: every form (printable ASCII but the quote, the backslash, the
// comma and the semicolon); JSON, which escapes only the quote and the backslash of them; and
// vCard, which escapes the backslash, the comma and the semicolon but not the quote.
enum class PlainIn { EveryForm, Json, VCard };

// Whether all eight bytes are plain in the form, written as they are; any other one each writer
// looks at on its own. A byte below 0x20 borrows in the subtraction, DEL and every byte above it
// has its top bit set after the addition of 1, a byte above DEL has it already.
template <PlainIn Form = PlainIn::EveryForm>
constexpr bool isPlainWord(std::uint64_t word) {
  const std::uint64_t outsidePrintable = (word - everyByte(0x20)) | (word + everyByte(0x01)) | word;
  if ((outsidePrintable & everyByte(0x80)) != 0 || hasByte(word, '\\')) return false;
  if (Form != PlainIn::VCard && hasByte(word, '"')) return false;
  return Form == PlainIn::Json || (!hasByte(word, ',') && !hasByte(word, ';'));
}

// Copies the bytes to out while they are plain in the form, a word at a time; how many were copied: all of
// them, or as far as the word that holds the first byte that is not plain. Short runs are read
// as two words that overlap, so that no run needs a loop of its own length, and the last word of
// a long one overlaps the one before it.
template <PlainIn Form = PlainIn::EveryForm>
inline std::size_t copyPlainBytes(char* out, std::string_view bytes) {
  const char* in = bytes.data();
  const std::size_t size = bytes.size();
  if (size >= WordBytes) {
    std::size_t done = 0;
    for (; done + WordBytes <= size; done += WordBytes) {
      const std::uint64_t word = loadWord(in + done);
      if (!isPlainWord<Form>(word)) return done;
      storeWord(out + done, word);
    }
    if (done == size) return size;
    const std::uint64_t last = loadWord(in + size - WordBytes);
    if (!isPlainWord<Form>(last)) return done;
    storeWord(out + size - WordBytes, last);
    return size;
  }
  if (size >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, in, 4);
    std::memcpy(&last, in + size - 4, 4);
    if (!isPlainWord<Form>(first | std::uint64_t{last} << 32)) return 0;
    std::memcpy(out, &first, 4);
    std::memcpy(out + size - 4, &last, 4);
    return size;
  }
  if (size > 0) {
    // The first, the middle and the last byte, which may be the same ones; blanks for the rest.
    const auto first = static_cast<unsigned char>(in[0]), middle = static_cast<unsigned char>(in[size / 2]),
               last = static_cast<unsigned char>(in[size - 1]);
    if (!isPlainWord<Form>(everyByte(' ') << 24 | std::uint64_t{last} << 16 | std::uint64_t{middle} << 8 | first))
      return 0;
    out[0] = in[0];
    out[size / 2] = in[size / 2];
    out[size - 1] = in[size - 1];
  }
  return size;
}
