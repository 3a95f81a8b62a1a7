// The address books on the far side of the data file, each of its own in a scratch directory and
// with nothing of the user's: khard with a configuration of its own, and a CardDAV server on the
// loopback.
#pragma once

#include <string>
#include <vector>

#include "program_run.h"

inline const std::string Khard = "/usr/bin/khard";
inline const std::string Radicale = "/usr/bin/radicale";
inline const std::string Curl = "/usr/bin/curl";
inline const std::string Vdirsyncer = "/usr/bin/vdirsyncer";
inline const std::string Env = "/usr/bin/env";

// khard with a configuration of its own in the scratch directory, and nothing of the user's: one
// address book "marmot" in the directory "cards". It runs with no terminal, and the editor it
// starts for "edit" is the program given (by default one that changes nothing).
struct KhardBook {
  ScratchDirectory Directory;
  KhardBook();
  ProgramResult khard(std::vector<std::string> arguments, const std::string& editor = "/bin/true");
  std::string operator/(const std::string& name) const { return Directory / name; }
};

// A CardDAV server of its own for the case, on a port of the loopback that was free a moment
// before, storing in the scratch directory, with no authentication; stopCardServer ends it, and
// its session is killed when the case ends.
struct CardServer {
  StartedProgram Started;
  int Port = 0;
  std::string Problem;  // why it does not answer; empty when it does
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(Port) + path; }
};

CardServer startCardServer(const ScratchDirectory& directory);
void stopCardServer(const CardServer& server);
// Makes the address book /marmot/contacts/ on the server; curl's statuses of the two requests,
// a line each ("201\n201\n" when made), and its errors.
ProgramResult makeAddressBook(const CardServer& server, const ScratchDirectory& directory);
