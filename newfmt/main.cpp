// newfmt [--layout=old] NAME: converts the MARMOT data file NAME from the 176-byte to the 322-byte
// record layout; without a name, or with "/?" or "?", it shows what it does.
#include "console.h"
#include "conversion.h"
#include "conversion_request.h"
#include "help_screen.h"

namespace {
constexpr std::string_view Usage =
    "Usage: newfmt [--layout=old] NAME\n"
    "  or:  newfmt --help | --version\n"
    "Converts the MARMOT data file NAME from the 176-byte to the 322-byte layout.\n"
    "The records are written to \"newdata.dat\" in the current directory; then\n"
    "the original becomes \"oldfile.dat\" there and the conversion takes its name.\n"
    "Without NAME, or with \"/?\" or \"?\", shows a help screen.\n"
    "\n"
    "      --layout=old  NAME is in the 176-byte layout: convert it even though it\n"
    "                    reads as a conversion (refused otherwise, error 54);\n"
    "                    the rest of the command line is NAME\n"
    "      --help        show this text and end\n"
    "      --version     show the version and end\n"
    "\n"
    "The exit status is 0 after a conversion, else the error number N of the report\n"
    "\"Error N at pgm-ctr: L\"; newfmt(1) lists the numbers and the locations L.\n";
constexpr ProgramAbout About{"newfmt", Usage};
}  // namespace

int main(int argc, char** argv) {
  programStart(argc, argv, BreakKey::Taken, About);
  clearScreen();
  std::string tail = commandTail();
  if (isHelpRequest(tail)) {
    showHelpScreen();
    programEnd();
  }
  ConversionRequest request = conversionRequest(tail);
  runConversion(request.DataFileName, request.Layout);
}
