// The controls that marmot-show's text form never shows as they are, as its page gives them
// (docs/marmot-show.md, man/marmot-show.1): C0, DEL and C1, the Arabic letter mark, and the marks,
// embeddings, overrides and isolates that change the direction of the text around them. The
// unit tests hold the program to this set over every code point, and the show fuzzer judges the
// program's output by it, so the two cannot drift apart.
#pragma once

inline bool mustBeEscaped(char32_t point) {
  return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x061C || point == 0x200E || point == 0x200F ||
         (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}
