#include "symbol/pdf417/layout.hpp"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "symbol/module_bytes.hpp"
#include "symbol/pdf417/patterns.hpp"

namespace markforge::symbol::pdf417 {
namespace {

// Row indicators carry, spread over the three clusters, the number of rows,
// the number of columns and the security level; 30 * (row / 3) tells the
// row group.
int rowsInfo(Shape s) { return (s.rows - 1) / 3; }
int levelInfo(Shape s, int level) { return level * 3 + (s.rows - 1) % 3; }
int columnsInfo(Shape s) { return s.columns - 1; }

// Writes one row's modules from patterns given most significant bit first,
// eight modules at a time into a buffer with room for eight bytes past the
// row.
class RowWriter {
 public:
  explicit RowWriter(std::uint8_t* out) : out_(out) {}

  // `count` <= 24 modules.
  void put(std::uint32_t pattern, int count) {
    pending_ = (pending_ << count) | pattern;
    pendingBits_ += count;
    while (pendingBits_ >= 8) {
      pendingBits_ -= 8;
      store(pending_ >> pendingBits_);
    }
  }
  // Writes the last modules and returns the end of the row.
  std::uint8_t* finish() {
    std::uint8_t* end = out_ + pendingBits_;
    if (pendingBits_ > 0) store(pending_ << (8 - pendingBits_));
    return end;
  }

 private:
  void store(std::uint64_t byte) {
    const std::uint64_t modules = modulesFromHighBits(byte & 0xFF);
    std::memcpy(out_, &modules, sizeof modules);
    out_ += 8;
  }

  std::uint8_t* out_;
  std::uint64_t pending_ = 0;  // only the low pendingBits_ bits are still to write
  int pendingBits_ = 0;
};

}  // namespace

int leftRowIndicator(int row, Shape shape, int level) {
  const int group = 30 * (row / 3);
  switch (row % 3) {
    case 0: return group + rowsInfo(shape);
    case 1: return group + levelInfo(shape, level);
    default: return group + columnsInfo(shape);
  }
}

int rightRowIndicator(int row, Shape shape, int level) {
  const int group = 30 * (row / 3);
  switch (row % 3) {
    case 0: return group + columnsInfo(shape);
    case 1: return group + rowsInfo(shape);
    default: return group + levelInfo(shape, level);
  }
}

Symbol drawSymbol(std::span<const std::uint16_t> codewords, Shape shape, int level) {
  assert(codewords.size() == static_cast<std::size_t>(shape.columns) * static_cast<std::size_t>(shape.rows));
  const int width = symbolWidth(shape.columns);
  Symbol s;
  s.width = width;
  s.height = 2 * shape.rows;
  s.modules.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(s.height));
  // One row of modules, with room for the writer's last eight bytes.
  std::array<std::uint8_t, symbolWidth(kMaxColumns) + 8> line;
  for (int row = 0; row < shape.rows; ++row) {
    const std::uint32_t* cluster = kCodewordPatterns[row % 3];
    RowWriter w(line.data());
    w.put(kStartPattern, kStartModules);
    w.put(cluster[leftRowIndicator(row, shape, level)], kCodewordModules);
    const auto rowWords = codewords.subspan(static_cast<std::size_t>(row) * static_cast<std::size_t>(shape.columns),
                                            static_cast<std::size_t>(shape.columns));
    for (std::uint16_t cw : rowWords) w.put(cluster[cw], kCodewordModules);
    w.put(cluster[rightRowIndicator(row, shape, level)], kCodewordModules);
    w.put(kStopPattern, kStopModules);
    [[maybe_unused]] const std::uint8_t* end = w.finish();
    assert(end == line.data() + width);
    // Every row is two modules high.
    for (int copy = 0; copy < 2; ++copy) s.modules.insert(s.modules.end(), line.data(), line.data() + width);
  }
  return s;
}

}  // namespace markforge::symbol::pdf417
