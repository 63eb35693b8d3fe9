// PNG output: gray rows as an 8-bit grayscale PNG file (IHDR, IDAT…, IEND).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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
// shorter last one. A row travels as its runs of equal samples, and is
// filtered and compressed a run at a time: the work grows with the runs of
// a row, not with its width. Memory: a few rows' runs and the file so far.
class PngStream {
 public:
  // ErrPNGSize unless 1 ≤ width, height ≤ kMaxPNGDimension.
  static Result<PngStream> start(std::int64_t width, std::int64_t height);

  // The next row as runs of equal samples, each at least one long, their
  // lengths adding up to the width.
  void putRuns(std::span<const ByteRun> runs);
  // The next row as modules on a grid: `left` white pixels, then each of
  // the `count` samples (0 or 255) `scale` pixels wide, then white to the
  // width (left + count·scale ≤ width, count ≥ 1). Below a row of the same
  // grid, or of one value, it is filtered a few vector steps per sixteen
  // modules, whatever the scale.
  void putModules(const std::uint8_t* samples, std::size_t count, std::uint64_t scale, std::uint64_t left);
  // The next row as `width` samples.
  void putRow(const std::uint8_t* samples);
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
  // The last small image's state on this thread, for the next image: its
  // rows' buffers are then allocated once per thread, not once per image.
  static thread_local std::unique_ptr<State> spare_;
};

}  // namespace markforge::barcode
