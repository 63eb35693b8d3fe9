/*
 * Decodes an 8-bit grayscale PNG held in memory through libpng and separately records the type and
 * length of its chunks. readPng walks the chunks itself first, then lets libpng pull the bytes
 * through readFn. A libpng error goes to errorFn, which stores the message in the result and jumps
 * back into readPng, where the decoder is freed and the result returned with ok false.
 */
#include "support/png_read.hpp"

#include <png.h>

#include <cstring>

namespace markforge::testing {

namespace {

struct Reader {
  const std::vector<std::uint8_t>* bytes;
  std::size_t pos;
};

void readFn(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->pos + n > r->bytes->size()) png_error(png, "read past end of data");
  std::memcpy(out, r->bytes->data() + r->pos, n);
  r->pos += n;
}

// libpng requires that an error handler does not return, so this ends in a jump to the setjmp in
// readPng.
void errorFn(png_structp png, png_const_charp msg) {
  auto* err = static_cast<std::string*>(png_get_error_ptr(png));
  *err = msg;
  png_longjmp(png, 1);
}

void warnFn(png_structp, png_const_charp) {}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

DecodedPng readPng(const std::vector<std::uint8_t>& bytes) {
  DecodedPng out;
  // Chunk walk, independent of libpng.
  for (std::size_t pos = 8; pos + 12 <= bytes.size();) {
    // A length that runs past the end is still recorded; pos then passes the end and the walk
    // stops.
    const std::uint32_t len = be32(bytes.data() + pos);
    out.chunkTypes.emplace_back(reinterpret_cast<const char*>(bytes.data() + pos + 4), 4);
    out.chunkLengths.push_back(len);
    pos += 12 + std::size_t{len};
  }

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &out.error, errorFn, warnFn);
  png_infop info = png_create_info_struct(png);
  Reader reader{&bytes, 0};
  std::vector<png_bytep> rows;
  // rows is declared above this point, so a jump back here does not skip its destructor.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    out.ok = false;
    return out;
  }
  png_set_read_fn(png, &reader, readFn);
  // Full CRC checking on every chunk, ancillary ones included.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_read_info(png, info);
  out.width = static_cast<int>(png_get_image_width(png, info));
  out.height = static_cast<int>(png_get_image_height(png, info));
  out.bitDepth = png_get_bit_depth(png, info);
  out.colorType = png_get_color_type(png, info);
  out.interlace = png_get_interlace_type(png, info);
  if (out.bitDepth != 8 || out.colorType != PNG_COLOR_TYPE_GRAY) {
    out.error = "not 8-bit grayscale";
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
  }
  out.gray.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  // The row pointers lead into gray, so it must not be resized after this.
  rows.resize(static_cast<std::size_t>(out.height));
  for (int y = 0; y < out.height; ++y)
    rows[static_cast<std::size_t>(y)] =
        out.gray.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width);
  png_read_image(png, rows.data());
  // Reading on to IEND puts the chunks after the image data through the CRC check too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  out.ok = true;
  return out;
}

}  // namespace markforge::testing
