// app/helper/imaging/vips_codec.cpp: the image module: every libvips call of the program (decoding with
// the trusted loaders only, the pixel limit, resizing, painting onto white, JPEG encoding). Built as a
// shared object of its own and opened on first use by helper/images.cpp; exports one symbol.
#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vips/vips8>

#include "helper/bmp.hpp"
#include "helper/image_integrity.hpp"
#include "helper/imaging/imaging_api.hpp"

namespace zelvora::helper::imaging {
namespace {

constexpr double kWhite = 255.0;

// The decoders DecodeImageBytes accepts (besides our own BMP decoder), by libvips loader class. Anything
// else (SVG, PDF, HEIF, the ImageMagick fallback...) is refused even when libvips could load it: fewer
// decoders, less to attack.
constexpr std::array<std::string_view, 4> kAcceptedLoaders = {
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

// The gate in front of every libvips decode of untrusted bytes: their loader must be an accepted one.
Status CheckLoader(std::string_view bytes) {
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (!loader ||
      std::find(kAcceptedLoaders.begin(), kAcceptedLoaders.end(), loader) == kAcceptedLoaders.end()) {
    vips_error_clear();
    return ImageError("unsupported image format");
  }
  return {};
}

// Decodes untrusted bytes with one of the accepted decoders; the pixels stay lazy (libvips decodes them
// when the result is written). Throws vips::VError for damage found while decoding.
Result<vips::VImage> DecodeImageBytes(std::string_view bytes) {
  if (bytes.empty()) return ImageError("empty image");
  if (LooksLikeBmp(bytes)) {
    auto bitmap = DecodeBmp(bytes, kMaxImagePixels);
    if (!bitmap) return bitmap.error();
    // The image wraps the decoded pixels instead of copying them (a copy doubled a bitmap's peak memory);
    // they are freed when libvips closes the image.
    auto* owned = new std::string(std::move(bitmap->pixels));
    VipsImage* pixels = vips_image_new_from_memory(owned->data(), owned->size(), bitmap->width,
                                                   bitmap->height, bitmap->bands, VIPS_FORMAT_UCHAR);
    if (!pixels) {
      delete owned;
      return ImageError("bmp: no memory for the pixels");
    }
    g_signal_connect(pixels, "postclose",
                     G_CALLBACK(+[](VipsImage*, gpointer data) { delete static_cast<std::string*>(data); }),
                     owned);
    return vips::VImage(pixels, vips::STEAL)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  }
  if (auto accepted = CheckLoader(bytes); !accepted) return accepted.error();
  // The decoders' own reports of a cut or damaged file are not enough: depending on the release and on
  // the pipeline behind them, missing rows may come out grey without an error.
  if (auto complete = CheckImageComplete(bytes); !complete) return complete.error();
  vips::VImage image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "", DecodeOptions());
  if (auto size_ok = CheckPixelCount(image); !size_ok) return size_ok.error();
  return image;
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

// Runs one libvips operation; whatever it throws becomes an "image" error, so nothing crosses into the
// program as an exception.
template <typename T, typename Operation>
Result<T> Guarded(Operation&& operation) {
  try {
    return operation();
  } catch (const vips::VError& error) {
    return ImageError(error.what());
  } catch (const std::exception& error) {
    return ImageError(error.what());
  }
}

Status Start(void (*verbose)(const char* message)) {
  if (vips_init("zelvora") != 0) return ImageError("the image library could not start");
  vips_block_untrusted_set(TRUE);
  // A damaged image makes libvips warn once per tile before the error it returns; the error is what
  // callers report, so the warnings go to the verbose log only.
  g_log_set_handler(
      "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer sink) {
        reinterpret_cast<void (*)(const char*)>(sink)(message);
      },
      reinterpret_cast<gpointer>(verbose));
  vips_cache_set_max(0);
  return {};
}

Result<std::string> PngFileToJpeg(const std::string& path, int quality) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return ImageError("cannot read " + path);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (loader == nullptr || std::string_view(loader) != "VipsForeignLoadPngBuffer") {
    vips_error_clear();
    return ImageError("not a PNG image: " + path);
  }
  return Guarded<std::string>([&]() -> Result<std::string> {
    auto png = DecodeImageBytes(bytes);
    if (!png) return png.error();
    return JpegBytes(OpaqueSrgb(*png), quality);
  });
}

Result<std::string> EncodeJpeg(std::string_view bytes, unsigned max_width, unsigned max_height,
                               ResizeKernel kernel, int quality) {
  return Guarded<std::string>([&]() -> Result<std::string> {
    auto image = DecodeImageBytes(bytes);
    if (!image) return image.error();
    if (max_width != 0 && max_height != 0) {
      const ImageSize size = ThumbnailSize(image->width(), image->height(), max_width, max_height);
      if (size.width != image->width() || size.height != image->height())
        *image = ResizeExactly(*image, size, kernel);
    }
    return JpegBytes(OpaqueSrgb(*image), quality);
  });
}

Result<ImageHeader> ReadHeader(std::string_view bytes) {
  auto header = Guarded<ImageHeader>([&]() -> Result<ImageHeader> {
    if (auto accepted = CheckLoader(bytes); !accepted) return accepted.error();
    vips::VImage image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
    std::string loader = image.get_string("vips-loader");  // "pngload_buffer"
    if (const auto cut = loader.find("load"); cut != std::string::npos) loader.resize(cut);
    return ImageHeader{image.width(), image.height(), loader};
  });
  if (!header) return ImageError("image: unknown format: " + header.error().text);
  return header;
}

Result<std::string> EncodeSticker(std::string_view bytes, int side, int quality) {
  return Guarded<std::string>([&]() -> Result<std::string> {
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (loader == nullptr || (std::string_view(loader) != "VipsForeignLoadPngBuffer" &&
                              std::string_view(loader) != "VipsForeignLoadJpegBuffer")) {
      vips_error_clear();
      return ImageError("a sticker is made from a PNG or JPEG image");
    }
    auto image = DecodeImageBytes(bytes);
    if (!image) return image.error();
    // Fitted into the square, small images enlarged too: WhatsApp shows every sticker at its full square.
    const double scale =
        std::min(static_cast<double>(side) / image->width(), static_cast<double>(side) / image->height());
    vips::VImage fitted = *image;
    if (scale != 1.0) {
      const ImageSize target{std::clamp(static_cast<int>(image->width() * scale), 1, side),
                             std::clamp(static_cast<int>(image->height() * scale), 1, side)};
      fitted = ResizeExactly(*image, target, ResizeKernel::kLanczos3);
    }
    fitted = fitted.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
    if (!fitted.has_alpha()) fitted = fitted.bandjoin_const({255});
    const vips::VImage square =
        fitted.embed((side - fitted.width()) / 2, (side - fitted.height()) / 2, side, side,
                     vips::VImage::option()
                         ->set("extend", VIPS_EXTEND_BACKGROUND)
                         ->set("background", std::vector<double>{0, 0, 0, 0}));
    void* buffer = nullptr;
    size_t out_size = 0;
    square.write_to_buffer(".webp", &buffer, &out_size,
                           vips::VImage::option()->set("Q", quality)->set("strip", true));
    std::string webp(static_cast<const char*>(buffer), out_size);
    g_free(buffer);
    return webp;
  });
}

constexpr Api kApi{Start, PngFileToJpeg, EncodeJpeg, ReadHeader, EncodeSticker};

}  // namespace
}  // namespace zelvora::helper::imaging

extern "C" __attribute__((visibility("default"))) const zelvora::helper::imaging::Api* zelvora_imaging_api() {
  return &zelvora::helper::imaging::kApi;
}
