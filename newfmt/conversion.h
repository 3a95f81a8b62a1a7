// The conversion run: every record of a data file in the 176-byte layout becomes a record of
// the 322-byte layout in "newdata.dat"; then the data file becomes "oldfile.dat" and
// "newdata.dat" takes the data file's name.
#pragma once

#include <string_view>

// Where the data file's layout comes from. Told from the file, one that reads as a conversion
// is refused: a second conversion would turn the converted records into garbage. An old file
// can read as one too (blank where a conversion writes blanks, of whole new records), and the
// user who knows it says so.
enum class DataLayout { ToldFromFile, Old };

[[noreturn]] void runConversion(std::string_view dataFileName, DataLayout layout);
