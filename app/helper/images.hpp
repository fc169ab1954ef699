// app/helper/images.hpp: the image operations on libvips: PNG to JPEG on white, thumbnails, headers.
// libvips lives in a module opened on the first call (helper/imaging), so a gateway that never handles an
// image never maps it. Images come from outside (uploads, downloads, WhatsApp), so only the trusted decoders
// for the formats the gateway handles are used (untrusted libvips loaders are blocked at initialisation), and
// images larger than kMaxImagePixels are refused before any pixel is decoded. A hostile or truncated file
// gives an error, never a crash. Thread: any (libvips is thread-safe once initialised).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

#include "helper/result.hpp"

namespace zelvora::helper {

// 100 megapixels: larger than any camera image the gateway relays, small enough that a forged header
// cannot make one decode take gigabytes.
inline constexpr std::int64_t kMaxImagePixels = 100'000'000;

// Opens the image module and starts libvips once per process (blocks untrusted loaders, switches the
// operation cache off so a file rewritten under the same name is read again). Every function below calls
// it; start-up may call it early. Error code "image" when the module cannot be opened.
Status InitImages();

// Decodes the PNG at `png_path`, paints it onto opaque white (transparent pixels come out white) and
// writes a baseline JPEG of quality 90 to png_path + ".jpg" (x.png -> x.png.jpg). Returns that name, also
// when writing failed (the failure is printed); "fail" when the file is not a decodable PNG.
std::string PngToJpg(std::string_view png_path);

// The same, but the JPEG replaces the PNG's own file (the PNG is fully decoded first); returns png_path.
std::string PngToJpgNoExt(std::string_view png_path);

// How a reduced image is resampled: cubic for message thumbnails, Lanczos (three lobes) for the sharper
// grid thumbnails of the media library.
enum class ResizeKernel { kCubic, kLanczos3 };

// Decodes take turns: at most kMaxConcurrentDecodes run at once in the process, since one decode of an
// image near kMaxImagePixels may hold a few hundred MB and a second of CPU. A decode waits up to
// `max_wait` for its turn (kDecodeWait unless told otherwise), then fails with error code "busy"; callers
// that must answer at once (an HTTP request anyone may send) pass zero.
inline constexpr int kMaxConcurrentDecodes = 2;
inline constexpr std::chrono::milliseconds kDecodeWait = std::chrono::seconds(30);

// One decode's turn, given back when it is destroyed. The functions below take theirs; whoever holds one
// (a test, or work that must keep images out for a while) makes them wait like any decode.
class DecodeTurn {
 public:
  // A turn, or nullopt when none came free within max_wait.
  static std::optional<DecodeTurn> Take(std::chrono::milliseconds max_wait);
  DecodeTurn(DecodeTurn&& other) noexcept;
  DecodeTurn(const DecodeTurn&) = delete;
  DecodeTurn& operator=(const DecodeTurn&) = delete;
  DecodeTurn& operator=(DecodeTurn&&) = delete;
  ~DecodeTurn();

 private:
  DecodeTurn() = default;
  static std::counting_semaphore<kMaxConcurrentDecodes>& Turns();
  bool held_ = true;
};

// A JPEG (quality 75) of the image in `bytes` (JPEG, PNG, GIF first frame, BMP, TIFF) fitted into
// max_width x max_height without enlarging: width first, then height, integer division, at least 1 pixel.
// An image that already fits is re-encoded unchanged in size. Error code "image" (or "busy", above).
Result<std::string> GetImageTumbnail(std::string_view bytes, unsigned max_width, unsigned max_height,
                                     ResizeKernel kernel = ResizeKernel::kCubic,
                                     std::chrono::milliseconds max_wait = kDecodeWait);

// The image in `bytes` (the same formats) re-encoded as a JPEG of `quality`, alpha painted onto white:
// how uploaded and decoded images are stored. Error code "image" (or "busy", above).
Result<std::string> ImageBytesToJpeg(std::string_view bytes, int quality);

// A WhatsApp sticker from a PNG or JPEG: fitted into 512x512 (enlarged when smaller), centred on a
// transparent 512x512 square, encoded as WebP. Error code "image" (or "busy", above).
inline constexpr int kStickerSide = 512;
Result<std::string> ImageBytesToSticker(std::string_view bytes);

// The size GetImageTumbnail gives an image of width x height.
struct ImageSize {
  int width;
  int height;
};
ImageSize ThumbnailSize(int width, int height, unsigned max_width, unsigned max_height);

struct ImageHeader {
  int width = 0;
  int height = 0;
  std::string format;  // the libvips loader's name without "load...": "png", "jpeg", "gif"...
};

// Size and format of the image in `bytes`, from its header only (no pixel is decoded); the same
// decoders as the other functions here accept (JPEG, PNG, GIF, TIFF; no WebP, HEIF, SVG...). Error code
// "image" with the reason.
Result<ImageHeader> ReadImageHeader(std::string_view bytes);

}  // namespace zelvora::helper
