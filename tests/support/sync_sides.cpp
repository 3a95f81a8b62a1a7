/*
 * Cuts and edits fixed-width records by number, and takes a snapshot of a directory tree.
 */
#include "sync_sides.h"

#include <sys/stat.h>

#include <filesystem>

std::string recordIn(const std::string& data, int number) {
  // Record 2 starts at byte 176; a start beyond the data makes substr throw.
  return data.substr(static_cast<std::size_t>(number - 1) * Length, Length);
}

std::string withPhone(std::string data, int number, const std::string& phone) {
  std::string field = phone;
  // Pads a short phone and cuts a long one, so later records never shift.
  field.resize(PhoneWidth, ' ');
  data.replace(static_cast<std::size_t>(number - 1) * Length + PhoneAt, PhoneWidth, field);
  return data;
}

FileTree treeOf(const ScratchDirectory& scratch) {
  FileTree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.Path)) {
    struct stat status;
    lstat(entry.path().c_str(), &status);
    tree[entry.path()] = {entry.is_regular_file() ? readFile(entry.path()) : "", status.st_ino,
                          status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec};
  }
  return tree;
}
