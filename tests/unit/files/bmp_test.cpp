// The bitmap decoder on hand-built files: every supported layout, and damaged or hostile headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "support/image_fixtures.hpp"
#include "helper/bmp.hpp"
#include "helper/images.hpp"

namespace zelvora::helper {
namespace {

// Builds bitmap files byte by byte and checks DecodeBmp on them: the pixels it must produce for
// each listed layout, the input it must refuse, and how it behaves on randomly altered files.
// BmpSpec holds what varies and Build turns it into bytes with the little-endian helpers, working
// out sizes and the pixel offset itself, so a test can spoil one field and keep the rest
// consistent. Expected pixels are listed top row first in RGB or RGBA order, whatever the order in
// the file. The thumbnail and JPEG functions are given the same kind of bytes.
std::string Le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}
// The braces build the string from a list of characters, so zero bytes are kept: Le16(24) is 18 00
// in hex, two bytes long.
std::string Le16(std::uint16_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8)};
}

// Filled by position in the tables, so moving a field changes the meaning of the rows there.
struct BmpSpec {
  std::int32_t width;
  std::int32_t height;  // negative: top-down
  std::uint16_t bits;
  std::uint32_t compression = 0;
  std::string info_tail;  // bytes after the 40-byte header that belong to it (V3 masks)
  std::string palette;    // BGRx entries
  std::string pixels;     // rows as stored, padding included
  // Written as given and not derived from `palette`, so a file can claim 300 colours and carry
  // only 2.
  std::uint32_t colours_used = 0;
};

std::string Build(const BmpSpec& s) {
  const std::uint32_t info_size = 40 + static_cast<std::uint32_t>(s.info_tail.size());
  // 14 bytes of file header come before the info header. A plain 24-bit file has its pixels at 14
  // + 40 = 54; with the four masks, 16 bytes more, they start at 70.
  const std::uint32_t offset = 14 + info_size + static_cast<std::uint32_t>(s.palette.size());
  std::string out =
      "BM" + Le32(offset + static_cast<std::uint32_t>(s.pixels.size())) + Le32(0) + Le32(offset);
  // A negative height goes through the cast as two's complement: -2 is stored as FE FF FF FF,
  // which marks rows stored top first.
  out += Le32(info_size) + Le32(static_cast<std::uint32_t>(s.width)) +
         Le32(static_cast<std::uint32_t>(s.height)) + Le16(1) + Le16(s.bits) + Le32(s.compression) +
         Le32(static_cast<std::uint32_t>(s.pixels.size())) + Le32(2835) + Le32(2835) + Le32(s.colours_used) +
         Le32(0);
  return out + s.info_tail + s.palette + s.pixels;
}

