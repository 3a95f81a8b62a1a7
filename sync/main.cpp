// marmot-sync [OPTION]... DATA DIR: keeps a MARMOT data file and a vdir of cards in step both
// ways.
#include <cstdlib>
#include <string_view>

#include "exchange_failure.h"
#include "fatal_error.h"
#include "os_files.h"
#include "sync_options.h"
#include "sync_run.h"

namespace {

// The data file's replacement (common/datafile) ends through the fatal error report; the sync
// shows it as its other failures, on a line of its own with its name, and ends with status 1
// as they do.
void showFatalReport(std::string_view report) { tellProgram("", report); }
[[noreturn]] void endWithFailure(int) { std::exit(CannotRead); }

}  // namespace

int main(int argc, char** argv) {
  failWhenMemoryRunsOut();
  setProgramName("marmot-sync");
  installFatalEnd(FatalEnd{showFatalReport, endWithFailure});
  osOpenClosedStandardStreams();
  runSync(readSyncOptions(argc, argv));
}
