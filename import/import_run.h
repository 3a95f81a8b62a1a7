#pragma once

#include "import_options.h"

// Reads every input, writes the records, tells each loss and the summary, and ends the program.
[[noreturn]] void runImport(const ImportOptions& options);
