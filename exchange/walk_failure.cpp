#include "walk_failure.h"

std::string walkFailureText(const WalkedName& walked, WalkedDirectory which) {
  bool named = which == WalkedDirectory::Named;
  switch (walked.End) {
    case WalkEnd::Found:
      break;
    case WalkEnd::Missing:
      if (!named) return "its directory does not exist";
      return walked.FromLink ? "a symbolic link that leads to nothing" : "the directory does not exist";
    case WalkEnd::MissingOnTheWay:
      return named ? "a directory on its way does not exist" : "its directory does not exist";
    case WalkEnd::NotAFile:
      return named ? "not a directory" : "its directory is not a directory";
    case WalkEnd::UnsafeStep:
      return "another user's directory or link on its way leads to a third owner's file";
    case WalkEnd::LinkElsewhere:
      return "a link on its way leads elsewhere than its text says, as the links of /proc do";
    case WalkEnd::AmbiguousOnTheWay:
      return "a directory on its way has a twin that differs from it in letter case only";
    case WalkEnd::ChangedWhileOpened:
    case WalkEnd::Refused:
      break;
  }
  return osErrorText(walked.Error);
}
