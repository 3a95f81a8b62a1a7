// The file marmot-show reads: a named file or the standard input, read front to back in large
// pieces. Every failure ends the program with status 1 and the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct InputFile {
  int Handle = -1;
  std::string Name;         // as the user gave it, for the reports
  bool Seekable = false;    // a regular file, whose length is known before it is read
  std::int64_t Length = 0;  // when seekable
};

InputFile openInput(const std::string& name);
// Fills the bytes as far as the file goes; fewer than asked for only at its end.
std::size_t readInput(InputFile& file, char* bytes, std::size_t count);
// Back to the first byte, for a second look at a seekable file.
void rewindInput(InputFile& file);
