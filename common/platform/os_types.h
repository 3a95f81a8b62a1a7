// The words that the platform's calls and their shared pieces (os_calls.h) speak in: an error
// code of the system, what an open means, what the system says of a file, and an opened handle.
// It depends on no other file of the platform, so os_calls.h, which the calls' own files include,
// needs none of the calls' headers.
#pragma once

#include <cstdint>

// An error code of the operating system; 0 is no error.
struct OsError {
  int Code = 0;
  explicit operator bool() const { return Code != 0; }
};

enum class Access { ReadWrite, WriteOnly, ReadOnly };
// Whether an open may follow a symbolic link at the name's last component.
enum class Follow { Links, NoLinks };
// What a name itself is: a symbolic link is not followed.
enum class NameKind { Missing, RegularFile, SymbolicLink, Other };

// What the system knows of a file: which file it is, which version of it, and whose.
struct OsFileStatus {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  std::int64_t ModifiedSeconds = 0;
  std::int64_t ModifiedNanoseconds = 0;
  std::uint32_t Owner = 0;
  std::uint32_t Group = 0;
  std::uint32_t Mode = 0;             // the permission bits, set-id and sticky bits included
  std::uint64_t Links = 0;            // the number of names the file has
  NameKind Kind = NameKind::Missing;  // what the name itself is, where a link was not followed
};

struct OsOpened {
  int Handle = -1;
  OsError Error;
};