// Rows are padded to a multiple of 4 bytes: two 24-bit pixels take 6, so 2 more are needed. The
// explicit length matters, because a plain literal would end at its first zero. This constant must
// stay above the rows that use it, as they are initialised in order of definition.
const std::string kPad2("\0\0", 2);
// Rows of a 2x2 image, 24 bits: top row red, green; bottom row blue, white (stored as BGR).
const std::string kTopRow = std::string("\x00\x00\xFF\x00\xFF\x00", 6) + kPad2;
const std::string kBottomRow = std::string("\xFF\x00\x00\xFF\xFF\xFF", 6) + kPad2;
const std::string kRgbTopFirst("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12);
// Order is red, green, blue, alpha. The red mask selects the third stored byte, so a pixel stored
// as 10 20 30 80 decodes to 30 20 10 80.
const std::string kMasksWithAlpha = Le32(0x00FF0000) + Le32(0x0000FF00) + Le32(0x000000FF) + Le32(0xFF000000);

struct DecodeCase {
  const char* name;
  BmpSpec spec;
  // Bytes per decoded pixel: 3 for RGB, 4 when an alpha mask is present.
  int bands;
  std::string expected_pixels;
};

class BmpDecodes : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(BmpDecodes, ToTopFirstRgbPixels) {
  const auto decoded = DecodeBmp(Build(GetParam().spec), kMaxImagePixels);
  ASSERT_TRUE(decoded.ok()) << decoded.error().text;
  EXPECT_EQ(decoded->width, GetParam().spec.width);
  // The sign of the height only tells the row order, so a file with height -2 decodes to a height
  // of 2.
  EXPECT_EQ(decoded->height, std::abs(GetParam().spec.height));
  EXPECT_EQ(decoded->bands, GetParam().bands);
  EXPECT_EQ(decoded->pixels, GetParam().expected_pixels);
}

// Paletted8 stores the indexes 1 and 0, which pick the second entry (green) and then the first
// (red). Paletted1 stores A0, in bits 1010 0000, read from the highest bit: 1, 0, 1 gives white,
// black, white, and the other bits are padding.
INSTANTIATE_TEST_SUITE_P(
    Table, BmpDecodes,
    ::testing::Values(
        DecodeCase{"Rgb24BottomUp", {2, 2, 24, 0, "", "", kBottomRow + kTopRow}, 3, kRgbTopFirst},
        DecodeCase{"Rgb24TopDown", {2, -2, 24, 0, "", "", kTopRow + kBottomRow}, 3, kRgbTopFirst},
        DecodeCase{"Paletted8",
                   {2, 1, 8, 0, "", std::string("\x00\x00\xFF\x00\x00\xFF\x00\x00", 8),
                    std::string("\x01\x00\0\0", 4), 2},
                   3,
                   std::string("\x00\xFF\x00\xFF\x00\x00", 6)},
        DecodeCase{"Paletted1",
                   {3, 1, 1, 0, "", std::string("\x00\x00\x00\x00\xFF\xFF\xFF\x00", 8),
                    std::string("\xA0\0\0\0", 4)},
                   3,
                   std::string("\xFF\xFF\xFF\x00\x00\x00\xFF\xFF\xFF", 9)},
        DecodeCase{"Bgra32BitFields",
                   {1, 1, 32, 3, kMasksWithAlpha, "", std::string("\x10\x20\x30\x80", 4)},
                   4,
                   std::string("\x30\x20\x10\x80", 4)},
        DecodeCase{"Bgrx32Plain",
                   {1, 1, 32, 0, "", "", std::string("\x10\x20\x30\x00", 4)},
                   3,
                   std::string("\x30\x20\x10", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BmpDecode, DamagedOrHostileHeadersAreErrors) {
  const BmpSpec good{2, 2, 24, 0, "", "", kBottomRow + kTopRow};
  const std::string whole = Build(good);
  BmpSpec rle = good;
  rle.compression = 1;
  BmpSpec huge = good;
  // 100000 x 100000 is ten billion pixels, more than 32 bits can count, while only 16 bytes of
  // pixels follow.
  huge.width = 100000;
  huge.height = 100000;
  BmpSpec zero_width = good;
  zero_width.width = 0;
  // Here red is the lowest byte, the reverse of kMasksWithAlpha; the decoder must refuse this
  // rather than return swapped colours.
  BmpSpec odd_masks{
      1, 1, 32, 3, Le32(0xFF) + Le32(0xFF00) + Le32(0xFF0000) + Le32(0), "", std::string(4, '\0')};
  // 8-bit indexes reach 256 colours at most, and the palette here holds two entries.
  BmpSpec many_colours{1, 1, 8, 0, "", std::string(8, '\0'), std::string(4, '\0'), 300};
  BmpSpec bits16 = good;
  bits16.bits = 16;
  // The whole file has 70 bytes. Cut to 67 it lacks the end of its last row, and cut to 30 it ends
  // inside the info header.
  const std::string inputs[] = {whole.substr(0, whole.size() - 3),
                                whole.substr(0, 30),
                                Build(rle),
                                Build(huge),
                                Build(zero_width),
                                Build(odd_masks),
                                Build(many_colours),
                                Build(bits16),
                                "BM"};
  for (const auto& input : inputs) {
    const auto decoded = DecodeBmp(input, kMaxImagePixels);
    EXPECT_FALSE(decoded.ok()) << "input of " << input.size() << " bytes";
    EXPECT_FALSE(GetImageTumbnail(input, 64, 64).ok());
  }
}

TEST(BmpDecode, MutatedFilesNeverReadOutOfBounds) {
  // Deterministic mutations of valid files of each layout; run under the sanitizer build this proves every
  // offset is checked. Each result may be an image or an error, never a crash.
  const std::string seeds[] = {Build({2, 2, 24, 0, "", "", kBottomRow + kTopRow}),
                               Build({3, 1, 1, 0, "", std::string(8, '\x7F'), std::string("\xA0\0\0\0", 4)}),
                               Build({1, 1, 32, 3, kMasksWithAlpha, "", std::string(4, '\x20')})};
  // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 random(20240307);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = seeds[round % 3];
    const int changes = 1 + static_cast<int>(random() % 4);
    // Positions start at 2, which keeps the "BM" signature; for the 70-byte seed they run from 2
    // to 69.
    for (int i = 0; i < changes; ++i) bytes[2 + random() % (bytes.size() - 2)] = static_cast<char>(random());
    // About one round in four is also cut, to a length between 0 and one byte less than before.
    if (random() % 4 == 0) bytes.resize(random() % bytes.size());
    const auto decoded = DecodeBmp(bytes, kMaxImagePixels);
    if (decoded.ok()) {
      // A size that disagreed with the dimensions would send later readers past the buffer. The
      // cast comes first, so the product is computed in size_t.
      EXPECT_EQ(decoded->pixels.size(),
                static_cast<std::size_t>(decoded->width) * decoded->height * decoded->bands);
    }
  }
}

TEST(BmpDecode, ThumbnailsAndJpegCopiesAcceptBitmaps) {
  // 100 x 40, 24 bits, every row a grey ramp: stride 300 bytes (already a multiple of 4).
  std::string rows;
  for (int y = 0; y < 40; ++y) {
    // Three equal bytes make a grey, so the channel order does not matter; the brightest is 99 * 2
    // = 198, which fits in a byte.
    for (int x = 0; x < 100; ++x) rows += std::string(3, static_cast<char>(x * 2));
  }
  const std::string bmp = Build({100, 40, 24, 0, "", "", rows});
  const auto thumbnail = GetImageTumbnail(bmp, 64, 64);
  ASSERT_TRUE(thumbnail.ok()) << thumbnail.error().text;
  const auto decoded = fixtures::Decode(*thumbnail);
  EXPECT_EQ(decoded.width, 64);
  // 40 * 64 / 100 is 25.6, rounded down.
  EXPECT_EQ(decoded.height, 25);

  const auto jpeg = ImageBytesToJpeg(bmp, 95);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().text;
  EXPECT_EQ(fixtures::Decode(*jpeg).width, 100);
}

}  // namespace
}  // namespace zelvora::helper
