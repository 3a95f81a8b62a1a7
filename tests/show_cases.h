// What the end-to-end cases of marmot-show share: the programs and the records they make.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "conversion_model.h"
#include "program_run.h"

inline const std::string Show = MARMOT_SHOW_PATH;
inline const std::string Maketest = MAKETEST_PATH;
inline const std::string Newfmt = NEWFMT_PATH;
inline const std::string Strace = "/usr/bin/strace";

// Ends a run that hangs, so that the case fails instead of the whole suite waiting.
inline const std::vector<std::string> HangGuard{"-s", "KILL", "60"};

// A record of blanks with the bytes placed at their offsets.
inline std::string oldRecord(const std::vector<std::pair<std::size_t, std::string>>& placed) {
  std::string record(OldLength, ' ');
  for (const auto& [offset, bytes] : placed) record.replace(offset, bytes.size(), bytes);
  return record;
}

// The values of the cards' UID lines, in order.
inline std::vector<std::string> uidsOf(const std::string& cards) {
  std::vector<std::string> uids;
  for (std::size_t at = 0; (at = cards.find("\r\nUID:", at)) != std::string::npos; at += 6) {
    uids.push_back(cards.substr(at + 6, cards.find("\r\n", at + 6) - at - 6));
  }
  return uids;
}
