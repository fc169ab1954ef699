// app/helper/imaging/imaging_api.hpp: the functions the image module offers the program. The module holds
// every libvips call, so libvips and the ~70 libraries it pulls in (glib, cairo, pango, OpenEXR, ICU...) are
// mapped only when the first image is handled, not in every idle gateway. Module and program come from the
// same build (the module's file is embedded in the program, helper/images.cpp opens it), so C++ types
// cross the boundary; nothing throws across it.
#pragma once

#include <string>
#include <string_view>

#include "helper/images.hpp"
#include "helper/result.hpp"

namespace zelvora::helper::imaging {

struct Api {
  // Starts libvips (untrusted loaders blocked, operation cache off); its warnings go to `verbose`.
  Status (*start)(void (*verbose)(const char* message));
  // The PNG file decoded, painted onto white and encoded as a JPEG of `quality`.
  Result<std::string> (*png_file_to_jpeg)(const std::string& path, int quality);
  // The image in `bytes` (JPEG, PNG, GIF, BMP, TIFF), fitted into max_width x max_height when both are
  // non-zero (ThumbnailSize), painted onto white and encoded as a JPEG of `quality`.
  Result<std::string> (*encode_jpeg)(std::string_view bytes, unsigned max_width, unsigned max_height,
                                     ResizeKernel kernel, int quality);
  // Size and format of an image in memory, read from its header by any trusted libvips loader.
  Result<ImageHeader> (*read_header)(std::string_view bytes);
  // A PNG or JPEG fitted into side x side, centred on a transparent square of that side, encoded as WebP
  // of `quality` (a WhatsApp sticker).
  Result<std::string> (*encode_sticker)(std::string_view bytes, int side, int quality);
};

// The module's one exported symbol: `const Api* zelvora_imaging_api()`.
inline constexpr const char* kEntrySymbol = "zelvora_imaging_api";
using Entry = const Api* (*)();

}  // namespace zelvora::helper::imaging
