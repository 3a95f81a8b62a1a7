// newfmt NAME: converts the MARMOT data file NAME from the 176-byte to the 322-byte record layout.
#include "console.h"
#include "conversion.h"

int main(int argc, char** argv) {
  programStart(argc, argv, BreakKey::Taken);
  std::string dataFileName = commandTail();
  if (dataFileName.empty()) programEnd();
  runConversion(dataFileName);
}
