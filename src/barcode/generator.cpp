// PLACEHOLDER until the encoders and the raster pipeline land: every
// generator fails. Replaced file by file as the pieces are merged.
#include "barcode/generator.hpp"

namespace markforge::barcode {

namespace {
Result<PngBytes> notBuilt(const GenerateOptions&) { return Error("generator not built yet"); }
}  // namespace

Result<PngBytes> GenerateQRPNG(const GenerateOptions& o) { return notBuilt(o); }
Result<PngBytes> GenerateDataMatrixPNG(const GenerateOptions& o) { return notBuilt(o); }
Result<PngBytes> GenerateAztecPNG(const GenerateOptions& o) { return notBuilt(o); }
Result<PngBytes> GeneratePDF417PNG(const GenerateOptions& o) { return notBuilt(o); }
Result<PngBytes> GenerateCode128PNG(const GenerateOptions& o) { return notBuilt(o); }
Result<PngBytes> GenerateCode39PNG(const GenerateOptions& o) { return notBuilt(o); }
Result<PngBytes> GenerateCode93PNG(const GenerateOptions& o) { return notBuilt(o); }
Result<PngBytes> GenerateCodabarPNG(const GenerateOptions& o) { return notBuilt(o); }
Result<PngBytes> GenerateITFPNG(const GenerateOptions& o) { return notBuilt(o); }
Result<PngBytes> GenerateCode25PNG(const GenerateOptions& o) { return notBuilt(o); }
Result<PngBytes> GenerateEAN13PNG(const GenerateOptions& o) { return notBuilt(o); }
Result<PngBytes> GenerateEAN8PNG(const GenerateOptions& o) { return notBuilt(o); }

}  // namespace markforge::barcode
