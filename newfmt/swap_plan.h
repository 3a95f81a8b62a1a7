// The decisions of the swap (swap.h) that depend only on what it found: which way the files trade
// their names, and what follows once the names have traded. swap.cpp makes the calls; these say
// which.
#pragma once

#include "trade_check.h"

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

// What follows once the names have traded (trade_check.h, shared with the data file's
// replacement): "newdata.dat" is the work name, the data file's name holds the conversion.
