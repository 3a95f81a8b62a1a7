// newfmt NAME: converts the MARMOT data file NAME from the 176-byte to the 322-byte record layout;
// without a name, or with "/?" or "?", it shows what it does.
#include "console.h"
#include "conversion.h"
#include "help_screen.h"

int main(int argc, char** argv) {
  programStart(argc, argv, BreakKey::Taken);
  clearScreen();
  std::string dataFileName = commandTail();
  if (isHelpRequest(dataFileName)) {
    showHelpScreen();
    programEnd();
  }
  runConversion(dataFileName);
}
