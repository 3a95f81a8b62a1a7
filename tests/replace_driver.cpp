// A driver of the data file's replacement for the tests that run it under strace, built only for
// them: replace-driver DATA NEW [--no-backup] [--save-in-place SAVED] replaces DATA's bytes with
// NEW's; with --save-in-place, SAVED's bytes are written into DATA in place, through a handle
// opened before the replacement, once the version read has its last name. It says what came of
// it on the standard output and ends 0 when replaced, 1 when the data file changed meanwhile, 3
// when its backup is refused; a failure ends it through the fatal error report.

#include <fcntl.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "replace_data_file.h"

namespace {

std::string bytesOf(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  ReplaceOptions options{.KeepBackup = true, .TestSaveAt = {}, .TestSave = {}, .TestSaveInto = -1};
  for (int at = 3; at < argc; ++at) {
    const std::string option = argv[at];
    if (option == "--no-backup") {
      options.KeepBackup = false;
    } else if (option == "--save-in-place" && at + 1 < argc) {
      options.TestSaveAt = ReplaceOptions::SaveAt::InPlaceBeforeTheLastProof;
      options.TestSave = bytesOf(argv[++at]);
      options.TestSaveInto = open(argv[1], O_WRONLY | O_CLOEXEC);
      if (options.TestSaveInto < 0) return 2;
    } else {
      return 2;
    }
  }
  HeldDataFile held = holdDataFile(osWalkName(argv[1]), Location::HoldDataFile);
  ReplaceAnswer answer = replaceDataFile(held, bytesOf(argv[2]), options);
  for (const std::string& kept : answer.KeptLeftovers) std::cout << "kept " << kept << "\n";
  switch (answer.Outcome) {
    case Replaced::Done:
      std::cout << "replaced\n";
      return 0;
    case Replaced::ChangedMeanwhile:
      std::cout << "changed meanwhile\n";
      return 1;
    case Replaced::BackupRefused:
      std::cout << "backup " << backupRefusal(answer.Backup) << "\n";
      return 3;
  }
  return 4;
}
