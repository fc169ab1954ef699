// tests/support/image_fixtures.cpp: fixtures drawn with libvips.
#include "support/image_fixtures.hpp"

#include <zlib.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vips/vips8>

#include "helper/images.hpp"

namespace zelvora::helper::fixtures {

// Builds images and file headers in memory and offers helpers to decode, write and read them.
// EncodedImage draws and encodes through libvips, and PngClaimingSize patches the header of such
// an image. The remaining builders assemble their bytes by hand.
std::string EncodedImage(int width, int height, const std::string& format, bool transparent) {
  if (!InitImages()) throw std::runtime_error("libvips did not start");
  // A gradient, so that encoders have something to encode and sizes survive resampling checks.
  vips::VImage image = vips::VImage::xyz(width, height)[0].cast(VIPS_FORMAT_UCHAR);
  // The single band holds the x coordinate; repeating it makes three equal bands, a grey gradient.
  image = image.bandjoin({image, image});
  if (transparent) {
    image =
        vips::VImage::black(width, height, vips::VImage::option()->set("bands", 4)).cast(VIPS_FORMAT_UCHAR);
    // Tagging the four bands as sRGB makes the fourth count as alpha, and being zero it is fully
    // transparent.
    image = image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  }
  void* buffer = nullptr;
  size_t size = 0;
  image.write_to_buffer(format.c_str(), &buffer, &size);
  std::string bytes(static_cast<const char*>(buffer), size);
  // libvips allocated the buffer with GLib, so it is released with g_free once the bytes are
  // copied.
  g_free(buffer);
  return bytes;
}

std::string PngClaimingSize(std::uint32_t width, std::uint32_t height) {
  std::string png = EncodedImage(8, 8, ".png");
  // Bytes 8..32 are the IHDR chunk: length, "IHDR", width, height, 5 more bytes, then its CRC-32.
  const auto put32 = [&png](std::size_t at, std::uint32_t value) {
    // PNG integers are big-endian: 0x01020304 is stored as 01 02 03 04, the first byte shifted by
    // 24.
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(value >> (24 - 8 * i));
  };
  put32(16, width);
  put32(20, height);
  // The checksum covers the chunk type and data, 4 + 13 = 17 bytes from offset 12, so it must
  // follow both size changes.
  put32(29, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
  return png;
}

DecodedImage Decode(const std::string& bytes) {
  vips::VImage image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
  return DecodedImage{image.width(), image.height(), image.min(), image.max()};
}

std::string LegacyWordDocument() {
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  std::string bytes("\xDB\xA5\x2D\x00\x00\x00\x09\x04\x00\x00\x00\x00", 12);
  bytes.append(600, '\0');
  return bytes;
}

std::string UnknownBinary() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += std::string("\xC7\x01\x9A\xFE", 4);
  return bytes;
}

std::string Mp4Header() {
  // The literal is split because the "f" of "ftyp" would otherwise be read as another hex digit of
  // \x18. That byte is the box length, 24, matching the length given.
  std::string bytes(
      "\x00\x00\x00\x18"
      "ftypmp42\x00\x00\x00\x00mp42isom",
      24);
  bytes.append(100, '\0');
  return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Checking after the write catches a failed open as well.
  if (!out) throw std::runtime_error("cannot write fixture " + path);
}

std::string ReadBytes(const std::string& path) {
  // A file that cannot be opened gives an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string WavTone() {
  constexpr std::uint32_t kRate = 8000;
  constexpr double kTone = 440;
  const auto le = [](std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  std::string samples;
  for (std::uint32_t i = 0; i < kRate; ++i) {
    const auto sample = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * kTone * i / kRate));
    samples += le(static_cast<std::uint16_t>(sample), 2);
  }
  const auto size = static_cast<std::uint32_t>(samples.size());
  return "RIFF" + le(36 + size, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(kRate, 4) +
         le(kRate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(size, 4) + samples;
}

}  // namespace zelvora::helper::fixtures
