// maketest: writes the 500 test records of "test.dat", the same in every run.
#include "console.h"
#include "generator.h"

int main(int argc, char** argv) {
  programStart(argc, argv, BreakKey::Default);
  runGenerator();
}
