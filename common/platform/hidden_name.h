// The random part of the hidden names that marmot-show, marmot-import and the data file's
// replacement (common/datafile) write their files under before the files get their own names:
// drawn from the system for each file, so that no one can make a file at the name beforehand and
// block the run, and still of one fixed shape, by which a later run finds the hidden files of the
// runs that were killed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "os_types.h"

inline constexpr std::size_t RandomPartLength = 12;

// Twelve lower-case letters and digits, drawn from the system's random source; a source that
// fails sets the error.
std::string randomPart(OsError& error);
// Whether the text has the shape of a random part.
bool isRandomPart(std::string_view text);
