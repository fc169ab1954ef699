// Image operations on fixtures drawn at test time: thumbnail sizes, PNG to JPEG on white, hostile input.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "support/image_fixtures.hpp"
#include "helper/images.hpp"
#include "support/run_program.hpp"

namespace zelvora::helper {
namespace {

using fixtures::Decode;
using fixtures::EncodedImage;
using fixtures::ReadBytes;
using fixtures::WriteBytes;

// Checks the image helpers on pictures generated during the test run: the size arithmetic alone,
// then thumbnails of several formats, damaged or oversized input, and the PNG to JPEG conversions
// on disk. Successful results are decoded again and compared by dimensions or brightness, not byte
// by byte, since JPEG is lossy. Failures come in two styles: GetImageTumbnail returns an error
// with the code "image", while PngToJpg and PngToJpgNoExt return the string "fail".
struct SizeCase {
  const char* name;
  int width, height;
  unsigned max_width, max_height;
  int expected_width, expected_height;
};

class ThumbnailSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ThumbnailSizes, FitWithoutEnlarging) {
  const auto& c = GetParam();
  const ImageSize size = ThumbnailSize(c.width, c.height, c.max_width, c.max_height);
  EXPECT_EQ(size.width, c.expected_width);
  EXPECT_EQ(size.height, c.expected_height);
}

// Sides are rounded down but never below 1: Wide gives 40 * 64 / 100 = 25.6, so 25, and
// ThinLineKeepsOnePixel gives 0.064, raised to 1. Where both limits are exceeded the tighter one
// decides: in NonSquareBox, fitting the width gives 200 x 150, still too tall, and fitting the
// height gives 400 * 100 / 300, so 133 x 100.
INSTANTIATE_TEST_SUITE_P(Table, ThumbnailSizes,
                         ::testing::Values(SizeCase{"Wide", 100, 40, 64, 64, 64, 25},
                                           SizeCase{"Tall", 40, 100, 64, 64, 25, 64},
                                           SizeCase{"FitsAlready", 50, 50, 64, 64, 50, 50},
                                           SizeCase{"ExactlyTheBox", 64, 64, 64, 64, 64, 64},
                                           SizeCase{"WideThenTooTall", 100, 300, 64, 64, 21, 64},
                                           SizeCase{"ThinLineKeepsOnePixel", 1000, 1, 64, 64, 64, 1},
                                           SizeCase{"TallLineKeepsOnePixel", 1, 1000, 64, 64, 1, 64},
                                           SizeCase{"NonSquareBox", 400, 300, 200, 100, 133, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FormatCase {
  const char* name;
  // The extension with its dot, which tells EncodedImage what to encode.
  std::string format;
  int width, height;
  int expected_width, expected_height;
};

class ThumbnailOfFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ThumbnailOfFormat, IsAJpegOfTheComputedSize) {
  const auto& c = GetParam();
  const auto thumbnail = GetImageTumbnail(EncodedImage(c.width, c.height, c.format), 64, 64);
  ASSERT_TRUE(thumbnail.ok()) << thumbnail.error().text;
  // Guards the prefix check below: fewer than three bytes cannot hold the JPEG signature.
  ASSERT_GE(thumbnail->size(), 3u);
  EXPECT_EQ(thumbnail->substr(0, 3), "\xFF\xD8\xFF");
  const auto decoded = Decode(*thumbnail);
  EXPECT_EQ(decoded.width, c.expected_width);
  EXPECT_EQ(decoded.height, c.expected_height);
}

// GifSquareUnchanged keeps its size because pictures are not enlarged, but it must still come out
// as a JPEG.
INSTANTIATE_TEST_SUITE_P(Table, ThumbnailOfFormat,
                         ::testing::Values(FormatCase{"PngWide", ".png", 100, 40, 64, 25},
                                           FormatCase{"JpegTall", ".jpg", 40, 100, 25, 64},
                                           FormatCase{"GifSquareUnchanged", ".gif", 50, 50, 50, 50},
                                           FormatCase{"TiffWide", ".tif", 640, 480, 64, 48}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageThumbnail, HostileInputIsAnErrorNotACrash) {
  const std::string png = EncodedImage(200, 100, ".png");
  const std::string jpeg = EncodedImage(200, 100, ".jpg");
  // The second oversized header is only one pixel wide, so checking the width alone would let it
  // through. The SVG is well formed and is still expected to fail like the garbage.
  const std::string inputs[] = {
      "",
      "garbage that is no image at all",
      png.substr(0, png.size() / 2),    // truncated PNG
      jpeg.substr(0, jpeg.size() / 2),  // truncated JPEG
      png.substr(0, 40),
      fixtures::PngClaimingSize(100000, 100000),  // a decompression bomb's header
      fixtures::PngClaimingSize(1, 200000000),
      std::string("BM") + std::string(100, '\x01'),  // a broken BMP
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>",
  };
  for (const auto& input : inputs) {
    const auto thumbnail = GetImageTumbnail(input, 64, 64);
    EXPECT_FALSE(thumbnail.ok()) << "input of " << input.size() << " bytes";
    // A failed EXPECT does not end the loop, so this keeps error() from being read on a success.
    if (!thumbnail.ok()) {
      EXPECT_EQ(thumbnail.error().code, "image");
    }
  }
}

TEST(ImageThumbnail, MutatedImagesGiveAnImageOrAnError) {
  const std::string seeds[] = {EncodedImage(40, 30, ".png"), EncodedImage(40, 30, ".jpg"),
                               EncodedImage(40, 30, ".gif"), EncodedImage(40, 30, ".tif")};
  // With a fixed seed the 200 rounds are the same on each run, 50 for each starting image.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes = seeds[round % 4];
    // Changes start at offset 8, behind the PNG signature, so altered PNG files still look like
    // PNG and reach the decoder instead of being turned away as unknown.
    for (int i = 0; i < 3; ++i) bytes[8 + random() % (bytes.size() - 8)] = static_cast<char>(random());
    // At least 8 bytes stay, and at least one is cut.
    if (random() % 3 == 0) bytes.resize(8 + random() % (bytes.size() - 8));
    const auto thumbnail = GetImageTumbnail(bytes, 64, 64);
    // Some altered files still decode, so no outcome is demanded: the call must return, and a
    // failure must carry the usual code.
    if (!thumbnail.ok()) {
      EXPECT_EQ(thumbnail.error().code, "image");
    }
  }
}

class PngConversion : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  zelvora::testing::TempDir dir_;
};

TEST_F(PngConversion, TransparentPngBecomesAWhiteJpegBesideIt) {
  WriteBytes(Path("x.png"), EncodedImage(16, 8, ".png", /*transparent=*/true));
  const std::string result = PngToJpg(Path("x.png"));
  // ".jpg" is appended to the whole name and does not replace ".png".
  ASSERT_EQ(result, Path("x.png.jpg"));
  const std::string jpeg = ReadBytes(result);
  ASSERT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
  const auto decoded = Decode(jpeg);
  EXPECT_EQ(decoded.width, 16);
  EXPECT_EQ(decoded.height, 8);
  // `min` is the darkest sample, so one check covers the whole picture; 250 instead of 255 leaves
  // room for JPEG loss.
  EXPECT_GE(decoded.min, 250) << "transparent pixels come out white";
  // A PNG begins with the byte 89 in hex, followed by these three letters, hence the start at 1.
  EXPECT_EQ(ReadBytes(Path("x.png")).substr(1, 3), "PNG") << "the PNG itself stays";
}

TEST_F(PngConversion, OversizedPngIsRefusedBeforeDecoding) {
  // The header claims 400 million pixels, which at three bytes each would take 1.2 billion bytes
  // once decoded.
  WriteBytes(Path("bomb.png"), fixtures::PngClaimingSize(20000, 20000));
  EXPECT_EQ(PngToJpg(Path("bomb.png")), "fail");
  EXPECT_FALSE(std::filesystem::exists(Path("bomb.png.jpg")));
}

TEST_F(PngConversion, NoExtVariantReplacesThePngInPlace) {
  WriteBytes(Path("y.png"), EncodedImage(30, 20, ".png"));
  // The name still ends in ".png" although the content is now a JPEG, so later readers must go by
  // the bytes and not by the extension.
  ASSERT_EQ(PngToJpgNoExt(Path("y.png")), Path("y.png"));
  const std::string jpeg = ReadBytes(Path("y.png"));
  ASSERT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
  EXPECT_EQ(Decode(jpeg).width, 30);
  EXPECT_FALSE(std::filesystem::exists(Path("y.png.jpg")));
}

TEST_F(PngConversion, AnythingButADecodablePngFails) {
  const std::string png = EncodedImage(30, 20, ".png");
  // A perfectly decodable picture: its failure shows that the input must be a PNG, not just any
  // image.
  WriteBytes(Path("photo.jpg"), EncodedImage(30, 20, ".jpg"));
  WriteBytes(Path("text.png"), "not an image");
  WriteBytes(Path("truncated.png"), png.substr(0, png.size() / 2));
  // Declaring `name` as std::string converts each literal, which makes `name + ".jpg"` below work.
  for (const std::string name : {"photo.jpg", "text.png", "truncated.png", "missing.png"}) {
    EXPECT_EQ(PngToJpg(Path(name)), "fail") << name;
    EXPECT_EQ(PngToJpgNoExt(Path(name)), "fail") << name;
    EXPECT_FALSE(std::filesystem::exists(Path(name + ".jpg"))) << name;
  }
  // The in-place variant writes to its own input, so it may touch the file only after decoding has
  // succeeded.
  EXPECT_EQ(ReadBytes(Path("truncated.png")), png.substr(0, png.size() / 2))
      << "a failed conversion changes nothing";
}

TEST_F(PngConversion, UnwritableTargetStillReturnsTheName) {
  // The JPEG name is returned even when it cannot be written (the failure is only printed).
  std::filesystem::create_directory(Path("z.png.jpg"));
  WriteBytes(Path("z.png"), EncodedImage(8, 8, ".png"));
  // A folder under that name blocks the write even for root. A returned name is therefore no proof
  // that a JPEG exists; "fail" covers input that cannot be read or decoded.
  EXPECT_EQ(PngToJpg(Path("z.png")), Path("z.png.jpg"));
  EXPECT_TRUE(std::filesystem::is_directory(Path("z.png.jpg")));
}

}  // namespace
}  // namespace zelvora::helper
