// Whole-number variables are signed 16-bit. A computed value is stored into one by rounding to
// the nearest whole number, a value exactly halfway going to the even one.
#pragma once

#include <cstdint>

#include "locations.h"

// The rounding mode that the conversion relies on; set at program start.
void setRoundingToNearestEven();

// The value rounded by the current rounding mode; error 6 when it does not fit 16 bits.
std::int16_t toWholeNumber(double value, Location location);
