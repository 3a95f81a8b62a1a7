// The one place where the system's error codes become the error numbers of the fatal error
// report, and where a refused system call ends the program. The file calls themselves
// (os_files.h) only return what the system said.
#pragma once

#include <string>

#include "locations.h"
#include "os_files.h"

// The error number for a code of the system, as the errno table gives it; path is the file the
// call was about (a missing file is told apart from a missing directory by it).
int translatedError(OsError error, OsCall call, const std::string& path);

// Ends the program with the translated error number.
[[noreturn]] void failOs(OsError error, OsCall call, const std::string& path, Location location);
