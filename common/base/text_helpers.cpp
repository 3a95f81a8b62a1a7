/*
 * Builds new strings from byte views and compares them; an argument out of range ends the program
 * through fatalError, while a part that would reach past the text is cut to what is there.
 */
#include "text_helpers.h"

#include "error_numbers.h"
#include "fatal_error.h"

std::string numberToText(long value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  return (value < 0 ? "-" : " ") + digits;
}

std::string rightPart(std::string_view text, long n) {
  if (n < 0) fatalError(ErrorNumber::BadArgument, Location::RightPart);
  auto count = static_cast<std::size_t>(n);
  return std::string(text.size() <= count ? text : text.substr(text.size() - count));
}

std::string leftTrim(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string middlePart(std::string_view text, long start, long n) {
  if (start < 1 || n < 0) fatalError(ErrorNumber::BadArgument, Location::MiddlePart);
  auto from = static_cast<std::size_t>(start - 1);
  // substr would throw for a start beyond the size, so such a start gives an empty text. Of
  // "ABCDE", start 4 and n 5 give "DE".
  if (from >= text.size()) return {};
  return std::string(text.substr(from, static_cast<std::size_t>(n)));
}

std::string concatenate(std::initializer_list<std::string_view> texts) {
  std::string joined;
  for (std::string_view text : texts) joined += text;
  return joined;
}

std::string repeatChar(long n, std::string_view text) {
  // An empty text has no first byte to copy; an n of 0 is allowed and gives an empty string.
  if (n < 0 || text.empty()) fatalError(ErrorNumber::BadArgument, Location::RepeatChar);
  return std::string(static_cast<std::size_t>(n), text.front());
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Equal sizes let one index serve both texts below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
