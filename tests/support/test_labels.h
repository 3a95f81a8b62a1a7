// The parts of the suite that a case belongs to besides the quick one, declared with the case
// itself, so that no rename and no filter can move it to another part unseen. ctest gets them as
// the case's labels (`ctest -LE slow`, `ctest -L root`):
//   slow    runs for minutes: hundreds of killed runs, or the largest files in every reader
//   root    does its work, or a part of it, only as root, and skips that with its reason otherwise
//   strace  runs the programs under strace, to hold them or to fail their calls
//   timing  meets other processes at moments of their runs, so the machine's load can decide a
//           step (its outcome must not, but its time does)
//   ecosystem  runs a program on the other side of marmot's files that this build does not make
//           and the base system does not hold: the address books khard and abook, vdirsyncer,
//           the CardDAV server radicale and curl as its client, or a reader of tests/readers/
//           that reads cards with python3-vobject. The shell, env, timeout, python3 with its own
//           library, setfacl, strace and tmux are the base system or the test bench, not it;
//           `ctest -LE ecosystem` runs every case that needs none of them
// A case declares them as it is defined:
//   LABELLED_TEST(Suite, Name, "slow", "strace") { ... }
// and the helpers that need a label check that the running case declared it (usesLabel).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

// Records the labels of a case, by its suite and name; the value only lets a declaration stand at
// namespace scope.
bool declareLabels(std::string_view test, std::initializer_list<std::string_view> labels);

// Whether the running case declared the label. A helper that makes a case slow, root-only, traced
// or timed asserts it: ASSERT_TRUE(usesLabel("strace")).
testing::AssertionResult usesLabel(std::string_view label);

#define MARMOT_LABELS_NAME(suite, name) suite##_##name##_Labels
#define LABELLED_TEST(suite, name, ...)                                                                         \
  [[maybe_unused]] const bool MARMOT_LABELS_NAME(suite, name) = declareLabels(#suite "." #name, {__VA_ARGS__}); \
  TEST(suite, name)
#define LABELLED_TEST_P(suite, name, ...)                                                                       \
  [[maybe_unused]] const bool MARMOT_LABELS_NAME(suite, name) = declareLabels(#suite "." #name, {__VA_ARGS__}); \
  TEST_P(suite, name)
