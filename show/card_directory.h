// A vdir of the contacts: one vCard a file, named by its UID, in a directory that address books
// and sync tools read. Each card is written whole under a hidden name and then renamed, so that
// no reader sees half a card; a card whose file holds its bytes already is left as it is, and a
// card that an earlier run wrote is removed once its contact is gone from the data file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "os_directories.h"
#include "os_guards.h"

// A card written under its hidden name, to be renamed to its own.
struct WrittenCard {
  std::string Uuid;
  std::string Hidden;     // the name it is written under
  OsFileStatus File;      // the hidden file, so that only it is renamed or removed
  bool Replaces = false;  // the card's name holds an earlier version of it
  OsFileStatus Replaced;  // that version, which the name must still hold
};

struct CardDirectory {
  std::string Name;  // as the user gave it, for the reports
  OsDirectory Directory;
  MadeOwner Owner;                           // whose the cards are: its owner's where root writes in a user's directory
  std::vector<std::string> Entries;          // as the directory was when the run took it
  std::unordered_set<std::string> Contacts;  // the UUIDs of every card of the data file
  std::vector<WrittenCard> Written;
  bool Refused = false;  // a card was not written; the run ends with status 1
};

// Finds the directory, making it when it is missing, and locks it for this run; a second run on
// it ends at once with status 1.
CardDirectory openCardDirectory(const std::string& name);
// A card of the data file, whether it is written in this run or not (outside --records): its
// file is not removed.
void countCard(CardDirectory& cards, std::string_view uid);
// Writes the card under its hidden name, unless its file holds these bytes already; a name held
// by what the run may not replace is reported and left alone.
void writeCard(CardDirectory& cards, std::string_view uid, std::string_view card);
// Flushes the written cards, gives them their names, removes the cards of contacts that are gone
// and flushes the directory. Whether every card was written.
bool finishCards(CardDirectory& cards);
