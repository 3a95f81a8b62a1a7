// The bytes of one input, read in large pieces and given out a line at a time, and the format
// that its first bytes tell. What the readers of every format share of a line: its end, whether
// it is blank, and the refusal of an input that is not its format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "exchange_options.h"
#include "input_file.h"

struct InputLines {
  InputFile File;
  std::string Buffer;
  std::size_t Start = 0, End = 0;
  bool Ended = false;     // the file has given its last byte
  std::int64_t Line = 0;  // of the line given last
  // Where not 0, a longer line is given as its first LineLimit bytes, and GoesOn is set until
  // the rest is passed over: skipRestOfLine, or the next nextLine.
  std::size_t LineLimit = 0;
  bool GoesOn = false;
};

// A line longer than this is read in pieces: what its value holds of it is kept, and the rest is
// counted, not held.
inline constexpr std::size_t LongLineLimit = 64 * 1024;

InputLines linesOf(InputFile file);
// The lines of bytes already held, as those of a file of that name, which has no handle: a card
// read again where it is updated. A NUL byte in them is not looked for.
InputLines linesOfBytes(std::string_view bytes, const std::string& name);
// The next line with its line feed (the last one may have none); false at the end.
bool nextLine(InputLines& input, std::string_view& line);
// The next line that is not blank, the blank ones before it passed over; false at the end.
bool nextFilledLine(InputLines& input, std::string_view& line);
// Of a line given in part, the rest that was not yet taken (a view at the end of the part given
// last) and the next part after it; false at the line's end, with the rest then empty.
bool moreOfLine(InputLines& input, std::string_view& rest);
// Passes over the rest of a line given in part, read in pieces and not held: how many bytes it
// had, without its line end, and whether its last one is '='.
std::int64_t skipRestOfLine(InputLines& input, bool& endsWithEquals);
// The format that the first bytes tell: "BEGIN:VCARD" is vCard, "{" JSON Lines, anything else
// CSV. A UTF-8 byte-order mark is passed over, as are blank lines before the first bytes.
Format toldFormat(InputLines& input);

// Ends the program with status 2: NAME:LINE: what was expected.
[[noreturn]] void failInput(const InputLines& input, std::int64_t line, std::string_view what);
std::string_view withoutLineEnd(std::string_view line);
bool isBlankLine(std::string_view line);
