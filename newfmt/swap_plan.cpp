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
  return Way::TwoRenames;
}

AfterTrade afterTrade(Traded traded) {
  if (!traded.WorkNameHoldsVersionRead) return AfterTrade::TradeBack;
  if (!traded.DataNameHoldsConversion) return AfterTrade::KeepNewSave;
  return AfterTrade::Finish;
}
