// maketest: writes the 500 test records of "test.dat", the same in every run.
#include "console.h"
#include "generator.h"

namespace {
// The figures are typed by hand: 500 is TestRecords, 176 the record length, and 500 * 176 gives
// the 88,000, so a change to either must be repeated here.
constexpr std::string_view Usage =
    "Usage: maketest\n"
    "  or:  maketest --help | --version\n"
    "Writes \"test.dat\" in the current directory: 500 test records in the\n"
    "176-byte MARMOT layout, 88,000 bytes, the same in every run, each shown on\n"
    "the screen as it is written.\n"
    "\n"
    "      --help     show this text and end\n"
    "      --version  show the version and end\n"
    "\n"
    "The exit status is 0 after a run, 2 for an argument (maketest takes none),\n"
    "else the error number N of the report \"Error N at pgm-ctr: L\"; maketest(1)\n"
    "lists the numbers and the locations L.\n";
constexpr ProgramAbout About{"maketest", Usage, false};
}  // namespace

int main(int argc, char** argv) {
  programStart(argc, argv, BreakKey::Default, About);
  // Does not return: the run ends through programEnd, so a statement added after this call would
  // never be reached.
  runGenerator();
}
