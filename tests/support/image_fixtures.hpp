// tests/support/image_fixtures.hpp: image and file fixtures made at test time (nothing binary is committed).
#pragma once

#include <cstdint>
#include <string>

namespace zelvora::helper::fixtures {

// An encoded image of width x height: `format` is a libvips suffix (".png", ".jpg", ".gif", ".tif").
// With `transparent` the PNG gets a fully transparent alpha channel over black pixels.
std::string EncodedImage(int width, int height, const std::string& format, bool transparent = false);

// A PNG whose header (with a valid checksum) claims width x height, followed by a few real pixels.
std::string PngClaimingSize(std::uint32_t width, std::uint32_t height);

struct DecodedImage {
  int width = 0;
  int height = 0;
  double min = 0;  // smallest band value over all pixels
  double max = 0;
};
DecodedImage Decode(const std::string& bytes);

// A legacy (Word 2.0) document header: libmagic names it application/msword.
std::string LegacyWordDocument();
// Bytes no file format claims.
std::string UnknownBinary();
// The smallest MP4 header libmagic recognises (an "ftyp" box of brand mp42).
std::string Mp4Header();

// One second of a 440 Hz tone as 16-bit mono PCM WAV (8 kHz): audio that ffmpeg reads.
std::string WavTone();

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);

}  // namespace zelvora::helper::fixtures
