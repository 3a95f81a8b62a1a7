#include "hidden_name.h"

#include "os_files.h"

namespace {

constexpr std::string_view Letters = "abcdefghijklmnopqrstuvwxyz0123456789";
// The bytes from here on are drawn again, so that each letter is as likely as any other.
constexpr unsigned FairLimit = 256 / Letters.size() * Letters.size();

}  // namespace

std::string randomPart(OsError& error) {
  std::string part;
  char bytes[2 * RandomPartLength];
  while (part.size() < RandomPartLength) {
    if ((error = osRandomBytes(bytes, sizeof bytes))) return {};
    for (char byte : bytes) {
      auto value = static_cast<unsigned char>(byte);
      if (value < FairLimit && part.size() < RandomPartLength) part += Letters[value % Letters.size()];
    }
  }
  return part;
}

bool isRandomPart(std::string_view text) {
  return text.size() == RandomPartLength && text.find_first_not_of(Letters) == std::string_view::npos;
}
