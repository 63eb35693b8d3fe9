/*
 * Reads one Data Matrix symbol from 8-bit gray pixels with libdmtx. Image, decoder, region and
 * message are created in turn, each from the one before, and released in reverse; a null at any
 * stage skips the deeper ones and leaves ok false.
 */
#include <dmtx.h>

#include "support/readers.hpp"

namespace markforge::testing {

Decoded readLibdmtx(const std::uint8_t* pixels, int width, int height) {
  Decoded d;
  // libdmtx takes a non-const buffer but only reads it.
  DmtxImage* image = dmtxImageCreate(const_cast<unsigned char*>(pixels), width, height, DmtxPack8bppK);
  if (image == nullptr) return d;
  dmtxImageSetProp(image, DmtxPropImageFlip, DmtxFlipNone);  // rows top to bottom
  DmtxDecode* decoder = dmtxDecodeCreate(image, 1);
  if (decoder != nullptr) {
    // The null timeout lets the search run without a time limit; only the first region found is
    // tried.
    DmtxRegion* region = dmtxRegionFindNext(decoder, nullptr);
    if (region != nullptr) {
      DmtxMessage* message = dmtxDecodeMatrixRegion(decoder, region, DmtxUndefined);
      if (message != nullptr) {
        d.ok = true;
        d.bytes.assign(message->output, message->output + message->outputIdx);
        d.text.assign(d.bytes.begin(), d.bytes.end());
        dmtxMessageDestroy(&message);
      }
      dmtxRegionDestroy(&region);
    }
    dmtxDecodeDestroy(&decoder);
  }
  dmtxImageDestroy(&image);
  return d;
}

}  // namespace markforge::testing
