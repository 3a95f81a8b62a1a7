// What a conversion must make of a data file, written from the byte table of the two layouts and
// nothing else: the tests compare the converter's output with it.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::size_t OldLength = 176;
inline constexpr std::size_t NewLength = 322;

// Where the bytes of an old record land in a new one: {old offset, new offset, count}. Every new
// byte that no run covers is a blank.
struct ByteRun {
  std::size_t From, To, Count;
};
inline constexpr ByteRun Mapping[] = {
    {0, 0, 106},     // last name, first name, middle initial, street, town
    {106, 106, 2},   // the state, carried into field 6
    {108, 108, 5},   // zip
    {117, 117, 18},  // phone
    {135, 189, 1},   // old field 10 into field 12
    {136, 190, 40},  // notes
};

inline std::string convertedRecord(std::string_view old) {
  std::string converted(NewLength, ' ');
  for (const ByteRun& run : Mapping) converted.replace(run.To, run.Count, old.substr(run.From, run.Count));
  return converted;
}

// q whole records and r bytes more: r above 88 adds a record, r of exactly 88 only when q is odd.
inline std::size_t recordCount(std::size_t length) {
  std::size_t q = length / OldLength, r = length % OldLength;
  return q + ((r > 88 || (r == 88 && q % 2 == 1)) ? 1 : 0);
}

inline std::string convertedFile(const std::string& old, std::size_t records) {
  std::string converted;
  for (std::size_t n = 0; n < records; ++n) {
    std::string record = n * OldLength < old.size() ? old.substr(n * OldLength, OldLength) : std::string();
    record.resize(OldLength, '\0');  // behind the end of the file a record reads as zero bytes
    converted += convertedRecord(record);
  }
  return converted;
}

inline std::string convertedFile(const std::string& old) { return convertedFile(old, recordCount(old.size())); }

// Bytes of every value, zero bytes included, in an order that differs with the seed.
inline std::string everyByteValue(std::size_t length, unsigned seed = 0) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + seed + i / 256) & 0xFF);
  return bytes;
}
