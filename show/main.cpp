// marmot-show [OPTION]... FILE: shows the records of a MARMOT data file of either layout as text,
// CSV, JSON Lines or vCard. It never writes a file.
#include "show_options.h"
#include "show_run.h"

int main(int argc, char** argv) { runShow(readShowOptions(argc, argv)); }
