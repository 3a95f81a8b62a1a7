/*
 * Plants files, directories and links with a chosen owner and mode, and reads a tree back as a map
 * from each path to its entry.
 */
#include "planted_entries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

std::string substituted(std::string text, const std::string& scratch) {
  return text.starts_with("@") ? scratch + text.substr(1) : text;
}

void plant(const ScratchDirectory& directory, const Planted& planted) {
  const std::string path = directory / planted.Name;
  // linkTo("") ends in ")", so dropping it leaves the prefix shared by link entries; below,
  // "(symbolic link to @/a)" yields "@/a", then the scratch path plus "/a".
  const std::string linkStart = linkTo("").substr(0, linkTo("").size() - 1);
  std::string entry = planted.Entry;
  const bool isLink = entry.starts_with(linkStart);
  if (isLink) {
    entry = linkTo(substituted(entry.substr(linkStart.size(), entry.size() - linkStart.size() - 1), directory.Path));
  }
  makeEntry(path, entry);
  // chmod follows links and would change the target, so links skip it.
  if (!isLink && chmod(path.c_str(), planted.Mode) != 0) throw std::runtime_error("chmod failed: " + path);
  if (lchown(path.c_str(), planted.Owner, planted.Owner) != 0) throw std::runtime_error("lchown failed: " + path);
}

std::map<std::string, std::optional<std::string>> everything(const std::string& top) {
  std::map<std::string, std::optional<std::string>> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
    entries[entry.path().string()] = entryAt(entry.path().string());
  }
  return entries;
}
