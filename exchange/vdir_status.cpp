/*
 * Turns a VdirStatus into lines of text and back, and stores that text in a vdir by way of a
 * temporary file. On the way in, feed cuts pieces of bytes into lines and StatusParser::take
 * judges a line by its number and by what came before it. finish must come last, since it tells a
 * whole status from one that was cut short. statusFromText and readVdirStatus share that path and
 * differ in where the bytes come from. The first failure sticks and empties the status, so a
 * half-read one does not get out.
 */
#include "vdir_status.h"

#include <algorithm>
#include <charconv>

#include "hidden_name.h"
#include "os_files.h"

namespace {

// Compared whole with the first line read, so changing it makes the statuses already written
// unreadable, and the next run a first one.
constexpr std::string_view FirstLine = "marmot-vdir-status 2";
constexpr std::string_view Hex = "0123456789abcdef";
// The longest line of a contact or of the data file, with every byte of its values escaped.
constexpr std::size_t LongestLine = 3 * (LongestStatusUid + LongestCardName + LongestDataFileName) + 128;
constexpr std::size_t ReadPiece = 64 * 1024;

// Space parts fields, a line feed parts lines and "%" opens an escape, so none of them is plain,
// nor is a byte from 0x7f up. Callers cast to unsigned char first, since a char may be signed.
bool isPlain(unsigned char c) { return c > ' ' && c < 0x7f && c != '%'; }

// What is appended is never empty, because splitLine refuses an empty field. The value "a b%"
// becomes "a%20b%25".
void appendValue(std::string& line, std::string_view value) {
  if (value.empty()) {
    line += '-';
    return;
  }
  // A lone hyphen would read back as the empty value. A longer value such as "-a" needs no escape.
  if (value == "-") {
    line += "%2d";
    return;
  }
  if (std::all_of(value.begin(), value.end(), [](char c) { return isPlain(static_cast<unsigned char>(c)); })) {
    line += value;
    return;
  }
  for (char byte : value) {
    auto c = static_cast<unsigned char>(byte);
    if (isPlain(c)) {
      line += byte;
    } else {
      line += '%';
      line += Hex[c >> 4];
      line += Hex[c & 15];
    }
  }
}

// Capitals are taken too, though the writers here make small letters.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of an escaped field, or false where it is not one, or longer than the bound.
bool takeValue(std::string_view field, std::size_t longest, std::string& value) {
  value.clear();
  if (field == "-") return true;
  // Most values hold no escape: taken whole.
  if (!field.empty() && field.size() <= longest &&
      std::all_of(field.begin(), field.end(), [](char c) { return isPlain(static_cast<unsigned char>(c)); })) {
    value.assign(field);
    return true;
  }
  // A plain value over the bound comes here as well, and fails at the size check in the loop.
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      if (!isPlain(static_cast<unsigned char>(field[i]))) return false;
      value += field[i];
    } else {
      // Both digits must lie within the field: in "%2" i + 2 equals the size, 2, and the field is
      // refused.
      if (i + 2 >= field.size()) return false;
      int high = hexDigit(field[i + 1]), low = hexDigit(field[i + 2]);
      if (high < 0 || low < 0) return false;
      value += static_cast<char>(high * 16 + low);
      i += 2;
    }
    // The bound counts decoded bytes: "%41%42" is two, not six.
    if (value.size() > longest) return false;
  }
  return !value.empty();
}

void appendDigest(std::string& line, const Sha1Digest& digest) {
  for (std::uint8_t byte : digest) {
    line += Hex[byte >> 4];
    line += Hex[byte & 15];
  }
}

bool takeDigest(std::string_view field, Sha1Digest& digest) {
  // Checked before the loop, which indexes the field by the digest's size.
  if (field.size() != 2 * digest.size()) return false;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    int high = hexDigit(field[2 * i]), low = hexDigit(field[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

template <typename Number>
bool takeNumber(std::string_view field, Number& number) {
  // Ten digits hold the greatest std::int32_t, 2147483647. For that type 3000000000 passes here,
  // and from_chars then refuses it as out of range.
  if (field.empty() || field.size() > 10 || field[0] == '-' || field[0] == '+') return false;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), number);
  // from_chars stops at the first byte that is no digit: "12x" gives 12 with the end not reached,
  // and is refused.
  return error == std::errc() && end == field.data() + field.size();
}

// The fields of a line, split at single spaces; more than the count is no line of the format.
bool splitLine(std::string_view line, std::string_view* fields, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // The last field takes the rest of the line, spaces included, which the return then refuses:
    // "end 1 2" splits into "end" and "1 2".
    std::size_t space = i + 1 < count ? line.find(' ') : line.size();
    if (space == std::string_view::npos) return false;
    fields[i] = line.substr(0, space);
    line.remove_prefix(std::min(space + 1, line.size()));
    if (fields[i].empty()) return false;
  }
  return line.empty() && fields[count - 1].find(' ') == std::string_view::npos;
}

