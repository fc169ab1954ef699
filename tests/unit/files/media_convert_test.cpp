// tests/unit/files/media_convert_test.cpp: audio converted with the real ffmpeg, stickers made with the
// real libvips, WebP headers read, and the bounded child process.
#include <gtest/gtest.h>

#include <filesystem>

#include "helper/images.hpp"
#include "helper/media_convert.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zelvora::helper {
namespace {

namespace fixtures = helper::fixtures;

TEST(VoiceNotes, AWavBecomesOggOpusAndGarbageLeavesNothing) {
  testsupport::TempDir dir;
  const auto wav = dir.Write("tone.wav", fixtures::WavTone());
  const auto ogg = dir.File("tone.ogg");
  ASSERT_TRUE(ConvertToOggOpus(wav, "audio/x-wav", ogg).ok());
  const auto bytes = fixtures::ReadBytes(ogg);
  EXPECT_EQ(bytes.substr(0, 4), "OggS");
  EXPECT_NE(bytes.find("OpusHead"), std::string::npos);
  EXPECT_EQ(OggOpusSeconds(bytes), 1) << "the tone lasts one second";
  EXPECT_EQ(OggOpusSeconds(fixtures::WavTone()), std::nullopt);

  const auto broken = dir.Write("broken.wav", "RIFF and then nothing that decodes");
  const auto out = dir.File("broken.ogg");
  const auto converted = ConvertToOggOpus(broken, "audio/x-wav", out);
  ASSERT_FALSE(converted.ok());
  EXPECT_EQ(converted.error().code, "convert");
  EXPECT_FALSE(std::filesystem::exists(out));

  // A result over the size limit is refused, not cut.
  const auto capped = ConvertToOggOpus(wav, "audio/x-wav", out, {.max_output_bytes = 100});
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().text, "the converted audio is larger than 0 MB");
  EXPECT_FALSE(std::filesystem::exists(out));

  // Only audio types with a named demuxer reach ffmpeg (a playlist or a text is never probed).
  EXPECT_EQ(ConvertToOggOpus(wav, "text/plain", out).error().code, "unsupported");
  EXPECT_EQ(AudioDemuxerFor("audio/mpeg"), "mp3");
  EXPECT_EQ(AudioDemuxerFor("audio/ogg; codecs=opus"), "ogg");
  EXPECT_EQ(AudioDemuxerFor("application/vnd.apple.mpegurl"), "");
}

TEST(BoundedRun, AProgramPastItsTimeIsKilled) {
  const auto killed = RunBounded({"sleep", "30"}, std::chrono::milliseconds(100));
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error().code, "timeout");
  EXPECT_EQ(*RunBounded({"sh", "-c", "exit 3"}, std::chrono::seconds(10)), 3);
  EXPECT_EQ(RunBounded({"/nonexistent/program"}, std::chrono::seconds(1)).error().code, "spawn");
}

TEST(Stickers, APngBecomesA512SquareWebp) {
  for (const auto& [width, height] : {std::pair{300, 150}, std::pair{1000, 2000}, std::pair{512, 512}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const auto webp = ImageBytesToSticker(fixtures::EncodedImage(width, height, ".png", true));
    ASSERT_TRUE(webp.ok()) << webp.error().text;
    const auto info = ReadWebpInfo(*webp);
    ASSERT_TRUE(info.ok()) << info.error().text;
    EXPECT_EQ(info->width, 512);
    EXPECT_EQ(info->height, 512);
    EXPECT_FALSE(info->animated);
  }
  EXPECT_FALSE(ImageBytesToSticker(fixtures::EncodedImage(8, 8, ".gif")).ok()) << "only PNG and JPEG";
}

TEST(WebpHeaders, SizeAndAnimationOfEachLayout) {
  struct Case {
    std::string name;
    std::string bytes;
    int width;  // 0: refused
    int height;
    bool animated;
  };
  const auto riff = [](std::string chunk) {
    chunk.resize(std::max<std::size_t>(chunk.size(), 18), '\0');
    return "RIFF" + std::string("\x40\0\0\0", 4) + "WEBP" + chunk;
  };
  const std::vector<Case> cases = {
      // Extended: flags (animation bit), canvas 600x300 stored minus one.
      {"extended animated", riff(std::string("VP8X\x0a\0\0\0\x02\0\0\0\x57\x02\0\x2b\x01\0", 18)), 600, 300,
       true},
      {"extended still", riff(std::string("VP8X\x0a\0\0\0\0\0\0\0\xff\x01\0\xff\x01\0", 18)), 512, 512,
       false},
      // Lossy: frame tag, start code, 14-bit sizes 320x240.
      {"lossy", riff(std::string("VP8 \x20\0\0\0\0\0\0\x9d\x01\x2a\x40\x01\xf0\0", 18)), 320, 240, false},
      // Lossless: signature 0x2f, then width-1 (14 bits) and height-1 (14 bits): 100x50.
      {"lossless", riff(std::string("VP8L\x20\0\0\0\x2f\x63\x40\x0c\0", 13)), 100, 50, false},
      {"not webp", "RIFF\x40\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\0\0\0\0\0\0", 0, 0, false},
      {"cut", "RIFF\x40\0\0\0WEBPVP8X", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = ReadWebpInfo(c.bytes);
    if (c.width == 0) {
      EXPECT_FALSE(info.ok());
      continue;
    }
    ASSERT_TRUE(info.ok()) << info.error().text;
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
    EXPECT_EQ(info->animated, c.animated);
  }
}

}  // namespace
}  // namespace zelvora::helper
