// The completeness walk over encoded images: every form the encoders write passes whole, and every cut of
// it, damaged chunk or short image stream is refused, whatever a decoder would make of it.
#include "helper/image_integrity.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "helper/images.hpp"
#include "support/image_fixtures.hpp"

namespace zelvora::helper {
namespace {

using fixtures::EncodedImage;

// libvips suffixes with their save options: the plain and the interlaced or tiled forms.
constexpr const char* kForms[] = {".png",
                                  ".png[interlace]",
                                  ".jpg",
                                  ".jpg[interlace]",
                                  ".gif",
                                  ".tif",
                                  ".tif[tile,tile-width=16,tile-height=16]"};

TEST(ImageCompleteness, WholeImagesPassAndEveryCutIsRefused) {
  for (const char* form : kForms) {
    const std::string image = EncodedImage(40, 30, form);
    EXPECT_TRUE(CheckImageComplete(image).ok()) << form;
    for (std::size_t length = 0; length < image.size(); ++length) {
      // A GIF that lacks only its trailer byte is whole (browsers show it too).
      if (std::string_view(form) == ".gif" && length == image.size() - 1) continue;
      const auto cut = CheckImageComplete(image.substr(0, length));
      ASSERT_FALSE(cut.ok()) << form << " cut to " << length << " of " << image.size() << " bytes";
      EXPECT_EQ(cut.error().code, "image");
    }
  }
}

TEST(ImageCompleteness, BytesAfterTheEndOfAJpegOrGifAreIgnored) {
  for (const char* form : {".jpg", ".gif"}) {
    EXPECT_TRUE(CheckImageComplete(EncodedImage(20, 10, form) + "trailing junk").ok()) << form;
  }
}

// A PNG rebuilt from its IHDR and a replacement image stream, every chunk with a valid CRC: what a damaged
// file looks like when its container is intact.
std::string Chunk(const std::string& type, const std::string& data) {
  std::string chunk;
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(data.size() >> shift);
  const std::string body = type + data;
  chunk += body;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(crc >> shift);
  return chunk;
}

std::string Deflated(const std::string& raw) {
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           raw.size());
  out.resize(size);
  return out;
}

TEST(ImageCompleteness, PngWithAValidContainerButBadImageDataIsRefused) {
  const std::string png = EncodedImage(30, 20, ".png");  // 8-bit RGB: 20 rows of 1 + 90 bytes
  const std::string signature_and_ihdr = png.substr(0, 8 + 25);
  const std::string rows(20 * 91, '\0');
  const auto build = [&](const std::string& idat_data) {
    return signature_and_ihdr + Chunk("IDAT", idat_data) + Chunk("IEND", "");
  };
  ASSERT_TRUE(CheckImageComplete(build(Deflated(rows))).ok()) << "the rebuilt file itself is whole";
  const struct {
    const char* what;
    std::string idat;
  } cases[] = {
      {"rows missing", Deflated(rows.substr(0, 10 * 91))},
      {"stream cut", Deflated(rows).substr(0, 10)},
      {"not zlib at all", std::string(40, 'x')},
  };
  for (const auto& c : cases) EXPECT_FALSE(CheckImageComplete(build(c.idat)).ok()) << c.what;

  std::string flipped = png;
  flipped[png.size() / 2] ^= 0x01;  // inside the IDAT: its CRC no longer matches
  EXPECT_FALSE(CheckImageComplete(flipped).ok());
  const std::string two_runs = signature_and_ihdr + Chunk("IDAT", Deflated(rows).substr(0, 5)) +
                               Chunk("tEXt", "k\0v") + Chunk("IDAT", Deflated(rows).substr(5)) +
                               Chunk("IEND", "");
  EXPECT_FALSE(CheckImageComplete(two_runs).ok()) << "IDAT chunks must be consecutive";
}

TEST(ImageCompleteness, HostileHeadersAreErrors) {
  const std::string inputs[] = {
      "",
      "not an image",
      std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\x7f\xff\xff\xff", 4) +
          "IHDR",  // chunk past the end
      fixtures::PngClaimingSize(100000, 100000),
      std::string("\xFF\xD8\xFF\xDA\x00\x02", 6),  // a scan before any frame header
      std::string("\xFF\xD8\xFF\xC0\xFF\xFF", 6),  // a segment longer than the file
      "GIF89a\x01\x00\x01\x00\x80\x00\x00",        // a colour table that is not there
      std::string("II*\0\xff\xff\xff\x7f", 8),     // a directory past the end
      std::string("II+\0\x08\x00\x00\x00", 8),     // BigTIFF
  };
  for (const auto& input : inputs) {
    const auto result = CheckImageComplete(input);
    EXPECT_FALSE(result.ok()) << "input of " << input.size() << " bytes";
  }
}

}  // namespace
}  // namespace zelvora::helper
