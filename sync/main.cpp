// marmot-sync [OPTION]... DATA DIR: keeps a MARMOT data file and a vdir of cards in step both
// ways; as built, --dry-run tells what a sync would change.
#include "exchange_failure.h"
#include "os_files.h"
#include "sync_options.h"
#include "sync_run.h"

int main(int argc, char** argv) {
  failWhenMemoryRunsOut();
  setProgramName("marmot-sync");
  osOpenClosedStandardStreams();
  runSync(readSyncOptions(argc, argv));
}
