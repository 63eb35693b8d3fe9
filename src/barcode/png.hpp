// PNG output: gray rows as an 8-bit grayscale PNG file (IHDR, IDAT…, IEND).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "barcode/deflate.hpp"
#include "result.hpp"

namespace markforge::barcode {

using PngBytes = std::vector<std::uint8_t>;

// Largest width or height a PNG header can state.
inline constexpr std::int64_t kMaxPNGDimension = 2'147'483'647;

// An image with no pixels, or wider or higher than kMaxPNGDimension.
inline constexpr SentinelError ErrPNGSize{"image width and height must be between 1 and 2147483647 for png"};

// An 8-bit grayscale PNG file written row by row, top to bottom: each row
// filtered as it comes (the cheapest of the five filter types by the sum of
// the filtered bytes read as signed distances from zero, ties to the earlier
// of Up, Paeth, None, Sub, Average) and fed to one zlib stream (ZlibStream,
// header 78 9C) whose pieces become IDAT chunks of 32768 bytes and a
// shorter last one. Memory: a few rows and the file so far.
class PngStream {
 public:
  // ErrPNGSize unless 1 ≤ width, height ≤ kMaxPNGDimension; ErrNoMemory
  // when the rows cannot be had.
  static Result<PngStream> start(std::int64_t width, std::int64_t height);

  // Bytes of room past the width in row(), which a writer may scribble on.
  static constexpr std::size_t kRowSlack = 16;

  // The next row to fill: width samples.
  std::uint8_t* row();
  // Takes the row filled into row() (whose contents are then undefined).
  void putRow();
  // `count` more rows equal to the last one taken, known to be so: their
  // filtered form (Up, all zeros) follows without a look at a sample.
  void repeatRow(std::int64_t count);
  // The whole file, once all `height` rows were given (else ErrPNGCompress).
  Result<PngBytes> finish();

  PngStream(PngStream&&) noexcept;
  PngStream& operator=(PngStream&&) noexcept;
  ~PngStream();

 private:
  struct State;
  explicit PngStream(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace markforge::barcode
