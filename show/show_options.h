// What marmot-show is asked to do: its command line, read once.
#pragma once

#include <cstdint>
#include <string>

#include "exchange_options.h"
#include "text_decoder.h"

struct ShowOptions {
  Layout Wanted = Layout::Detect;
  Format Output = Format::Text;
  bool DetectOnly = false;     // print the layout and the record count only
  bool Check = false;          // report on the file in words, or on whether NEW is OLD's conversion
  bool Raw = false;            // keep trailing blanks and zero bytes
  bool SkipBlank = false;      // leave out records that hold nothing but padding
  bool LineFeeds = false;      // CSV lines end in LF rather than CRLF
  bool ByteOrderMark = false;  // CSV or text begins with the UTF-8 byte-order mark
  std::string Encoding = "CP437";
  std::int64_t First = 1;  // the records shown, numbered from 1
  std::int64_t Last = INT64_MAX;
  std::string File;           // "-" for the standard input; with --check and two files, OLD
  std::string NewFile;        // with --check and two files, NEW; empty otherwise
  std::string CardDirectory;  // --vdir: one card a file there; empty for the standard output
};

// Reads the command line; a wrong option ends the program with status 2, "--help" and
// "--version" with their answer and status 0.
ShowOptions readShowOptions(int argc, char** argv);

// The decoder of the encoding that the options name; one that iconv does not know is a wrong
// option.
TextDecoder decoderOf(const ShowOptions& options);
