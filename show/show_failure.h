// How marmot-show ends when it cannot go on: "marmot-show: FILE: reason" on the standard error,
// as the platform's programs report, and an exit status that tells the kind of failure.
#pragma once

#include <string_view>

inline constexpr int CannotRead = 1;  // a file that cannot be opened or read
inline constexpr int WrongUsage = 2;  // a wrong option, or a layout that cannot be told

// Writes the bytes to the standard output; a refusal ends the program with status 1 (a closed
// pipe ends it quietly, by its signal).
void writeOutput(std::string_view bytes);

// The subject is the file name, or empty for a failure of the command line.
[[noreturn]] void failShow(int status, std::string_view subject, std::string_view reason);
// The same line for a failure that the run goes on after.
void tellShow(std::string_view subject, std::string_view reason);
