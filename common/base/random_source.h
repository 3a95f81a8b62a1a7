// The pseudo-random source: a 32-bit linear congruential generator with a fixed start, so that
// every run draws the same sequence. Nothing reseeds it.
#pragma once

#include <cstdint>

struct RandomSource {
  std::uint32_t State = 0xFFFFFFFF;
};

// Advances the state once and returns its upper 31 bits as a fraction: a multiple of 2^-31 in
// [0, 1), exact in double precision.
double nextRandom(RandomSource& source);

// The value that a state stands for.
double randomValue(std::uint32_t state);
