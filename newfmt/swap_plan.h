// The decisions of the swap (swap.h) that depend only on what it found: which way the files trade
// their names, and what follows once the names have traded. swap.cpp makes the calls; these say
// which.
#pragma once

// How the files trade their names: the usual way (the original linked as "oldfile.dat", then the
// exchange), the exchange first (where the system refuses the link to protect a file that its
// user neither owns nor may write), or the two renames of the old system (where the file system
// has no hard links or cannot exchange names, or where the original, traded first, could not
// then be renamed in the current directory).
enum class Way { Usual, ExchangeFirst, TwoRenames };
// What became of the link of the original as "oldfile.dat".
enum class LinkAnswer { Made, Protected, Unsupported };

// The way, from the link's answer and whether the original, once traded into "newdata.dat", may
// be renamed in the current directory (asked only where the link was refused to protect it).
Way chooseWay(LinkAnswer link, bool originalMayBeRenamedHere);

// What the two names hold right after the exchange, and what follows from it. Where
// "newdata.dat" is not the version read (a save or an in-place change came just before the
// trade), the names trade back: the data file's name keeps what was saved. Where it is, but the
// data file's name no longer holds the conversion (saved anew just after), the new save keeps its
// name and the version read keeps "oldfile.dat".
struct Traded {
  bool WorkNameHoldsVersionRead = false;
  bool DataNameHoldsConversion = false;
};
enum class AfterTrade { Finish, TradeBack, KeepNewSave };

AfterTrade afterTrade(Traded traded);
