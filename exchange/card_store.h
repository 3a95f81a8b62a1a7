// The cards of a vdir, read and changed so that no version that either side holds is lost: what
// marmot-show and marmot-sync share. A run takes the directory with a lock of its own, reads the
// cards it may change, then, after the decisions, places what it wrote:
//
// - A new content goes to a file of a random name made for it alone (O_EXCL), which no one can
//   name beforehand. A new card takes its name by a rename that never replaces; a card that
//   replaces another trades places with it in one step (an exchange), and what it took the place
//   of must be the very version read (device, inode, size and modification time), or it is traded
//   back.
// - A card is removed only once it has been moved aside to a random name and proven there to be
//   the version read; else it is moved back.
// - The cards are flushed before any takes its name, and the directory after the last.
//
// A failure of a status call is told as itself and changes nothing: it never passes for a card
// that is unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os_directories.h"
#include "os_guards.h"
#include "vdir_status.h"

// A card with a photo or a sound holds it in base64, often a few hundred KiB, at times a few MiB;
// no card comes near this. A larger file is not read, so that a run holds at most this much of
// one card at a time. A card is read in pieces of CardPiece bytes, its text growing only as the
// file gives it.
inline constexpr std::int64_t LargestCard = 16 * 1024 * 1024;
inline constexpr std::size_t CardPiece = 64 * 1024;

// What a name held when the run read it.
enum class CardFound {
  Missing,
  Card,           // a regular file of the owner's, read whole
  TooLarge,       // such a file larger than LargestCard: not read
  Link,           // a symbolic link, not followed
  NotRegular,     // a directory, FIFO, socket or device
  AnotherUsers,   // a file of another user's than the owner of what the run makes
  ChangedInRead,  // another file or version at the end of the read than at its start
  Failed,         // a call failed, and was told
};
struct ReadCard {
  std::string Name;
  CardFound Found = CardFound::Missing;
  OsFileStatus File;  // the version read, as its handle gave it
  std::string Bytes;
};

enum class CardChange { Add, Replace, Remove };

// A change to be placed: for Add and Replace, the new content written under Hidden.
struct PendingCard {
  CardChange Change = CardChange::Add;
  ReadCard Read;  // for Replace and Remove: the version that the name must still hold
  std::string Hidden;
  OsFileStatus Written;  // the file under Hidden
  bool Placed = false;   // done: the name holds the new content, or no card for Remove
};

struct CardStore {
  std::string Name;     // as the user gave it, for the reports
  std::string Program;  // for the refusal of a second run
  OsDirectory Directory;
  MadeOwner Owner;                   // whose the cards are: its owner's where root writes in a user's directory
  std::vector<std::string> Entries;  // as the directory was when the run took it
  std::vector<PendingCard> Pending;
  bool Refused = false;  // a card was not changed, or a failure was told; the run ends with status 1
};

// Finds the directory, making it when it is missing (for the owner of the directory it is made
// in, where root makes it), and locks it for this run; a second run on it ends at once with
// status 1. Removes the new contents and statuses that runs that were ended left behind.
CardStore openCardStore(const std::string& name, std::string_view program);
// The name in the directory, for the reports.
std::string cardPath(const CardStore& store, std::string_view entry);
// Tells the failure of a card, which is left as it is; the run will end with status 1.
void refuseCard(CardStore& store, std::string_view entry, std::string_view reason);
// Reads the card at the name, never through a link and never waiting on a FIFO. A failed call is
// told as itself (and refuses the card); what else the name held the caller judges.
ReadCard readCard(CardStore& store, const std::string& name);
// readCard for a name that should hold a card, as the status knows one there: the name is opened
// first and looked at by its handle alone, a look by name fewer for each card of a large vdir.
// Where the open fails, or the handle is not a regular file of the owner's within the bound, the
// name is read by readCard, which tells what it holds.
ReadCard readExpectedCard(CardStore& store, const std::string& name);
// Writes the new content of the card to a file of its own, to take the name when the cards are
// placed: the read card, found or not, is what the name must hold then. A write that fails ends
// the run, with the run's new contents removed first.
void writeNewCard(CardStore& store, ReadCard read, std::string_view bytes);
// Marks the read card for removal when the cards are placed.
void removeCardLater(CardStore& store, ReadCard read);
// Flushes the new contents, then gives each its name and removes the cards to be removed, each
// only where its name holds the version read. What could not be placed is told.
void placeCards(CardStore& store);
// Reads the vdir's status for the data file (vdir_status.h). One of another data file's ends the
// run with status 1 and the way to start afresh; one that cannot be read is told with its reason,
// and the run is a first one.
StatusRead takeVdirStatus(CardStore& store, const std::string& dataFile);
// Ends the run's changes: the names placed are flushed to the disk, then the status, where one is
// given, is written whole and the directory flushed again. A failure ends the run with status 1.
void finishCardStore(CardStore& store, const VdirStatus* status);
