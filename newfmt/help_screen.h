// The help screen of newfmt, for a command tail that is empty, "/?" or "?".
#pragma once

#include <string_view>

bool isHelpRequest(std::string_view commandTail);

// Prints the help text, waits for a key and clears the screen.
void showHelpScreen();
