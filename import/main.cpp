// marmot-import [OPTION]... [FILE]...: reads contacts from CSV, JSON Lines or vCard and writes
// them as the records of a MARMOT data file, every loss told.
#include "exchange_failure.h"
#include "import_options.h"
#include "import_run.h"
#include "os_files.h"

int main(int argc, char** argv) {
  failWhenMemoryRunsOut();
  setProgramName("marmot-import");
  // The data file never gets descriptor 0, 1 or 2.
  osOpenClosedStandardStreams();
  runImport(readImportOptions(argc, argv));
}
