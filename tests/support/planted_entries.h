// Trees of other users' files, directories and links, planted before a run as root, and what a
// tree holds afterwards, for the cases of whom a name may lead to.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

#include "program_run.h"

// An entry made before the run: a file's bytes, linkTo(target) or DirectoryEntry, whose it is
// (owner and group) and its mode. "@" at the start of a link's target stands for the scratch
// directory, for a target written from the root.
struct Planted {
  std::string Name;
  std::string Entry;
  uid_t Owner = 0;
  mode_t Mode = 0644;
};

// The text with a leading "@" standing for the scratch directory.
std::string substituted(std::string text, const std::string& scratch);

void plant(const ScratchDirectory& directory, const Planted& planted);

// Every entry under the directory and what it holds, links not followed.
std::map<std::string, std::optional<std::string>> everything(const std::string& top);
