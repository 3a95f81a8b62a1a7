#include "random_source.h"

namespace {
constexpr std::uint32_t Multiplier = 134775813;  // 0x08088405
constexpr std::uint32_t Increment = 1;
constexpr double TwoTo31 = 2147483648.0;
}  // namespace

double randomValue(std::uint32_t state) { return static_cast<double>(state >> 1) / TwoTo31; }

double nextRandom(RandomSource& source) {
  // Unsigned arithmetic keeps the low 32 bits of the product: the state modulo 2^32.
  source.State = source.State * Multiplier + Increment;
  return randomValue(source.State);
}
