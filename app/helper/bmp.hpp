// app/helper/bmp.hpp: a bounds-checked decoder for Windows bitmaps (BMP), which libvips only reads
// through its untrusted ImageMagick loader (blocked here). Handles the forms cameras, scanners and
// paint programs write: 1, 4 and 8 bits with a palette, 24 bits, and 32 bits (plain or with the usual
// BGRA bit fields), bottom-up or top-down. Compressed (RLE, JPEG, PNG) bitmaps are refused.
// Pure function. Thread: any.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "helper/result.hpp"

namespace zelvora::helper {

struct DecodedPixels {
  int width = 0;
  int height = 0;
  int bands = 3;       // 3: RGB, 4: RGBA
  std::string pixels;  // row-major, top row first, `bands` bytes per pixel
};

// True when the bytes start like a bitmap ("BM").
bool LooksLikeBmp(std::string_view bytes);

// Error code "image". Images above `max_pixels` are refused before any pixel memory is taken.
Result<DecodedPixels> DecodeBmp(std::string_view bytes, std::int64_t max_pixels);

}  // namespace zelvora::helper
