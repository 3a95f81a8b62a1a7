// What marmot-sync is asked to do: its command line, read once.
#pragma once

#include <string>

#include "exchange_options.h"
#include "sync_plan.h"

struct SyncOptions {
  Layout Wanted = Layout::Detect;
  std::string Encoding = "CP437";
  Prefer Preferred = Prefer::Neither;  // how every conflict of the run is settled
  bool DryRun = false;                 // tell every change, make none
  bool NoBackup = false;               // keep no DATA~
  bool Quiet = false;                  // the summary and the conflicts alone
  std::string DataFile;
  std::string CardDirectory;
};

// Reads the command line; a wrong option ends the program with status 2, "--help" and
// "--version" with their answer and status 0.
SyncOptions readSyncOptions(int argc, char** argv);
