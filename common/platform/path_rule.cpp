/*
 * Judges the steps of a path from owner ids and mode bits alone, without asking the system.
 */
#include "path_rule.h"

#include <sys/stat.h>

namespace {
constexpr std::uint32_t Sticky = S_ISVTX, OthersMayWrite = S_IWOTH;
constexpr std::uint32_t Root = 0;
}  // namespace

bool mayStep(const OsFileStatus& from, const OsFileStatus& to, std::uint32_t user) {
  return from.Owner == Root || from.Owner == user || from.Owner == to.Owner;
}

bool mayFollowLink(const OsFileStatus& directory, const OsFileStatus& link, const OsFileStatus& target,
                   std::uint32_t user) {
  // With mode 1777 and owner root, user 1000 is refused a link of user 1001's, though both mayStep
  // calls would pass when 1001 owns the target too.
  bool sharedSticky = (directory.Mode & Sticky) != 0 && (directory.Mode & OthersMayWrite) != 0;
  if (sharedSticky && link.Owner != user && link.Owner != directory.Owner) return false;
  return mayStep(directory, link, user) && mayStep(link, target, user);
}

bool stickyLetsRename(const OsFileStatus& directory, const OsFileStatus& file, std::uint32_t user) {
  return (directory.Mode & Sticky) == 0 || user == Root || directory.Owner == user || file.Owner == user;
}
