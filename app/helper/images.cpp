// app/helper/images.cpp: the image operations, run by the image module (helper/imaging) that is opened
// here on first use; PNG conversion's file handling and messages stay on this side.
#include "helper/images.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <semaphore>
#include <utility>

#include "helper/embedded_module.hpp"
#include "helper/files.hpp"
#include "helper/imaging/imaging_api.hpp"
#include "modules/logger/console.hpp"

// The module's file, embedded by the build (generated/imaging_module.S).
extern "C" const char zelvora_imaging_module_start[];
extern "C" const char zelvora_imaging_module_end[];

namespace zelvora::helper {
namespace {

constexpr int kPngJpegQuality = 90;
constexpr int kThumbnailJpegQuality = 75;

Result<const imaging::Api*> OpenImaging() {
  const std::string_view image(
      zelvora_imaging_module_start,
      static_cast<std::size_t>(zelvora_imaging_module_end - zelvora_imaging_module_start));
  auto handle = OpenEmbeddedModule("zelvora-imaging", image);
  if (!handle) return MakeError("image", "the image module could not be opened: " + handle.error().text);
  auto entry = reinterpret_cast<imaging::Entry>(::dlsym(*handle, imaging::kEntrySymbol));
  if (entry == nullptr) return MakeError("image", "the image module has no entry point");
  const imaging::Api* api = entry();
  if (auto started = api->start([](const char* message) { logger::Verbose("vips:", message); }); !started)
    return started.error();
  return api;
}

// Opened once per process; a failure is kept and reported by every later call (the module and libvips
// are part of the installation, so retrying would fail the same way).
Result<const imaging::Api*> Module() {
  static const Result<const imaging::Api*> opened = [] {
    auto result = OpenImaging();
    if (!result) logger::Print(result.error().text);
    return result;
  }();
  return opened;
}

Error Busy() {
  return MakeError("busy", "image: too many images are being decoded");
}

std::string ConvertPng(std::string_view png_path, const std::string& jpeg_path) {
  auto imaging = Module();
  if (!imaging) return "fail";
  const auto turn = DecodeTurn::Take(kDecodeWait);
  if (!turn) {
    logger::Print(Busy().text);
    return "fail";
  }
  const std::string path(png_path);
  if (::access(path.c_str(), R_OK) != 0) logger::Print("File not found!");
  const auto jpeg = (*imaging)->png_file_to_jpeg(path, kPngJpegQuality);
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

}  // namespace

std::optional<DecodeTurn> DecodeTurn::Take(std::chrono::milliseconds max_wait) {
  if (!Turns().try_acquire_for(max_wait)) return std::nullopt;
  return DecodeTurn();
}

DecodeTurn::DecodeTurn(DecodeTurn&& other) noexcept : held_(std::exchange(other.held_, false)) {}

DecodeTurn::~DecodeTurn() {
  if (held_) Turns().release();
}

std::counting_semaphore<kMaxConcurrentDecodes>& DecodeTurn::Turns() {
  static std::counting_semaphore<kMaxConcurrentDecodes> turns(kMaxConcurrentDecodes);
  return turns;
}

Status InitImages() {
  auto imaging = Module();
  if (!imaging) return imaging.error();
  return {};
}

std::string PngToJpg(std::string_view png_path) {
  return ConvertPng(png_path, std::string(png_path) + ".jpg");
}

std::string PngToJpgNoExt(std::string_view png_path) {
  return ConvertPng(png_path, std::string(png_path));
}

Result<std::string> GetImageTumbnail(std::string_view bytes, unsigned max_width, unsigned max_height,
                                     ResizeKernel kernel, std::chrono::milliseconds max_wait) {
  auto imaging = Module();
  if (!imaging) return imaging.error();
  const auto turn = DecodeTurn::Take(max_wait);
  if (!turn) return Busy();
  // To the module, zero bounds mean "keep the size"; a thumbnail's bounds are at least one pixel.
  return (*imaging)->encode_jpeg(bytes, std::max(max_width, 1u), std::max(max_height, 1u), kernel,
                                 kThumbnailJpegQuality);
}

Result<std::string> ImageBytesToJpeg(std::string_view bytes, int quality) {
  auto imaging = Module();
  if (!imaging) return imaging.error();
  const auto turn = DecodeTurn::Take(kDecodeWait);
  if (!turn) return Busy();
  return (*imaging)->encode_jpeg(bytes, 0, 0, ResizeKernel::kCubic, quality);
}

Result<std::string> ImageBytesToSticker(std::string_view bytes) {
  constexpr int kStickerQuality = 80;  // keeps a photo-like sticker well below WhatsApp's 100 KB
  auto imaging = Module();
  if (!imaging) return imaging.error();
  const auto turn = DecodeTurn::Take(kDecodeWait);
  if (!turn) return Busy();
  return (*imaging)->encode_sticker(bytes, kStickerSide, kStickerQuality);
}

Result<ImageHeader> ReadImageHeader(std::string_view bytes) {
  auto imaging = Module();
  if (!imaging) return imaging.error();
  return (*imaging)->read_header(bytes);
}

}  // namespace zelvora::helper
