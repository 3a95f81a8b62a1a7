// newfmt's command tail: where the name of the data file begins, and whether the user says that
// it is of the old layout.

#include <gtest/gtest.h>

#include "conversion_request.h"

namespace {

TEST(ConversionRequest, OnlyALeadingOptionAndABlankSayTheOldLayout) {
  struct Case {
    std::string_view Tail;
    std::string_view Name;
    DataLayout Layout;
  };
  const Case cases[] = {
      {"marmot.dat", "marmot.dat", DataLayout::ToldFromFile},
      {"--layout=old marmot.dat", "marmot.dat", DataLayout::Old},
      // Blanks after the option are dropped, those inside the name kept.
      {"--layout=old   my  contacts.dat ", "my  contacts.dat ", DataLayout::Old},
      // The rest is the name, whatever it looks like.
      {"--layout=old --layout=old x", "--layout=old x", DataLayout::Old},
      {"--layout=old ", "", DataLayout::Old},
      // A name of its own: the option alone, one not at the start, or another spelling.
      {"--layout=old", "--layout=old", DataLayout::ToldFromFile},
      {"./--layout=old x", "./--layout=old x", DataLayout::ToldFromFile},
      {"--layout=oldx y", "--layout=oldx y", DataLayout::ToldFromFile},
      {"--layout=old\tx", "--layout=old\tx", DataLayout::ToldFromFile},
      {"--LAYOUT=OLD x", "--LAYOUT=OLD x", DataLayout::ToldFromFile},
      {"--layout=new x", "--layout=new x", DataLayout::ToldFromFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Tail));
    ConversionRequest request = conversionRequest(c.Tail);
    EXPECT_EQ(request.DataFileName, c.Name);
    EXPECT_EQ(request.Layout, c.Layout);
  }
}

}  // namespace
