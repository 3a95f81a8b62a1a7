// What follows an exchange of names between a new version of a file and the file itself, from what
// the two names hold right after it. Where the new version's former name does not hold the version
// read (a save or an in-place change came just before the trade), the names trade back: the file's
// name keeps what was saved. Where it does, but the file's name no longer holds the new version
// (saved anew just after), the new save keeps its name and the version read keeps the other one.
#pragma once

struct Traded {
  bool WorkNameHoldsVersionRead = false;
  bool DataNameHoldsConversion = false;
};
enum class AfterTrade { Finish, TradeBack, KeepNewSave };

AfterTrade afterTrade(Traded traded);
