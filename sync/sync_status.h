// What the last sync knew of each contact, as a sync holds it in memory.
//
// TO SWAP: exchange/vdir_status.h defines this same status with its reader and writer; once it is
// merged, this header is replaced by it and these two structs go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contact_uid.h"

struct StatusContact {
  std::string Uid;
  std::string CardName;
  Sha1Digest CardHash{};
  std::int32_t RecordNumber = 0;
  Sha1Digest RecordHash{};
};

struct VdirStatus {
  std::string DataFile;
  std::vector<StatusContact> Contacts;
};
