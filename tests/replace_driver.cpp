// A driver of the data file's replacement for the tests that run it under strace, built only for
// them: replace-driver DATA NEW [--no-backup] replaces DATA's bytes with NEW's. It says what came
// of it on the standard output and ends 0 when replaced, 1 when the data file changed meanwhile,
// 3 when its backup is refused; a failure ends it through the fatal error report.

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "replace_data_file.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::ifstream in(argv[2], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bool keepBackup = !(argc > 3 && std::string(argv[3]) == "--no-backup");
  HeldDataFile held = holdDataFile(osWalkName(argv[1]), Location::HoldDataFile);
  ReplaceAnswer answer =
      replaceDataFile(held, bytes, {.KeepBackup = keepBackup, .TestSaveAt = {}, .TestSave = {}, .TestSaveInto = -1});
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
