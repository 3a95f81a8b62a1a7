// marmot-show's run: the layout of the file, told from it or given, and every record shown in
// one pass, with memory that does not grow with the file.
#pragma once

#include "show_options.h"

[[noreturn]] void runShow(const ShowOptions& options);
