// The guards of a data file given to a new file of it: the one refusal path of os_guards.h's
// osTakeGuards for newfmt's converted file and for the new version of a replacement.
#pragma once

#include <string>

#include "locations.h"

// Gives the open file the model's owner (as root), group where it may be given, permission bits
// and access control list (osTakeGuards); a refusal ends the run at the location, name being the
// file's.
void giveGuards(int file, int model, const std::string& name, Location location);
