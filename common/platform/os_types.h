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

// A handle of the system's that closes itself when its holder ends. It moves and is never copied,
// so one holder at a time owns it; release() hands it to a holder that closes it otherwise.
struct OsHandle {
  int Value = -1;
  OsHandle() = default;
  explicit OsHandle(int value) noexcept : Value(value) {}
  OsHandle(OsHandle&& other) noexcept : Value(other.release()) {}
  OsHandle& operator=(OsHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OsHandle(const OsHandle&) = delete;
  OsHandle& operator=(const OsHandle&) = delete;
  ~OsHandle() { reset(); }
  // The handle for a call that uses it and leaves it to its holder.
  operator int() const { return Value; }
  int get() const { return Value; }
  int release() noexcept {
    int value = Value;
    Value = -1;
    return value;
  }
  // Closes the handle held, if any, and holds the one given.
  void reset(int value = -1) noexcept;
};

struct OsOpened {
  OsHandle Handle;
  OsError Error;
};