// The status read a line at a time, each line bounded, so that what it holds grows with its
// contacts and no further.
struct StatusParser {
  StatusRead Result;
  std::size_t Line = 0;
  bool Ended = false;
  bool Failed = false;

  void fail(const std::string& reason) {
    // The first reason and its line number stand: the readers call this again when the carry still
    // holds bytes after a failure.
    if (Failed) return;
    Failed = true;
    Result.Found = StatusFound::Unreadable;
    Result.Reason = "line " + std::to_string(Line) + ": " + reason;
    Result.Status = {};
  }

  void take(std::string_view line) {
    ++Line;
    if (Failed) return;
    if (Ended) return fail("more after its end");
    if (Line == 1) {
      if (line != FirstLine) fail("not a status of this program's, or of a version it does not read");
      return;
    }
    std::string_view fields[5];
    if (Line == 2) {
      if (!splitLine(line, fields, 2) || fields[0] != "data" ||
          (fields[1] != "-" && !takeValue(fields[1], LongestDataFileName, Result.Status.DataFile))) {
        fail("no data file's name");
      }
      return;
    }
    // A "-" leaves DataLayout at its default, Detect, which statusText writes as "-" again.
    if (Line == 3) {
      if (!splitLine(line, fields, 2) || fields[0] != "layout") return fail("no layout");
      if (fields[1] == "old") {
        Result.Status.DataLayout = Layout::Old;
      } else if (fields[1] == "new") {
        Result.Status.DataLayout = Layout::New;
      } else if (fields[1] != "-") {
        fail("no layout");
      }
      return;
    }
    if (line.starts_with("end ")) {
      std::size_t count = 0;
      // After three contacts, "end 2" is refused, so a lost or doubled line is noticed.
      if (!splitLine(line, fields, 2) || !takeNumber(fields[1], count) || count != Result.Status.Contacts.size()) {
        return fail("an end that does not count the contacts");
      }
      Ended = true;
      return;
    }
    // Tested after the end line, so a status of exactly 32767 contacts can still end; one contact
    // more fails it.
    if (Result.Status.Contacts.size() == LargestStatusContacts) return fail("more contacts than a data file holds");
    StatusContact contact;
    // The slash is looked for in the decoded name, so "%2f" is caught as well, and a card's name
    // cannot lead out of its directory.
    if (!splitLine(line, fields, 5) || (fields[0] != "-" && !takeValue(fields[0], LongestStatusUid, contact.Uid)) ||
        !takeValue(fields[1], LongestCardName, contact.CardName) || contact.CardName.find('/') != std::string::npos ||
        !takeDigest(fields[2], contact.CardHash) || !takeNumber(fields[3], contact.RecordNumber) ||
        contact.RecordNumber < 1 || !takeDigest(fields[4], contact.RecordHash)) {
      return fail("not a contact's line");
    }
    Result.Status.Contacts.push_back(std::move(contact));
  }

  // Moves the result out, so the parser is spent afterwards.
  StatusRead finish(const std::string& dataFile) {
    if (!Failed && !Ended) fail("cut short: no end");
    if (Failed) return std::move(Result);
    Result.Found = dataFile.empty() || Result.Status.DataFile.empty() || Result.Status.DataFile == dataFile
                       ? StatusFound::Read
                       : StatusFound::OtherDataFile;
    return std::move(Result);
  }
};

// Feeds the lines of a piece of the text to the parser; a line longer than the bound fails it.
// What is left of an unended line stays in the carry.
void feed(StatusParser& parser, std::string& carry, std::string_view piece) {
  while (!piece.empty() && !parser.Failed) {
    std::size_t end = piece.find('\n');
    std::size_t take = end == std::string_view::npos ? piece.size() : end;
    // Checked before anything is appended, so the carry stays within LongestLine however long the
    // file's line is.
    if (carry.size() + take > LongestLine) {
      // take has not seen this line, so it is counted here for the reason's text.
      ++parser.Line;
      return parser.fail("longer than any line of a status");
    }
    if (end != std::string_view::npos && carry.empty()) {
      // A whole line of the piece: taken where it stands.
      parser.take(piece.substr(0, take));
    } else {
      // A line split between pieces is joined here: "end " from one piece and "1\n" from the next
      // reach take as "end 1".
      carry.append(piece.substr(0, take));
      if (end == std::string_view::npos) return;
      parser.take(carry);
      carry.clear();
    }
    piece.remove_prefix(end + 1);
  }
}

}  // namespace

