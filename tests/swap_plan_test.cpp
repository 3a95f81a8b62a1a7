// The swap's decisions, every combination of what they are given, each answer written out from
// the rules of docs/newfmt.md ("Two file systems differ", and the saves made around the trade).

#include <gtest/gtest.h>

#include "swap_plan.h"

namespace {

const char* nameOf(LinkAnswer link) {
  return link == LinkAnswer::Made ? "made" : link == LinkAnswer::Protected ? "protected" : "unsupported";
}

const char* nameOf(Way way) {
  return way == Way::Usual ? "usual" : way == Way::ExchangeFirst ? "exchange first" : "two renames";
}

const char* nameOf(AfterTrade after) {
  return after == AfterTrade::Finish ? "finish" : after == AfterTrade::TradeBack ? "trade back" : "keep new save";
}

// A link that was made is the usual way wherever the original could be renamed; a link refused to
// protect the original trades first where the original may then be renamed in the current
// directory, and by the two renames where it may not; a file system without links has only the
// two renames.
TEST(SwapPlan, TheWayFollowsTheLinkAndTheCurrentDirectory) {
  struct Case {
    LinkAnswer Link;
    bool OriginalMayBeRenamedHere;
    Way Expected;
  };
  // clang-format off
  const Case cases[] = {
      {LinkAnswer::Made,        true,  Way::Usual},
      {LinkAnswer::Made,        false, Way::Usual},
      {LinkAnswer::Protected,   true,  Way::ExchangeFirst},
      {LinkAnswer::Protected,   false, Way::TwoRenames},
      {LinkAnswer::Unsupported, true,  Way::TwoRenames},
      {LinkAnswer::Unsupported, false, Way::TwoRenames},
  };
  // clang-format on
  for (const Case& c : cases) {
    Way way = chooseWay(c.Link, c.OriginalMayBeRenamedHere);
    EXPECT_EQ(way, c.Expected) << "link " << nameOf(c.Link) << ", may rename " << c.OriginalMayBeRenamedHere << ": "
                               << nameOf(way);
  }
}

// After the exchange: "newdata.dat" not the version read (a save or a change in place just before)
// means the names trade back, whatever the data file's name holds; the version read there but the
// conversion no longer under the data file's name (a save just after) means the new save keeps its
// name; both as meant is the end of the swap.
TEST(SwapPlan, WhatFollowsTheTradeFollowsWhatTheNamesHold) {
  struct Case {
    bool WorkNameHoldsVersionRead;
    bool DataNameHoldsConversion;
    AfterTrade Expected;
  };
  // clang-format off
  const Case cases[] = {
      {false, false, AfterTrade::TradeBack},
      {false, true,  AfterTrade::TradeBack},
      {true,  false, AfterTrade::KeepNewSave},
      {true,  true,  AfterTrade::Finish},
  };
  // clang-format on
  for (const Case& c : cases) {
    AfterTrade after = afterTrade(
        {.WorkNameHoldsVersionRead = c.WorkNameHoldsVersionRead, .DataNameHoldsConversion = c.DataNameHoldsConversion});
    EXPECT_EQ(after, c.Expected) << "work name holds the version read " << c.WorkNameHoldsVersionRead
                                 << ", data name holds the conversion " << c.DataNameHoldsConversion << ": "
                                 << nameOf(after);
  }
}

}  // namespace
