// The conversion run: every record of a data file in the 176-byte layout becomes a record of
// the 322-byte layout in "newdata.dat"; then the data file becomes "oldfile.dat" and
// "newdata.dat" takes the data file's name.
#pragma once

#include <string_view>

[[noreturn]] void runConversion(std::string_view dataFileName);
