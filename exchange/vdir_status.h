// What the last run that wrote a vdir knew of it: for each contact in step on both sides, its
// UID, its card's file name and a hash of the card's bytes, its record's number and a hash of the
// record's bytes, and the data file that the cards pair with. It is a file in the vdir under a
// hidden name that does not end in ".vcf", so that address books and sync tools pass it over.
//
// The format is text, a line each: the first line names the format and its version, the second
// the data file, the third the layout its records were read in ("old", "new", or "-" where the
// run did not say), then a line for each contact, then "end" and the count of contacts, so that a
// file cut short is never taken for a whole one:
//
//     marmot-vdir-status 2
//     data /home/ann/test.dat
//     layout new
//     urn:uuid:1a2b... 1a2b....vcf <40 hex digits> 12 <40 hex digits>
//     end 1
//
// A status of version 1, which had no layout line, is not read: a run after it is a first one.
//
// A value is written with every byte outside the printable ASCII letters, and "%", as "%" and two
// hexadecimal digits, so that no name can break a line or a field; an empty value is "-".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contact_uid.h"
#include "exchange_options.h"
#include "os_directories.h"
#include "os_guards.h"

struct StatusContact {
  std::string Uid;
  std::string CardName;
  Sha1Digest CardHash{};
  std::int32_t RecordNumber = 0;
  Sha1Digest RecordHash{};
  bool operator==(const StatusContact&) const = default;
};

// DataFile: the absolute name of the data file, as the system names the file that the walk of
// its name opened. It stays when the data file is replaced by a new version under its name (its
// inode does not), it is the same whichever relative name or link was typed, and a person who
// reads the status sees which file it is. An empty name, given or read, pairs with any data
// file: the data read from the standard input has no name.
// DataLayout: the layout the records were read in, by whose bytes the record hashes were made
// (Detect where the run did not say).
struct VdirStatus {
  std::string DataFile;
  std::vector<StatusContact> Contacts;
  Layout DataLayout = Layout::Detect;
  bool operator==(const VdirStatus&) const = default;
};

inline constexpr std::string_view StatusName = ".marmot-status";
// The temporary file that a status is written to before it takes the status's name: the start,
// a random part and the end.
inline constexpr std::string_view StatusTemporaryStart = ".marmot-status-", StatusTemporaryEnding = ".tmp";
// Its bounds on read: each contact is a record of the data file, so there are no more of them
// than the record counter holds; a UID and a data file's name are no longer than these.
inline constexpr std::size_t LargestStatusContacts = 32767;
inline constexpr std::size_t LongestStatusUid = 1024;
inline constexpr std::size_t LongestCardName = 255;
inline constexpr std::size_t LongestDataFileName = 4096;

enum class StatusFound {
  Missing,        // no status: a first run
  Unreadable,     // a status that cannot be read or is malformed: a first run, which is said
  OtherDataFile,  // a status of another data file's
  Read,
};
struct StatusRead {
  StatusFound Found = StatusFound::Missing;
  std::string Reason;  // why it could not be read
  VdirStatus Status;   // what it holds, for Read and OtherDataFile
};

// Reads the status of the directory, whose made files are the owner's. A status of another
// owner's, or not a regular file, is unreadable.
StatusRead readVdirStatus(const OsDirectory& directory, const MadeOwner& owner, const std::string& dataFile);
// The text of the status, as it is written.
std::string statusText(const VdirStatus& status);
// The status read from a text, as readVdirStatus reads a file.
StatusRead statusFromText(std::string_view text, const std::string& dataFile);
// Writes the status whole: to a new file of a random name, given the owner, flushed, then renamed
// over the status. A failure sets the name it met it at.
OsError writeVdirStatus(const OsDirectory& directory, const MadeOwner& owner, const VdirStatus& status,
                        std::string& failedAt);
// Whether the name is a temporary status file's.
bool isStatusTemporary(std::string_view name);
