// Whom a name may lead to: each step of a walk judged by the owners of the two entries, and a link
// by its directory, itself and what its target names first; and whom a sticky directory lets
// rename a file in it.

#include <gtest/gtest.h>

#include "path_rule.h"

namespace {

// Checks three ownership rules, mayFollowLink, stickyLetsRename and mayStep, against made-up file
// statuses rather than real files. The first two are driven by tables: each row gives the owners
// and modes of the entries, the user who acts and the expected answer, and a loop hands the row to
// the rule. mayStep is checked by direct calls. Besides root and the acting user there are two
// other ids, so that a row can tell an entry of the link's owner from one of a third owner.
constexpr std::uint32_t Root = 0, User = 1000, Neighbour = 1001, Third = 1002;

// Sets only the owner and the permission bits; no file type bits are set. The default 0755 has no
// sticky bit, so rows about ownership alone can leave the mode out.
OsFileStatus ownedBy(std::uint32_t owner, std::uint32_t mode = 0755) {
  return OsFileStatus{.Owner = owner, .Mode = mode};
}

// Rows are filled by position, and directory, link and target share one type, so two of them
// swapped would still compile.
struct LinkCase {
  const char* Title;
  OsFileStatus Directory, Link, Target;
  std::uint32_t Runner;
  bool Followed;
};

// clang-format off
const LinkCase LinkCases[] = {
    {"the user's own link to anything", ownedBy(User), ownedBy(User), ownedBy(Third), User, true},
    {"root's link to anything", ownedBy(Root), ownedBy(Root), ownedBy(Third), User, true},
    {"a neighbour's link to the neighbour's own file", ownedBy(Neighbour), ownedBy(Neighbour), ownedBy(Neighbour), User, true},
    {"a neighbour's link to the user's file", ownedBy(Neighbour), ownedBy(Neighbour), ownedBy(User), User, false},
    {"a neighbour's link to root's file, for root", ownedBy(Neighbour), ownedBy(Neighbour), ownedBy(Root), Root, false},
    {"a neighbour's link written from the root", ownedBy(Neighbour), ownedBy(Neighbour), ownedBy(Root, 0755), Root, false},
    {"a neighbour's link in a root directory to a third owner", ownedBy(Root), ownedBy(Neighbour), ownedBy(Third), Root, false},
    {"a neighbour's link planted in the neighbour's directory of root's", ownedBy(Neighbour), ownedBy(Root), ownedBy(Third), Root, false},
    // A shared sticky directory, as the system protects links there: only the follower's own link
    // or the directory owner's is followed, even to the link owner's own file.
    {"a neighbour's link in a shared sticky directory", ownedBy(Root, 01777), ownedBy(Neighbour), ownedBy(Neighbour), Root, false},
    {"the user's own link in a shared sticky directory", ownedBy(Root, 01777), ownedBy(User), ownedBy(Third), User, true},
    {"the directory owner's link in a shared sticky directory", ownedBy(Neighbour, 01777), ownedBy(Neighbour), ownedBy(Neighbour), User, true},
    {"a link in a sticky directory that others may not write", ownedBy(Root, 01755), ownedBy(Neighbour), ownedBy(Neighbour), User, true},
};
// clang-format on

TEST(PathRule, ALinkIsFollowedOnlyWhereNoStrangerLeadsToAThirdOwner) {
  for (const LinkCase& c : LinkCases) {
    // The title names the row in a failure, and the loop goes on to the rows after it.
    EXPECT_EQ(mayFollowLink(c.Directory, c.Link, c.Target, c.Runner), c.Followed) << c.Title;
  }
}

// A directory of mode 06777 lets a neighbour's file be renamed, while 01777 does not: only the
// 01000 bit counts. Unlike the link rule, a sticky directory that others may not write, such as
// 01775, still refuses.
struct RenameCase {
  const char* Title;
  OsFileStatus Directory, File;
  std::uint32_t Runner;
  bool Renamed;
};

// clang-format off
const RenameCase RenameCases[] = {
    {"a stranger's file in a directory that is not sticky", ownedBy(Neighbour, 0777), ownedBy(Third), User, true},
    {"a directory the user may not write: not this rule's to judge", ownedBy(Root, 0755), ownedBy(Third), User, true},
    {"set-user-id and set-group-id are no sticky bit", ownedBy(Root, 06777), ownedBy(Neighbour), User, true},
    {"the user's own file in a shared sticky directory", ownedBy(Root, 01777), ownedBy(User), User, true},
    {"a neighbour's file in a shared sticky directory", ownedBy(Root, 01777), ownedBy(Neighbour), User, false},
    {"a neighbour's file in the neighbour's sticky directory", ownedBy(Neighbour, 01777), ownedBy(Neighbour), User, false},
    {"a neighbour's file in the user's sticky directory", ownedBy(User, 01777), ownedBy(Neighbour), User, true},
    {"a neighbour's file in a sticky directory, for root", ownedBy(Third, 01777), ownedBy(Neighbour), Root, true},
    {"root's file in a sticky directory of root's", ownedBy(Root, 01777), ownedBy(Root), User, false},
    {"a sticky directory that others may not write", ownedBy(Neighbour, 01775), ownedBy(Third), User, false},
    {"the sticky bit alone", ownedBy(Neighbour, 01000), ownedBy(Third), User, false},
};
// clang-format on

TEST(PathRule, AStickyDirectoryLetsOnlyRootItsOwnerAndTheFilesOwnerRename) {
  for (const RenameCase& c : RenameCases) {
    EXPECT_EQ(stickyLetsRename(c.Directory, c.File, c.Runner), c.Renamed) << c.Title;
  }
}

// The first argument is the directory left, the second the entry reached. From root's or the
// runner's own directory the entry may be a third owner's; from a neighbour's it must be that
// neighbour's, so even root is refused a step to its own file there.
TEST(PathRule, AStepOutOfAStrangersDirectoryStaysWithThatOwner) {
  EXPECT_TRUE(mayStep(ownedBy(Root), ownedBy(Third), User));
  EXPECT_TRUE(mayStep(ownedBy(User), ownedBy(Third), User));
  EXPECT_TRUE(mayStep(ownedBy(Neighbour), ownedBy(Neighbour), User));
  EXPECT_FALSE(mayStep(ownedBy(Neighbour), ownedBy(User), User));
  EXPECT_FALSE(mayStep(ownedBy(Neighbour), ownedBy(Root), Root));
}

}  // namespace
