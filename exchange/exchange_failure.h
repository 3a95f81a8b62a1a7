// How marmot-show and marmot-import end when they cannot go on: "PROGRAM: FILE: reason" on the
// standard error, as the platform's programs report, and an exit status that tells the kind of
// failure. The program's name is set once, at its start.
#pragma once

#include <string_view>

inline constexpr int CannotRead = 1;  // a file that cannot be opened, read or written
inline constexpr int WrongUsage = 2;  // a wrong option, or input that is not what it should be

// The name that begins every report, and the help line after a wrong option.
void setProgramName(std::string_view name);

// From here on, memory that runs out ends the program with status 1 and "PROGRAM: out of
// memory", rather than an abort. Called first in main, before anything asks for memory.
void failWhenMemoryRunsOut();

// Writes the bytes to the standard output; a refusal ends the program with status 1 (a closed
// pipe ends it quietly, by its signal).
void writeOutput(std::string_view bytes);

// The subject is the file name, or empty for a failure of the command line.
[[noreturn]] void failProgram(int status, std::string_view subject, std::string_view reason);
// The same line for a failure, or a loss, that the run goes on after.
void tellProgram(std::string_view subject, std::string_view reason);
