// The words in which marmot-show and marmot-import tell why the walk of a name did not find what
// it was to find: a file to read, a vdir, or the directory of a DATA's name.
#pragma once

#include <string>

#include "os_names.h"

// What the walk was of: the directory named, the one that holds the file named, or a file to read.
enum class WalkedFor { Directory, DirectoryOfTheFile, File };

// The reason for the report of a walk that did not end where it was to (End is not Found). A
// file's NotAFile is its caller's to tell, which knows whether a directory is there.
std::string walkFailureText(const WalkedName& walked, WalkedFor what);
