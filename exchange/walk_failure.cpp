/*
 * Picks the words for a failed walk from how it ended and what it was looking for. An end without
 * words of its own leaves the switch and is told as the system's text for walked.Error.
 */
#include "walk_failure.h"

#include <cerrno>

std::string walkFailureText(const WalkedName& walked, WalkedFor what) {
  bool named = what == WalkedFor::Directory;
  bool file = what == WalkedFor::File;
  switch (walked.End) {
    case WalkEnd::Found:
      break;
    case WalkEnd::Missing:
      // A file to read that is missing gets the system's usual words, whichever part of its name
      // was absent.
      if (file) return osErrorText(OsError{ENOENT});
      if (!named) return "its directory does not exist";
      return walked.FromLink ? "a symbolic link that leads to nothing" : "the directory does not exist";
    case WalkEnd::MissingOnTheWay:
      if (file) return osErrorText(OsError{ENOENT});
      return named ? "a directory on its way does not exist" : "its directory does not exist";
    case WalkEnd::NotAFile:
      if (file) return "not a regular file";
      return named ? "not a directory" : "its directory is not a directory";
    case WalkEnd::UnsafeStep:
      return "another user's directory or link on its way leads to a third owner's file";
    case WalkEnd::LinkElsewhere:
      return "a link on its way leads elsewhere than its text says, as the links of /proc do";
    case WalkEnd::AmbiguousOnTheWay:
      return "a directory on its way has a twin that differs from it in letter case only";
    // For a directory this falls to the system's error, as Refused does for all three kinds.
    case WalkEnd::ChangedWhileOpened:
      if (file) return "another file took its name while it was opened";
      break;
    case WalkEnd::Refused:
      break;
  }
  return osErrorText(walked.Error);
}
