// The random source and the rounding of scaled values.

#include <cmath>

#include <gtest/gtest.h>

#include "random_source.h"
#include "whole_number.h"

namespace {

// Pins the exact sequence of the random source and the rounding of scaled draws to whole numbers.
// One source is stepped through the table in order, since each state follows from the one before;
// the other tests cover the value's range, ties and the 16-bit limits.
struct Draw {
  std::uint32_t State;
  double Value;  // to ten decimals
  int Times20, Times10;
};

constexpr Draw FirstDraws[] = {
    {0xF7F77BFC, 0.9686200609, 19, 10}, {0x33A35BED, 0.2017114116, 4, 2},   {0x84FEFFA2, 0.5195159693, 10, 5},
    {0x21DA862B, 0.1322406628, 3, 1},   {0xDFCACAD8, 0.8741881158, 17, 9},  {0x064D5639, 0.0246175658, 0, 0},
    {0x79C0131E, 0.4755870770, 10, 5},  {0xF38BD797, 0.9513525716, 19, 10}, {0x519D11F4, 0.3188029500, 6, 3},
    {0xC4F329C5, 0.7693353752, 15, 8},
};

TEST(RandomSource, TheFirstTenDrawsFromTheFixedStart) {
  setRoundingToNearestEven();
  RandomSource source;
  for (const Draw& draw : FirstDraws) {
    double value = nextRandom(source);
    EXPECT_EQ(source.State, draw.State);
    // Half a unit of the tenth decimal, the most by which the table's rounded value can differ.
    EXPECT_NEAR(value, draw.Value, 5e-11);
    EXPECT_EQ(toWholeNumber(20 * value, Location::DrawIndex), draw.Times20);
    EXPECT_EQ(toWholeNumber(10 * value, Location::DrawIndex), draw.Times10);
  }
  // A new source begins at the same start, so it repeats the first draw: 0xF7F77BFC without its
  // lowest bit is 2080095742, and dividing by 2^31 is exact in a double.
  RandomSource again;
  EXPECT_EQ(nextRandom(again), 2080095742.0 / 2147483648.0) << "the first value, exactly";
}

TEST(RandomSource, ValuesAreTheUpper31BitsOfTheState) {
  EXPECT_EQ(randomValue(0), 0.0);
  EXPECT_EQ(randomValue(1), 0.0);
  // Both top states give (2^31 - 1) / 2^31, so a value stays below 1.
  EXPECT_EQ(randomValue(0xFFFFFFFE), 1.0 - std::ldexp(1.0, -31));
  EXPECT_EQ(randomValue(0xFFFFFFFF), 1.0 - std::ldexp(1.0, -31));
}

TEST(WholeNumber, HalfwayValuesGoToTheEvenNeighbour) {
  setRoundingToNearestEven();
  const std::pair<double, int> cases[] = {{2.5, 2},      {7.5, 8},        {12.5, 12},       {17.5, 18},
                                          {3.5, 4},      {0.4, 0},        {-0.5, 0},        {-1.5, -2},
                                          {2.500001, 3}, {20 * 0.125, 2}, {32767.4, 32767}, {-32768.5, -32768}};
  for (const auto& [value, whole] : cases) EXPECT_EQ(toWholeNumber(value, Location::DrawIndex), whole) << value;
}

TEST(WholeNumberDeathTest, AValueThatDoesNotFit16BitsIsAnOverflow) {
  setRoundingToNearestEven();
  // The range applies after rounding: 32767.5 goes to the even 32768, which does not fit, while
  // -32768.5 above goes to -32768, which does.
  EXPECT_EXIT(toWholeNumber(32767.5, Location::CountRecords), testing::ExitedWithCode(6), "Error 6 at pgm-ctr: 4");
  EXPECT_EXIT(toWholeNumber(-32769, Location::CountRecords), testing::ExitedWithCode(6), "Error 6");
  EXPECT_EXIT(toWholeNumber(NAN, Location::CountRecords), testing::ExitedWithCode(6), "Error 6");
}

}  // namespace
