// What a generation costs in a process of its own, taken apart: linked the
// way markforge is, it starts and leaves, writes a file, touches fresh heap
// pages, or makes the typical QR Code with or without its heap mapped
// beforehand. bench/compare-generate --cold times the modes beside the
// empty program; the differences between them are the costs of each part.
//
//   cold_probe exit                 start and leave
//   cold_probe write OUT            write a PNG-sized file (883 bytes) and leave
//   cold_probe pages N              touch N fresh pages of heap and leave
//   cold_probe generate OUT         the typical QR Code, written to OUT
//   cold_probe prefaulted N OUT     N fresh pages of heap touched and given
//                                   back to the allocator first, then the same
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "barcode/symbology.hpp"

namespace {

[[noreturn]] void usage() {
  std::fputs("usage: cold_probe exit | write OUT | pages N | generate OUT | prefaulted N OUT\n", stderr);
  std::_Exit(2);
}

void writeFile(const char* path, const std::uint8_t* data, std::size_t n) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, data, n) != static_cast<ssize_t>(n) || ::close(fd) != 0) {
    std::perror(path);
    std::_Exit(1);
  }
}

// N fresh pages of heap, touched one byte each, then given back to the
// allocator, which keeps them: each piece lies below its mapping threshold,
// and the heap's top is not trimmed.
void touchPages(long n) {
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  constexpr std::size_t kPiece = 8 * 4096;
  std::vector<char*> pieces;
  for (long left = n; left > 0; left -= 8) {
    char* p = static_cast<char*>(std::malloc(kPiece));
    if (p == nullptr) std::_Exit(1);
    for (long k = 0; k < 8 && k < left; ++k) p[k * 4096] = 1;
    pieces.push_back(p);
  }
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) std::free(*it);
}

// The typical QR Code of bench/compare-generate, at its defaults.
void generate(const char* path) {
  using namespace markforge::barcode;
  const Symbology* qr = findSymbology("qr");
  GenerateOptions opt;
  opt.Text = "https://example.com/p/8f3a";
  opt.Module = qr->module;
  opt.Quiet = qr->quiet;
  auto png = qr->gen(opt);
  if (!png) std::_Exit(1);
  writeFile(path, png->data(), png->size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage();
  const std::string_view mode = argv[1];
  if (mode == "exit" && argc == 2) {
    std::_Exit(0);
  } else if (mode == "write" && argc == 3) {
    static const std::uint8_t file[883] = {0x89, 'P', 'N', 'G'};
    writeFile(argv[2], file, sizeof file);
  } else if (mode == "pages" && argc == 3) {
    touchPages(std::atol(argv[2]));
  } else if (mode == "generate" && argc == 3) {
    generate(argv[2]);
  } else if (mode == "prefaulted" && argc == 4) {
    touchPages(std::atol(argv[2]));
    generate(argv[3]);
  } else {
    usage();
  }
  // As markforge leaves after a generate: no destructors, nothing buffered.
  std::_Exit(0);
}
