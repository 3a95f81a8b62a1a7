/*
 * A pure choice from the link's answer, with two renames as the fallback.
 */
#include "swap_plan.h"

Way chooseWay(LinkAnswer link, bool originalMayBeRenamedHere) {
  switch (link) {
    case LinkAnswer::Made:
      return Way::Usual;
    case LinkAnswer::Protected:
      return originalMayBeRenamedHere ? Way::ExchangeFirst : Way::TwoRenames;
    case LinkAnswer::Unsupported:
      break;
  }
  // Unsupported breaks out to here, so every path returns a way.
  return Way::TwoRenames;
}
