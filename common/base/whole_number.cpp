#include "whole_number.h"

#include <cfenv>
#include <cmath>

#include "error_numbers.h"
#include "fatal_error.h"

void setRoundingToNearestEven() { std::fesetround(FE_TONEAREST); }

std::int16_t toWholeNumber(double value, Location location) {
  // nearbyint rounds by the rounding mode, so halfway values go to the even neighbour;
  // std::round would take them away from zero.
  double rounded = std::nearbyint(value);
  if (!(rounded >= INT16_MIN && rounded <= INT16_MAX)) fatalError(ErrorNumber::Overflow, location);
  return static_cast<std::int16_t>(rounded);
}
