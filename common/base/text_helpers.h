// Small operations on texts: byte strings of any byte values, positions counted from 1.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// A sign position (a blank, or "-" below zero) and the decimal digits of the magnitude.
std::string numberToText(long value);
// The last n bytes; the whole text when it is shorter.
std::string rightPart(std::string_view text, long n);
// The text without its leading blanks; tabs stay.
std::string leftTrim(std::string_view text);
// At most n bytes from position start on.
std::string middlePart(std::string_view text, long start, long n);
// The bytes of the texts one after the other.
std::string concatenate(std::initializer_list<std::string_view> texts);
// n copies of the first byte of the text.
std::string repeatChar(long n, std::string_view text);
// Whether the texts are the same when the ASCII letters A to Z are taken as a to z; every other
// byte, those above 127 included, equals only itself.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b);
