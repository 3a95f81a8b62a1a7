#include "trade_check.h"

AfterTrade afterTrade(Traded traded) {
  if (!traded.WorkNameHoldsVersionRead) return AfterTrade::TradeBack;
  if (!traded.DataNameHoldsConversion) return AfterTrade::KeepNewSave;
  return AfterTrade::Finish;
}
