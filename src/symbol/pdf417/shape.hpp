// The shape of a PDF417 symbol: how many data columns and rows it has.
#pragma once

#include <optional>

namespace markforge::symbol::pdf417 {

inline constexpr int kMinColumns = 2, kMaxColumns = 30;
// ISO/IEC 15438 allows 3 to 90 rows; readers refuse a symbol of 2 rows.
inline constexpr int kMinRows = 3, kMaxRows = 30;

struct Shape {
  int columns = 0;  // data codewords per row, without the row indicators
  int rows = 0;

  bool operator==(const Shape&) const = default;
};

// For n data codewords (the length descriptor not counted) and e
// error-correction codewords: among 2..30 columns with
// rows = max(3, ceil((n + e + 1) / columns)) at most 30, the shape whose
// aspect ratio (17 columns + 69) / (2 rows) lies nearest to 3, the wider one
// on a tie. Nothing when no such shape exists. Pad codewords fill the rows
// that a very short text leaves empty.
std::optional<Shape> chooseShape(int dataCodewords, int ecCodewords);

}  // namespace markforge::symbol::pdf417
