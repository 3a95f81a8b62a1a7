// A data file replaced in its place by a new version of its bytes, as marmot-sync writes back
// what the cards changed: the new version is made under a hidden name in the data file's
// directory that no one can name beforehand, given the data file's guards, flushed, and then
// exchanged with the data file only while the data file is still the version read. A save that
// comes meanwhile is never lost, and the version replaced is kept as "DATA~", one generation, as
// editors keep theirs.
//
// At every moment the version read has a name: the data file's, the hidden one, or "DATA~". The
// hidden name is ".DATA." followed by a random part (hidden_name.h) and ".new"; a run killed
// leaves at most one such file, which a later run clears where it is provably its own and
// worthless (clearLeftoverVersions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "locations.h"
#include "os_names.h"

// A data file found by the one walk of its name and held for its replacement.
struct HeldDataFile {
  OsDirectory Directory;  // the directory that holds it under Name
  std::string Name;       // its entry there: a link's target, not the link
  OsHandle File;          // the file opened for reading, locked for the run
  OsFileStatus Version;   // the version read: its status under the lock
};

// Takes the file that a walk found (WalkEnd::Found) and locks it as newfmt locks its data file:
// an exclusive lock, not waited for, held to the run's end; another run's lock is error 70 at the
// location. The version is taken under the lock, and the name must still hold it (else 70).
HeldDataFile holdDataFile(WalkedName found, Location location);

// The name of the data file's backup: its own name and "~".
std::string backupName(const std::string& dataName);

// What the backup's name holds, and whether a replacement may put the version it replaces there.
// Only a backup that is this program's own is replaced: a regular file with one name, owned by
// the data file's owner, as the version replaced was. In a shared sticky directory another user
// can make "DATA~" first; that file is another user's and never replaced, nor a link (to anything),
// a FIFO or a directory, nor a file with other names, whose bytes another name still needs.
enum class BackupFound { Missing, Own, SymbolicLink, NotAFile, OthersFile, OtherNames };
BackupFound judgeBackup(const std::optional<OsFileStatus>& found, std::uint32_t dataOwner);
// Why a backup is refused, for the report ("is a symbolic link"); empty for Missing and Own.
std::string_view backupRefusal(BackupFound found);

struct ReplaceOptions {
  // Keep the version replaced as "DATA~"; without it, the version replaced loses its last name.
  bool KeepBackup = true;
  // For the tests of a save during the replacement only, Never in every program: a name in the
  // data file's directory that is renamed over the data file's name at that moment, as a save by
  // the MARMOT product then would be. A save in place, once the version read has been given its
  // last name ("DATA~"), or just before it loses it, writes the bytes TestSave at the start of
  // TestSaveInto, the data file opened for writing before the replacement, as the product saves
  // into the file it has open.
  enum class SaveAt {
    Never,
    OnceTheNewVersionIsMade,
    JustBeforeTheExchange,
    JustAfterTheExchange,
    InPlaceBeforeTheLastProof
  };
  SaveAt TestSaveAt = SaveAt::Never;
  std::string TestSave;
  int TestSaveInto = -1;
};

enum class Replaced {
  Done,              // the data file holds the new bytes; the version read is "DATA~", or gone
  ChangedMeanwhile,  // the data file was not the version read at the exchange, or was saved in
                     // place after it: nothing replaced
  BackupRefused,     // "DATA~" is not this program's own: nothing made or changed
};
struct ReplaceAnswer {
  Replaced Outcome = Replaced::Done;
  BackupFound Backup = BackupFound::Missing;  // what "DATA~" held when it was looked at
  std::vector<std::string> KeptLeftovers;     // own hidden files of killed runs, kept
};

// Whether the data file's name still holds the version read, unchanged: a run that writes no
// record asks it before it changes anything else, so that a save meanwhile (by a rename or in
// place) is not answered with changes made from the version it replaced. A look that fails ends
// the run at location 51.
bool stillTheVersionRead(const HeldDataFile& data);

// Replaces the held data file's bytes with the new ones. Every call that fails ends the run with
// its error at locations 51 to 57, and leaves the version read under one of its names; a new
// version that a failure stops before its exchange loses its name on the way out. A refused
// backup makes and changes nothing; otherwise the hidden files that killed runs left are cleared
// first (clearLeftoverVersions) and those kept are named in the answer.
ReplaceAnswer replaceDataFile(const HeldDataFile& data, std::string_view bytes, const ReplaceOptions& options);

// The hidden files of the data file that runs killed or failed left behind. One is this program's
// own when it has the hidden name's shape, is a regular file with one name, belongs to the data
// file's owner or to the user of this run, and no running replacement holds it locked; any other
// file is not looked at. An own one is removed only where nothing is lost with it: it is empty,
// or its bytes are those of the data file as read, of its "DATA~", or the new bytes about to be
// written (a killed run's new version, made again now). Any other own one may be the version that a killed run had
// just traded out, or a save that came at that moment: it is kept, and its name is given back for
// the caller to tell. A listing, look, open or read that fails ends the run at location 57.
std::vector<std::string> clearLeftoverVersions(const HeldDataFile& data, std::string_view newBytes);
