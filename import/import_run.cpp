#include "import_run.h"

#include <cstdlib>

#include "exchange_failure.h"

void runImport(const ImportOptions&) { failProgram(CannotRead, "", "not yet"); }
