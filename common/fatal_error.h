// The fatal error report, the one way out of an operation that fails. It sits below every other
// piece of the library, so that any of them can end the program without knowing the console.
#pragma once

#include "locations.h"

// Shows "Error N at pgm-ctr: L" on the screen and ends the program with the error number as its
// exit status.
[[noreturn]] void fatalError(int number, Location location);
