// The two sides of a sync as its tests look at them: the records of an old data file, its phone
// field, and every file of a scratch directory with its inode and modification time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include "program_run.h"

// The old layout's records and the place of their phone.
inline constexpr std::size_t Length = 176, PhoneAt = 117, PhoneWidth = 18;

// The bytes of the record, from 1.
std::string recordIn(const std::string& data, int number);
// The data file with the record's phone set, padded with blanks.
std::string withPhone(std::string data, int number, const std::string& phone);

// Every file of the scratch directory: its bytes, inode and modification time.
using FileTree = std::map<std::string, std::tuple<std::string, ino_t, std::int64_t>>;
FileTree treeOf(const ScratchDirectory& scratch);
