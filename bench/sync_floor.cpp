// The floor of a sync: both sides read, and nothing else. It reads DATA whole, front to back in
// large pieces, lists DIR, and opens each `.vcf` file of DIR whose name does not begin with a dot
// and reads it once into a buffer larger than any card that a sync reads (a MiB), without parsing
// it or keeping it.
// Usage: sync_floor DATA DIR
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t PieceSize = 1024 * 1024;

bool readWhole(const char* name, std::vector<char>& piece) {
  int file = open(name, O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  ssize_t got;
  while ((got = read(file, piece.data(), piece.size())) > 0) {
  }
  close(file);
  return got == 0;
}

bool isCardName(const char* name) {
  const std::size_t length = std::strlen(name);
  return name[0] != '.' && length > 4 && std::strcmp(name + length - 4, ".vcf") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sync_floor DATA DIR\n");
    return 2;
  }
  std::vector<char> piece(PieceSize + 1);
  if (!readWhole(argv[1], piece)) return 1;
  DIR* cards = opendir(argv[2]);
  if (cards == nullptr) return 1;
  const int directory = dirfd(cards);
  long read = 0;
  while (const dirent* entry = readdir(cards)) {
    if (!isCardName(entry->d_name)) continue;
    int card = openat(directory, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (card < 0 || ::read(card, piece.data(), piece.size()) < 0) return 1;
    close(card);
    ++read;
  }
  closedir(cards);
  return read > 0 ? 0 : 1;
}
