// The program's start and end, the screen it writes lines on, the keyboard, the command tail and
// the fatal error report.
#pragma once

#include <string>
#include <string_view>

#include "locations.h"

// Whether the program takes the break key (Ctrl+C) for itself, or leaves it to end the process.
enum class BreakKey { Taken, Default };

// The first step of each program. argc and argv are the process's own; breakKey says how Ctrl+C
// is handled.
void programStart(int argc, char** argv, BreakKey breakKey);
[[noreturn]] void programEnd();
[[noreturn]] void fatalError(int number, Location location);

void printText(std::string_view text);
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
bool textEquals(std::string_view a, std::string_view b);

// The report's text: "Error", the number and, below 241, " at pgm-ctr:" and the location.
std::string fatalErrorReport(int number, Location location);
