// The bytes of one input, read in large pieces and given out a line at a time, and the format
// that its first bytes tell. What the readers of every format share of a line: its end, whether
// it is blank, and the refusal of an input that is not its format.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "exchange_options.h"
#include "input_file.h"

// The conversion of an input that is not UTF-8 into UTF-8, as it is read: iconv's converter,
// which its holder closes, and the bytes read but not yet converted.
struct InputTranscoding {
  iconv_t Converter = reinterpret_cast<iconv_t>(-1);
  std::string Name;      // the encoding read: UTF-16 or UTF-32 of a byte order by a byte-order mark, else the one named
  bool Named = false;    // the name given was taken, for want of a byte-order mark
  bool RawCard = false;  // of a name taken, the bytes as they stand begin as a card does
  std::string Raw;       // the bytes read, from RawStart on not yet converted
  std::size_t RawStart = 0;
  bool RawEnded = false;      // the file has given its last byte
  std::int64_t Consumed = 0;  // of the file, the bytes converted or passed over (a byte-order mark)

  InputTranscoding() = default;
  InputTranscoding(InputTranscoding&& other) noexcept;
  InputTranscoding& operator=(InputTranscoding&& other) noexcept;
  InputTranscoding(const InputTranscoding&) = delete;
  InputTranscoding& operator=(const InputTranscoding&) = delete;
  ~InputTranscoding();
};

// A line ends with LF, CR LF, CR CR LF (as phones write cards) or a CR alone, mixed in one input
// too: each is one line end. The first in the bytes: where it begins, and how many bytes it has.
// Where the bytes end in a CR, or in two, only what follows them tells the end: unless `last` says
// that nothing follows, Length is then 0 and At is where the CR is, from which a search with more
// bytes goes on. Without a CR or LF in them, Length is 0 and At their size.
struct LineEnd {
  std::size_t At = 0;
  std::size_t Length = 0;
};
struct InputLines {
  InputFile File;
  InputTranscoding Transcoding;  // no Converter where the input is read as UTF-8
  std::string Buffer;
  std::size_t Start = 0, End = 0;
  bool Ended = false;     // the file has given its last byte
  std::int64_t Line = 0;  // of the line given last
  // Where not 0, a longer line (its bytes before its end) is given as its first LineLimit bytes,
  // and GoesOn is set until the rest is passed over: skipRestOfLine, or the next nextLine.
  std::size_t LineLimit = 0;
  bool GoesOn = false;
  // Input that is not its format is thrown as a RefusedInput rather than ending the program, for
  // a caller that goes on with its other inputs (marmot-sync, whose other cards still sync).
  bool Refusable = false;
  // The end of the line that begins at PeekedStart, found by a look ahead (peekLineEnd) and taken
  // by the line's reading, so that it is searched once; none once the bytes held move.
  std::size_t PeekedStart = std::string::npos;
  LineEnd PeekedEnd;
};

// Where an input stops being its format, and what was expected there.
struct RefusedInput {
  std::string Subject;  // NAME:LINE
  std::string Reason;
};

// A line longer than this is read in pieces: what its value holds of it is kept, and the rest is
// counted, not held.
inline constexpr std::size_t LongLineLimit = 64 * 1024;

// The input's text is UTF-8, or the encoding named (any that iconv knows; none named is UTF-8),
// converted to UTF-8 as it is read; a byte-order mark decides over the name: UTF-8's, or
// UTF-16's or UTF-32's of either byte order. A mark that a name given contradicts is told, and the mark's
// encoding read.
InputLines linesOf(InputFile file, const std::string& encoding = "");
// Whether the name is UTF-8's, which is read as it stands.
bool isUtf8Name(std::string_view encoding);
LineEnd findLineEnd(std::string_view bytes, bool last);

// The lines of bytes read already, as an input of that name: a card that was read whole to be
// hashed is not read a second time, and one read again where it is updated.
InputLines linesOfBytes(std::string bytes, const std::string& name, bool refusable);
// The next line with its line end (the last one may have none); false at the end.
bool nextLine(InputLines& input, std::string_view& line);
// The end of the line after the one given last, where the bytes held show it (else Length 0):
// a reader that looks ahead at it costs no second search when it reads it. Its first `clear`
// bytes, held, are known to hold no line end, and are not searched.
LineEnd peekLineEnd(InputLines& input, std::size_t clear = 0);
// Whether the next line is held whole with its end, or the input has ended: then neither nextLine
// nor the passing over of the rest of it, where it is given in part, reads. The bytes held stay
// where they are until a read, so that a reader may keep views of them until it reads a line of
// which this is not said.
bool nextLineHeld(InputLines& input);
// Whether the text is a view of the bytes held, which stay where they are until the next read.
inline bool isHeldText(const InputLines& input, std::string_view text) {
  const std::less_equal<const char*> notAfter;
  return notAfter(input.Buffer.data(), text.data()) &&
         notAfter(text.data() + text.size(), input.Buffer.data() + input.End);
}
// The line whose end the look ahead found (peekLineEnd), as nextLine gives it where it gives it
// whole; false where it would not (a line given in part, a look at another line), nothing taken.
bool takePeekedLine(InputLines& input, std::string_view& line);
// The next line that is not blank, the blank ones before it passed over; false at the end.
bool nextFilledLine(InputLines& input, std::string_view& line);
// Of a line given in part, the rest that was not yet taken (a view at the end of the part given
// last) and the next part after it; false at the line's end, with the rest then empty.
bool moreOfLine(InputLines& input, std::string_view& rest);
// Passes over the rest of a line given in part, read in pieces and not held: how many bytes it
// had, without its line end, and whether its last one is '='.
std::int64_t skipRestOfLine(InputLines& input, bool& endsWithEquals);
// The format that the first bytes tell: "BEGIN:VCARD" is vCard, "{" JSON Lines, anything else
// CSV. A UTF-8 byte-order mark is passed over, as are blank lines before the first bytes. An input
// that begins with another property of a card ("VERSION:3.0", "item1.TEL;TYPE=cell:"), as a card
// cut before its BEGIN does, is vCard too, so that its refusal speaks of cards; so is an input
// read in an encoding named whose bytes as they stand begin as a card does, which the name
// would make no text of any format.
Format toldFormat(InputLines& input);

// Ends the program with status 2: NAME:LINE: what was expected; throws it for a refusable input.
[[noreturn]] void failInput(const InputLines& input, std::int64_t line, std::string_view what);
// The line without its line end, whichever of the four it is.
std::string_view withoutLineEnd(std::string_view line);
bool isBlankLine(std::string_view line);
