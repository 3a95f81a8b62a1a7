// What marmot-import is asked to do: its command line, read once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "csv_reader.h"
#include "exchange_options.h"

struct ImportOptions {
  std::optional<Format> Input;  // none: told from each input's first bytes
  Layout Written = Layout::New;
  std::string Encoding = "CP437";
  std::string InputEncoding;       // of CSV and JSON Lines; empty: UTF-8, none named
  std::string Output;              // -o DATA; empty for the standard output
  bool Strict = false;             // the first loss ends the run, and nothing is written
  bool Quiet = false;              // the summary alone
  bool NoRecordLimit = false;      // more than 32,767 records may be written
  std::vector<std::string> Files;  // "-" for the standard input
  // --columns: the field of each CSV header's cell that it names
  std::vector<NamedColumn> Columns;
};

// Reads the command line; a wrong option ends the program with status 2, "--help" and
// "--version" with their answer and status 0.
ImportOptions readImportOptions(int argc, char** argv);
