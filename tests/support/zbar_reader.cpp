#include <zbar.h>

#include <memory>
#include <string>

#include "support/readers.hpp"

namespace markforge::testing {
namespace {

// zbar.h declares its C API inside namespace zbar when compiled as C++.
using namespace zbar;

zbar_symbol_type_t zbarType(ZXing::BarcodeFormat format) {
  using F = ZXing::BarcodeFormat;
  switch (format) {
    case F::QRCode: return ZBAR_QRCODE;
    case F::Code128: return ZBAR_CODE128;
    case F::Code39: return ZBAR_CODE39;
    case F::Code93: return ZBAR_CODE93;
    case F::Codabar: return ZBAR_CODABAR;
    case F::ITF: return ZBAR_I25;
    case F::EAN13: return ZBAR_EAN13;
    case F::EAN8: return ZBAR_EAN8;
    default: return ZBAR_NONE;
  }
}

// ISO/IEC 16388 full ASCII: the character that the pair `shift` `c` stands
// for, or -1 for no pair of the table.
int fullAsciiPair(char shift, char c) {
  if (c < 'A' || c > 'Z') return -1;
  const int i = c - 'A';
  static constexpr int kPercent[26] = {0x1B, 0x1C, 0x1D, 0x1E, 0x1F, ';', '<',  '=', '>', '?', '[',  '\\', ']',
                                       '^',  '_',  '{',  '|',  '}',  '~', 0x7F, 0,   '@', '`', 0x7F, 0x7F, 0x7F};
  switch (shift) {
    case '$': return 1 + i;                                    // SOH .. SUB
    case '+': return 'a' + i;                                  // a .. z
    case '/': return i <= 14 ? '!' + i : c == 'Z' ? ':' : -1;  // ! .. / and :
    case '%': return kPercent[i];
    default: return -1;
  }
}

// The Code 39 characters with the full-ASCII pairs read; false on a pair
// that the table does not have.
bool expandFullAscii(std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '$' && c != '%' && c != '/' && c != '+') {
      out += c;
      continue;
    }
    const int v = i + 1 < text.size() ? fullAsciiPair(c, text[i + 1]) : -1;
    if (v < 0) return false;
    out += static_cast<char>(v);
    ++i;
  }
  text = std::move(out);
  return true;
}

struct ScannerFree {
  void operator()(zbar_image_scanner_t* s) const { zbar_image_scanner_destroy(s); }
};
struct ImageFree {
  void operator()(zbar_image_t* i) const { zbar_image_destroy(i); }
};

}  // namespace

bool zbarReads(ZXing::BarcodeFormat format) { return zbarType(format) != ZBAR_NONE; }

Decoded readZBar(const std::uint8_t* pixels, int width, int height, ZXing::BarcodeFormat format,
                 const DecodeOptions& options) {
  const zbar_symbol_type_t type = zbarType(format);
  if (type == ZBAR_NONE) return {};
  const std::unique_ptr<zbar_image_scanner_t, ScannerFree> scanner(zbar_image_scanner_create());
  // Only the symbology asked for: with UPC-A and ISBN off an EAN-13 stays
  // EAN-13, whatever its leading digit.
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner.get(), type, ZBAR_CFG_ENABLE, 1);
  switch (type) {
    case ZBAR_QRCODE:
      // The content bytes as they are, not recoded from a guessed character set.
      zbar_image_scanner_set_config(scanner.get(), type, ZBAR_CFG_BINARY, 1);
      break;
    case ZBAR_CODE39:
      // ZBar 0.23 accepts its full-ASCII setting for Code 39 but reports the
      // pairs as they are; they are read below instead, and the setting is
      // kept off so that no later ZBar reads them twice.
      zbar_image_scanner_set_config(scanner.get(), type, ZBAR_CFG_ASCII, 0);
      zbar_image_scanner_set_config(scanner.get(), type, ZBAR_CFG_MIN_LEN, 1);
      break;
    case ZBAR_I25:
      // zxing-cpp takes no Interleaved 2 of 5 symbol of fewer than 6 digits;
      // the same bound keeps the two families comparable.
      zbar_image_scanner_set_config(scanner.get(), type, ZBAR_CFG_MIN_LEN, 6);
      break;
    case ZBAR_EAN13:
    case ZBAR_EAN8: zbar_image_scanner_set_config(scanner.get(), type, ZBAR_CFG_EMIT_CHECK, 1); break;
    default: break;
  }

  const std::unique_ptr<zbar_image_t, ImageFree> image(zbar_image_create());
  zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image.get(), static_cast<unsigned>(width), static_cast<unsigned>(height));
  zbar_image_set_data(image.get(), pixels, static_cast<unsigned long>(width) * static_cast<unsigned long>(height),
                      nullptr);
  if (zbar_scan_image(scanner.get(), image.get()) <= 0) return {};
  for (const zbar_symbol_t* s = zbar_image_first_symbol(image.get()); s != nullptr; s = zbar_symbol_next(s)) {
    if (zbar_symbol_get_type(s) != type) continue;
    Decoded d;
    d.ok = true;
    const char* data = zbar_symbol_get_data(s);
    d.bytes.assign(data, data + zbar_symbol_get_data_length(s));
    d.text.assign(d.bytes.begin(), d.bytes.end());
    if (type == ZBAR_CODE39 && options.code39Extended && !expandFullAscii(d.text)) return {};
    if (type == ZBAR_CODABAR && !options.codabarStartStop && d.text.size() >= 2) {
      d.text = d.text.substr(1, d.text.size() - 2);
    }
    d.bytes.assign(d.text.begin(), d.text.end());
    return d;
  }
  return {};
}

}  // namespace markforge::testing
