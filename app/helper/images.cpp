// app/helper/images.cpp: libvips set-up, PNG to JPEG conversion and thumbnails.
#include "helper/images.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vips/vips8>

#include "helper/bmp.hpp"
#include "helper/files.hpp"
#include "modules/logger/console.hpp"

namespace zelvora::helper {
namespace {

constexpr int kPngJpegQuality = 90;
constexpr int kThumbnailJpegQuality = 75;
constexpr double kWhite = 255.0;

// The decoders DecodeImageBytes accepts (besides its own BMP decoder), by libvips loader class. Anything else
// (SVG, PDF, HEIF, the ImageMagick fallback...) is refused even when libvips could load it: fewer decoders,
// less to attack.
constexpr std::array<std::string_view, 4> kThumbnailLoaders = {
    "VipsForeignLoadJpegBuffer", "VipsForeignLoadPngBuffer", "VipsForeignLoadNsgifBuffer",
    "VipsForeignLoadTiffBuffer"};

Error ImageError(std::string_view what) {
  return MakeError("image", std::string(what));
}

// Loader options shared by every decode: stream the pixels once, and treat any decoding error (a
// truncated or damaged file) as a failure instead of returning a partly grey image.
vips::VOption* DecodeOptions() {
  return vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR);
}

Status CheckPixelCount(const vips::VImage& image) {
  const std::int64_t pixels = static_cast<std::int64_t>(image.width()) * image.height();
  if (pixels > kMaxImagePixels) return ImageError("image too large: " + std::to_string(pixels) + " pixels");
  return {};
}

// Opaque 8-bit sRGB: alpha painted onto white (source-over), 16-bit, grey and CMYK images converted.
vips::VImage OpaqueSrgb(vips::VImage image) {
  if (image.has_alpha()) {
    image =
        image.flatten(vips::VImage::option()->set("background", std::vector<double>{kWhite, kWhite, kWhite}));
  }
  return image.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
}

std::string JpegBytes(const vips::VImage& image, int quality) {
  void* buffer = nullptr;
  size_t size = 0;
  image.write_to_buffer(
      ".jpg", &buffer, &size,
      vips::VImage::option()->set("Q", quality)->set("strip", true)->set("interlace", false));
  std::string bytes(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return bytes;
}

// Decodes the PNG file and encodes it as JPEG in memory; any failure means "not a decodable PNG".
Result<std::string> PngFileToJpegBytes(const std::string& path) {
  if (::access(path.c_str(), R_OK) != 0) logger::Print("File not found!");
  try {
    vips::VImage png = vips::VImage::pngload(path.c_str(), DecodeOptions());
    if (auto size_ok = CheckPixelCount(png); !size_ok) return size_ok.error();
    return JpegBytes(OpaqueSrgb(png), kPngJpegQuality);
  } catch (const vips::VError& error) {
    return ImageError(error.what());
  }
}

std::string ConvertPng(std::string_view png_path, const std::string& jpeg_path) {
  if (auto ready = InitImages(); !ready) {
    logger::Print(ready.error().text);
    return "fail";
  }
  const auto jpeg = PngFileToJpegBytes(std::string(png_path));
  if (!jpeg) {
    logger::Print(jpeg.error().text);
    return "fail";
  }
  if (auto written = WriteFileReplacing(jpeg_path, *jpeg); !written) {
    logger::Print("Cannot create JPEG.jpg !");
    logger::Print(written.error().text);
  }
  return jpeg_path;
}

// Decodes untrusted bytes with one of the accepted decoders; the pixels stay lazy (libvips decodes them
// when the result is written). Throws vips::VError for damage found while decoding.
Result<vips::VImage> DecodeImageBytes(std::string_view bytes) {
  if (auto ready = InitImages(); !ready) return ready.error();
  if (bytes.empty()) return ImageError("empty image");
  if (LooksLikeBmp(bytes)) {
    auto bitmap = DecodeBmp(bytes, kMaxImagePixels);
    if (!bitmap) return bitmap.error();
    VipsImage* pixels =
        vips_image_new_from_memory_copy(bitmap->pixels.data(), bitmap->pixels.size(), bitmap->width,
                                        bitmap->height, bitmap->bands, VIPS_FORMAT_UCHAR);
    if (!pixels) return ImageError("bmp: no memory for the pixels");
    return vips::VImage(pixels, vips::STEAL)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  }
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (!loader ||
      std::find(kThumbnailLoaders.begin(), kThumbnailLoaders.end(), loader) == kThumbnailLoaders.end()) {
    vips_error_clear();
    return ImageError("unsupported image format");
  }
  vips::VImage image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "", DecodeOptions());
  if (auto size_ok = CheckPixelCount(image); !size_ok) return size_ok.error();
  return image;
}

int AtLeastOne(std::int64_t value) {
  return static_cast<int>(std::max<std::int64_t>(1, value));
}

// Resizes to exactly `size`: libvips rounds the scaled size, so a pixel of difference is cut or repeated.
vips::VImage ResizeExactly(const vips::VImage& image, ImageSize size, ResizeKernel kernel) {
  const double hscale = static_cast<double>(size.width) / image.width();
  const double vscale = static_cast<double>(size.height) / image.height();
  vips::VImage resized = image.resize(
      hscale,
      vips::VImage::option()
          ->set("vscale", vscale)
          ->set("kernel", kernel == ResizeKernel::kLanczos3 ? VIPS_KERNEL_LANCZOS3 : VIPS_KERNEL_CUBIC));
  if (resized.width() != size.width || resized.height() != size.height) {
    resized = resized
                  .embed(0, 0, std::max(resized.width(), size.width), std::max(resized.height(), size.height),
                         vips::VImage::option()->set("extend", VIPS_EXTEND_COPY))
                  .extract_area(0, 0, size.width, size.height);
  }
  return resized;
}

}  // namespace

