// The layout of a data file, told from its bytes as marmot-show and marmot-sync tell it.
#pragma once

#include "exchange_options.h"
#include "input_file.h"

// The layout by the verdict that the conversion's refusal follows too: new records where a
// conversion would refuse the file, old ones where it would convert it. A file whose layout
// cannot be told (a stream, no length, whole records of both layouts) ends the program with
// status 2, asking for --layout. The file is read again from its start afterwards.
Layout detectLayout(InputFile& file);
