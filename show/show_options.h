// What marmot-show is asked to do: its command line, read once.
#pragma once

#include <cstdint>
#include <string>

enum class Layout { Detect, Old, New };
enum class Format { Text, Csv, Json, VCard };

struct ShowOptions {
  Layout Wanted = Layout::Detect;
  Format Output = Format::Text;
  bool DetectOnly = false;  // print the layout and the record count only
  bool Raw = false;         // keep trailing blanks and zero bytes
  bool SkipBlank = false;   // leave out records that hold nothing but padding
  bool LineFeeds = false;   // CSV lines end in LF rather than CRLF
  std::string Encoding = "CP437";
  std::int64_t First = 1;  // the records shown, numbered from 1
  std::int64_t Last = INT64_MAX;
  std::string File;           // "-" for the standard input
  std::string CardDirectory;  // --vdir: one card a file there; empty for the standard output
};

// Reads the command line; a wrong option ends the program with status 2, "--help" and
// "--version" with their answer and status 0.
ShowOptions readShowOptions(int argc, char** argv);