std::string statusText(const VdirStatus& status) {
  std::string text(FirstLine);
  // A contact's line is its UID, its card's name, two digests and a number, mostly unescaped.
  std::size_t most = text.size() + status.DataFile.size() + 64;
  for (const StatusContact& contact : status.Contacts) most += contact.Uid.size() + contact.CardName.size() + 96;
  text.reserve(most);
  text += "\ndata ";
  appendValue(text, status.DataFile);
  text += status.DataLayout == Layout::Old   ? "\nlayout old\n"
          : status.DataLayout == Layout::New ? "\nlayout new\n"
                                             : "\nlayout -\n";
  for (const StatusContact& contact : status.Contacts) {
    appendValue(text, contact.Uid);
    text += ' ';
    appendValue(text, contact.CardName);
    text += ' ';
    appendDigest(text, contact.CardHash);
    text += ' ';
    text += std::to_string(contact.RecordNumber);
    text += ' ';
    appendDigest(text, contact.RecordHash);
    text += '\n';
  }
  text += "end " + std::to_string(status.Contacts.size()) + "\n";
  return text;
}

StatusRead statusFromText(std::string_view text, const std::string& dataFile) {
  StatusParser parser;
  std::string carry;
  feed(parser, carry, text);
  // Even "end 1" needs its line feed; without it the text counts as cut.
  if (!carry.empty()) {
    ++parser.Line;
    parser.fail("a last line without its line end");
  }
  return parser.finish(dataFile);
}

StatusRead readVdirStatus(const OsDirectory& directory, const MadeOwner& owner, const std::string& dataFile) {
  auto unreadable = [](std::string reason) { return StatusRead{StatusFound::Unreadable, std::move(reason), {}}; };
  const std::string name(StatusName);
  OsOpened opened = osOpenIn(directory, name, Access::ReadOnly, Follow::NoLinks);
  // The default StatusRead says Missing, so a vdir without a status is a first run and no failure.
  if (opened.Error && osNameMissing(opened.Error)) return {};
  if (opened.Error) return unreadable(osErrorText(opened.Error));
  // Asked of the open handle, not of the name, so that the kind and owner checked are those of the
  // file read below.
  OsStatus found = osStatusOf(opened.Handle);
  if (found.Error) return unreadable(osErrorText(found.Error));
  if (found.Found->Kind != NameKind::RegularFile) return unreadable("not a regular file");
  if (found.Found->Owner != owner.User) return unreadable("another user's file");
  StatusParser parser;
  std::string carry, piece(ReadPiece, '\0');
  for (std::uint64_t offset = 0;;) {
    OsCount got = osReadAt(opened.Handle, piece.data(), piece.size(), offset);
    if (got.Error) return unreadable(osErrorText(got.Error));
    if (got.Bytes == 0) break;
    // A read may give less than the piece holds, so the offset moves by the bytes got; zero bytes
    // mean the end.
    offset += static_cast<std::uint64_t>(got.Bytes);
    feed(parser, carry, std::string_view(piece.data(), static_cast<std::size_t>(got.Bytes)));
    // Nothing later can mend a failed parse, so the rest of the file is left unread.
    if (parser.Failed) break;
  }
  if (!carry.empty()) {
    ++parser.Line;
    parser.fail("a last line without its line end");
  }
  return parser.finish(dataFile);
}

bool isStatusTemporary(std::string_view name) {
  if (!name.starts_with(StatusTemporaryStart) || !name.ends_with(StatusTemporaryEnding)) return false;
  name.remove_prefix(StatusTemporaryStart.size());
  // remove_suffix must not take more than the view holds.
  if (name.size() < StatusTemporaryEnding.size()) return false;
  name.remove_suffix(StatusTemporaryEnding.size());
  return isRandomPart(name);
}

OsError writeVdirStatus(const OsDirectory& directory, const MadeOwner& owner, const VdirStatus& status,
                        std::string& failedAt) {
  const std::string text = statusText(status);
  OsError error;
  // A failure to make the random part is returned before any file is created.
  std::string temporary = std::string(StatusTemporaryStart) + randomPart(error) + std::string(StatusTemporaryEnding);
  failedAt = temporary;
  if (error) return error;
  OsOpened created = osCreateIn(directory, temporary, 0666);
  if (created.Error) return created.Error;
  // Taken while the file is new, as the identity that the removal at the end compares with.
  OsStatus made = osStatusOf(created.Handle);
  error = made.Error;
  if (!error) error = osGiveMadeOwner(created.Handle, owner);
  if (!error) error = osWriteAll(created.Handle, text);
  // Flushed before the rename, so that a crash does not leave the status's name on contents that
  // never reached the disk.
  if (!error) error = osFlush(created.Handle);
  // Closed even after a failure; an error of closing counts when no earlier one is held.
  OsError closed = osClose(std::move(created.Handle));
  if (!error) error = closed;
  if (!error) {
    failedAt = std::string(StatusName);
    error = osReplaceName(directory, temporary, failedAt);
  }
  // The temporary name is removed if it still holds the file made here, so a file that another
  // process put there stays. The removal's own error is not told, since the first one matters to
  // the caller.
  if (error && made.Found && osNameHolds(directory, temporary, *made.Found).Holds) osRemoveName(directory, temporary);
  return error;
}
