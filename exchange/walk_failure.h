// The words in which marmot-show and marmot-import tell why the walk of a directory's name found
// no directory to write in: a vdir's name, or the directory of a DATA's name.
#pragma once

#include <string>

#include "os_names.h"

// Which directory the walk was of: the one named, or the one that holds the file named.
enum class WalkedDirectory { Named, OfTheFile };

// The reason for the report of a walk that did not end at a directory (End is not Found).
std::string walkFailureText(const WalkedName& walked, WalkedDirectory which);
