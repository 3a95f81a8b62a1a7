// The generator run: "test.dat" in the current directory gets the 500 test records, each shown
// on the screen before it is written.
#pragma once

inline constexpr int TestRecords = 500;

[[noreturn]] void runGenerator();
