// The floor of marmot-show: only what showing a file must do, with nothing of the program's own
// around it. It reads the file once, front to back in large pieces, maps every byte through a
// table of the UTF-8 text of each byte of code page 437, and writes each piece's text once.
// Usage: show_floor FILE; the text goes to the standard output.
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

constexpr std::size_t PieceSize = 256 * 1024;

struct ByteText {
  char Bytes[4];
  unsigned char Length;
};

bool writeAll(const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t done = write(STDOUT_FILENO, bytes, count);
    if (done <= 0) return false;
    bytes += done;
    count -= static_cast<std::size_t>(done);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  ByteText table[256];
  iconv_t converter = iconv_open("UTF-8", "CP437");
  if (converter == reinterpret_cast<iconv_t>(-1)) return 1;
  for (int byte = 0; byte < 256; ++byte) {
    char in = static_cast<char>(byte), *inPointer = &in, *outPointer = table[byte].Bytes;
    std::size_t inLeft = 1, outLeft = sizeof table[byte].Bytes;
    if (iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) == static_cast<std::size_t>(-1)) return 1;
    table[byte].Length = static_cast<unsigned char>(outPointer - table[byte].Bytes);
  }
  int file = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (file < 0) return 1;
  std::vector<char> piece(PieceSize), text(PieceSize * 4);
  while (true) {
    ssize_t got = read(file, piece.data(), piece.size());
    if (got < 0) return 1;
    if (got == 0) break;
    char* out = text.data();
    for (ssize_t i = 0; i < got; ++i) {
      const ByteText& entry = table[static_cast<unsigned char>(piece[static_cast<std::size_t>(i)])];
      std::memcpy(out, entry.Bytes, 4);
      out += entry.Length;
    }
    if (!writeAll(text.data(), static_cast<std::size_t>(out - text.data()))) return 1;
  }
  return 0;
}