Status InitImages() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    if (vips_init("zelvora") != 0) return;
    vips_block_untrusted_set(TRUE);
    // A damaged image makes libvips warn once per tile before the error it returns; the error is what
    // callers report, so the warnings go to the verbose log only.
    g_log_set_handler(
        "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
          logger::Verbose("vips:", message);
        },
        nullptr);
    vips_cache_set_max(0);
    ready = true;
  });
  if (!ready) return ImageError("the image library could not start");
  return {};
}

std::string PngToJpg(std::string_view png_path) {
  return ConvertPng(png_path, std::string(png_path) + ".jpg");
}

std::string PngToJpgNoExt(std::string_view png_path) {
  return ConvertPng(png_path, std::string(png_path));
}

ImageSize ThumbnailSize(int width, int height, unsigned max_width, unsigned max_height) {
  ImageSize size{width, height};
  if (static_cast<std::int64_t>(width) <= max_width && static_cast<std::int64_t>(height) <= max_height)
    return size;
  if (static_cast<std::int64_t>(size.width) > max_width) {
    size.height = AtLeastOne(static_cast<std::int64_t>(height) * max_width / width);
    size.width = static_cast<int>(max_width);
  }
  if (static_cast<std::int64_t>(size.height) > max_height) {
    size.width = AtLeastOne(static_cast<std::int64_t>(size.width) * max_height / size.height);
    size.height = static_cast<int>(max_height);
  }
  size.width = std::max(size.width, 1);
  size.height = std::max(size.height, 1);
  return size;
}

Result<std::string> GetImageTumbnail(std::string_view bytes, unsigned max_width, unsigned max_height,
                                     ResizeKernel kernel) {
  try {
    auto image = DecodeImageBytes(bytes);
    if (!image) return image.error();
    const ImageSize size = ThumbnailSize(image->width(), image->height(), max_width, max_height);
    if (size.width != image->width() || size.height != image->height())
      *image = ResizeExactly(*image, size, kernel);
    return JpegBytes(OpaqueSrgb(*image), kThumbnailJpegQuality);
  } catch (const vips::VError& error) {
    return ImageError(error.what());
  }
}

Result<std::string> ImageBytesToJpeg(std::string_view bytes, int quality) {
  try {
    auto image = DecodeImageBytes(bytes);
    if (!image) return image.error();
    return JpegBytes(OpaqueSrgb(*image), quality);
  } catch (const vips::VError& error) {
    return ImageError(error.what());
  }
}

}  // namespace zelvora::helper
