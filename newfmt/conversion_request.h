// What the command tail of newfmt asks to convert, when it is no request for the help screen.
#pragma once

#include <string>
#include <string_view>

#include "conversion.h"

struct ConversionRequest {
  std::string DataFileName;
  DataLayout Layout = DataLayout::ToldFromFile;
};

// A tail that begins with "--layout=old" and a blank says that the data file is of the old
// layout; the rest, its leading blanks dropped, is the name. Any other tail is the name, so
// "./--layout=old x" names a file of that name, and so does "--layout=old" alone.
ConversionRequest conversionRequest(std::string_view commandTail);
