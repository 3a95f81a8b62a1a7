// marmot-show [OPTION]... FILE: shows the records of a MARMOT data file of either layout as text,
// CSV, JSON Lines or vCard; it writes no file but the cards of --vdir.
#include "exchange_failure.h"
#include "os_files.h"
#include "show_options.h"
#include "show_run.h"

int main(int argc, char** argv) {
  failWhenMemoryRunsOut();
  setProgramName("marmot-show");
  // A data file never gets descriptor 0, 1 or 2, so that no record or card is written into it.
  osOpenClosedStandardStreams();
  runShow(readShowOptions(argc, argv));
}
