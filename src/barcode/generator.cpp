/*
 * Turns an options record into PNG bytes: the text is encoded to a symbol, and the symbol goes to
 * a renderer. QR Code, Data Matrix and Aztec use renderPNG, while the linear codes share
 * generate1D, which works out the margin, adds the optional label and calls blockPNG. PDF417 calls
 * blockPNG itself. Each failure returns before the next step runs, so an encoder error hides a
 * margin error.
 */
#include "barcode/generator.hpp"

#include <string>
#include <utility>

#include "barcode/png.hpp"
#include "barcode/raster.hpp"
#include "symbol/aztec/aztec.hpp"
#include "symbol/codabar.hpp"
#include "symbol/code128.hpp"
#include "symbol/code39.hpp"
#include "symbol/code93.hpp"
#include "symbol/datamatrix/datamatrix.hpp"
#include "symbol/ean.hpp"
#include "symbol/pdf417/pdf417.hpp"
#include "symbol/two_of_five.hpp"

namespace markforge::barcode {

namespace {

// All three values are std::int64_t, so a swapped order would still compile.
SquareRender squareRender(const GenerateOptions& opt) { return {opt.Module, opt.Quiet, opt.Size}; }

}  // namespace

Result<int> pdf417Level(std::string_view level) {
  if (level.empty()) return 2;
  // The size test comes first, so "05" fails instead of being read by its first character; '5' -
  // '0' gives 5.
  if (level.size() == 1 && level[0] >= '0' && level[0] <= '8') return level[0] - '0';
  return Error("invalid level: " + std::string(level));
}

Result<PngBytes> generate1D(const LinearEncoder& encode, const GenerateOptions& opt) {
  Result<symbol::Symbol> code = encode(opt.Text);
  if (!code) return code.error();
  // Module × Quiet may leave 64 bits on the command line: that is ErrTooLarge.
  const Result<std::int64_t> margin = marginPixels(opt.Module, opt.Quiet);
  if (!margin) return margin.error();
  if (!opt.Label) return blockPNG(*code, opt.Module, opt.Height, *margin);
  // In full-ASCII mode the symbol's content is the expanded pair form;
  // the line shows what was asked for.
  const LabelLine line{opt.FullASCII ? std::string_view(opt.Text) : std::string_view(code->content), opt.Module};
  // The label text is passed as a view into opt.Text or code->content, and both live until
  // blockPNG has returned.
  return blockPNG(*code, opt.Module, opt.Height, *margin, &line);
}

Result<symbol::qr::Level> qrLevel(std::string_view level) {
  using symbol::qr::Level;
  if (level.empty() || level == "M") return Level::M;
  if (level == "L") return Level::L;
  if (level == "Q") return Level::Q;
  if (level == "H") return Level::H;
  return Error("invalid level: " + std::string(level));
}

// Height, FullASCII and Label are not read on this path.
Result<PngBytes> GenerateQRPNG(const GenerateOptions& opt) {
  const Result<symbol::Symbol> code = symbol::qr::encode(opt.Text, opt.Level.qr);
  if (!code) return code.error();
  return renderPNG(*code, squareRender(opt));
}

Result<PngBytes> GenerateDataMatrixPNG(const GenerateOptions& opt) {
  const Result<symbol::Symbol> code = symbol::datamatrix::encode(opt.Text);
  if (!code) return code.error();
  return renderPNG(*code, squareRender(opt));
}

// At least 33 per cent error correction; the encoder picks the layer count.
Result<PngBytes> GenerateAztecPNG(const GenerateOptions& opt) {
  const Result<symbol::Symbol> code = symbol::aztec::encode(opt.Text, 33, 0);
  if (!code) return code.error();
  return renderPNG(*code, squareRender(opt));
}

Result<PngBytes> GeneratePDF417PNG(const GenerateOptions& opt) {
  const Result<symbol::Symbol> code = symbol::pdf417::encode(opt.Text, opt.Level.pdf417);
  if (!code) return code.error();
  const Result<std::int64_t> margin = marginPixels(opt.Module, opt.Quiet);
  if (!margin) return margin.error();
  // Module is passed as the height too, so Module 3 gives a height of 3; opt.Height and opt.Label
  // have no effect here.
  return blockPNG(*code, opt.Module, opt.Module, *margin);
}

Result<PngBytes> GenerateCode128PNG(const GenerateOptions& opt) {
  return generate1D([](std::string_view text) { return symbol::code128::encode(text); }, opt);
}

Result<PngBytes> GenerateCode39PNG(const GenerateOptions& opt) {
  // FullASCII acts twice: bound here it reaches the encoder, and generate1D reads it again from
  // opt to choose the label text.
  return generate1D([full = opt.FullASCII](std::string_view text) { return symbol::code39::encode(text, false, full); },
                    opt);
}

Result<PngBytes> GenerateCode93PNG(const GenerateOptions& opt) {
  return generate1D([full = opt.FullASCII](std::string_view text) { return symbol::code93::encode(text, true, full); },
                    opt);
}

Result<PngBytes> GenerateCodabarPNG(const GenerateOptions& opt) {
  return generate1D([](std::string_view text) { return symbol::codabar::encode(text); }, opt);
}

Result<PngBytes> GenerateITFPNG(const GenerateOptions& opt) {
  // One encoder serves both two-of-five generators; this flag, true here and false in
  // GenerateCode25PNG, is all that differs.
  return generate1D([](std::string_view text) { return symbol::twoofive::encode(text, true); }, opt);
}

Result<PngBytes> GenerateCode25PNG(const GenerateOptions& opt) {
  return generate1D([](std::string_view text) { return symbol::twoofive::encode(text, false); }, opt);
}

// The one EAN encoder picks the symbology by length; the checks keep each
// generator to its own.
Result<PngBytes> GenerateEAN13PNG(const GenerateOptions& opt) {
  // Only the byte count is tested: "12345678901X" has 12 bytes and goes on to the encoder, whose
  // error, if any, comes back through generate1D.
  if (opt.Text.size() != 12 && opt.Text.size() != 13) return Error("ean13 needs 12 or 13 digits");
  return generate1D([](std::string_view text) { return symbol::ean::encode(text); }, opt);
}

Result<PngBytes> GenerateEAN8PNG(const GenerateOptions& opt) {
  // These lengths do not overlap with those of GenerateEAN13PNG, so no text passes both checks.
  if (opt.Text.size() != 7 && opt.Text.size() != 8) return Error("ean8 needs 7 or 8 digits");
  return generate1D([](std::string_view text) { return symbol::ean::encode(text); }, opt);
}

}  // namespace markforge::barcode
