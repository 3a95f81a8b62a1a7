// What every program of the package says of its version.
#pragma once

#include <string>
#include <string_view>

// What "--version" prints: the program's name, the package and its version, the copyright and
// the licence.
std::string versionText(std::string_view programName);
