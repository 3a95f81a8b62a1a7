// The program's start and end, the screen it writes lines on, the keyboard and the command tail.
// From the start on, the fatal error report (fatal_error.h) is shown on the screen, and the end it
// makes closes the files and gives the terminal back as the program's own end does.
#pragma once

#include <string>
#include <string_view>

#include "fatal_error.h"
#include "locations.h"

// Whether the program takes the break key (Ctrl+C) for itself, or leaves it to end the process.
enum class BreakKey { Taken, Default };

// What a program says of itself when its command tail is exactly "--help" or "--version", and
// whether it takes anything else on its command line.
struct ProgramAbout {
  std::string_view Name;
  std::string_view Usage;  // the lines that "--help" prints, each ended with "\n"
  bool TakesArguments = true;
};

// The first step of each program. argc and argv are the process's own; breakKey says how Ctrl+C
// is handled. A command tail of exactly "--help" or "--version" is answered on the standard
// output and ends the program before anything else is done, as does an argument given to a
// program that takes none: a usage error, exit status 2.
void programStart(int argc, char** argv, BreakKey breakKey, const ProgramAbout& about);
[[noreturn]] void programEnd();

void printText(std::string_view text);
// Ends the line; the screen shows each line as it ends, so everything printed before a record
// write is on the screen before the record reaches the file.
void printLineEnd();
void clearScreen();
// Never waits: true when a key is held or the keyboard had one, which is then held.
bool keyWaiting();
// Sleeps until the keyboard has something, so a loop on keyWaiting does not spin.
void awaitKeyboard();

// Hands any screen output still held back to the display.
void flushScreen();

// The arguments that followed the program name, joined by single blanks, leading blanks removed.
std::string commandTail();
