// Type detection: libmagic types and extensions from content, and WHATWG sniffing of first bytes.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/image_fixtures.hpp"
#include "helper/mimetype.hpp"
#include "helper/sniff.hpp"
#include "support/run_program.hpp"

namespace zelvora::helper {
namespace {

struct DetectCase {
  const char* name;
  std::string (*content)();
  std::string mime;
  std::string extension;
};

std::string Png() {
  return fixtures::EncodedImage(4, 4, ".png");
}
std::string Jpeg() {
  return fixtures::EncodedImage(4, 4, ".jpg");
}
std::string Gif() {
  return fixtures::EncodedImage(4, 4, ".gif");
}
std::string Text() {
  return "hello, this is a plain text file\n";
}
std::string Pdf() {
  return "%PDF-1.4\n%EOF\n";
}

class DetectType : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectType, FromFileAndBytesAlike) {
  zelvora::testing::TempDir dir;
  // A misleading name: detection reads the content only.
  const std::string path = (dir / "upload.bin").string();
  fixtures::WriteBytes(path, GetParam().content());
  for (const auto& detected : {DetectFileType(path), DetectBytesType(GetParam().content())}) {
    ASSERT_TRUE(detected.ok()) << detected.error().text;
    EXPECT_EQ(detected->mime, GetParam().mime);
    EXPECT_EQ(detected->extension, GetParam().extension);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DetectType,
    ::testing::Values(DetectCase{"Png", Png, "image/png", ".png"},
                      DetectCase{"Jpeg", Jpeg, "image/jpeg", ".jpg"},
                      DetectCase{"Gif", Gif, "image/gif", ".gif"},
                      DetectCase{"Mp4", fixtures::Mp4Header, "video/mp4", ".mp4"},
                      DetectCase{"Text", Text, "text/plain", ".txt"},
                      DetectCase{"Pdf", Pdf, "application/pdf", ".pdf"},
                      DetectCase{"LegacyWord", fixtures::LegacyWordDocument, "application/msword", ".doc"},
                      DetectCase{"Unknown", fixtures::UnknownBinary, "application/octet-stream", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DetectFileType, UnreadablePathsAreErrors) {
  zelvora::testing::TempDir dir;
  EXPECT_FALSE(DetectFileType((dir / "missing").string()).ok());
  EXPECT_FALSE(DetectFileType(dir.path().string()).ok()) << "a folder is not a file";
}

TEST(DetectFileType, EachThreadUsesItsOwnHandle) {
  const std::string png = Png();
  std::vector<std::thread> threads;
  std::vector<std::string> seen(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const auto detected = DetectBytesType(png);
        seen[t] = detected.ok() ? detected->mime : detected.error().text;
        if (seen[t] != "image/png") return;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& mime : seen) EXPECT_EQ(mime, "image/png");
}

struct SniffCase {
  const char* name;
  std::string bytes;
  std::string type;
};

class Sniff : public ::testing::TestWithParam<SniffCase> {};

TEST_P(Sniff, FollowsTheWhatwgTable) {
  EXPECT_EQ(SniffContentType(GetParam().bytes), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Sniff,
    ::testing::Values(SniffCase{"Empty", "", "text/plain; charset=utf-8"},
                      SniffCase{"Html", "  <!DOCTYPE html><html>", "text/html; charset=utf-8"},
                      SniffCase{"HtmlLowerCaseTag", "<p>hi</p>", "text/html; charset=utf-8"},
                      SniffCase{"TagNeedsTerminator", "<pre>", "text/plain; charset=utf-8"},
                      SniffCase{"Xml", "\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
                      SniffCase{"Pdf", "%PDF-1.7 ...", "application/pdf"},
                      SniffCase{"Utf8Bom", "\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
                      SniffCase{"Utf16Be", std::string("\xFE\xFF\x00h", 4), "text/plain; charset=utf-16be"},
                      SniffCase{"Png", "\x89PNG\x0D\x0A\x1A\x0A rest", "image/png"},
                      SniffCase{"Jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
                      SniffCase{"Gif", "GIF89a...", "image/gif"}, SniffCase{"Bmp", "BM....", "image/bmp"},
                      SniffCase{"Webp", std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
                      SniffCase{"Wave", std::string("RIFF\x10\x00\x00\x00WAVEfmt ", 16), "audio/wave"},
                      SniffCase{"Mp3", "ID3\x03", "audio/mpeg"},
                      SniffCase{"Ogg", std::string("OggS\x00\x02", 6), "application/ogg"},
                      SniffCase{"Mp4",
                                std::string("\x00\x00\x00\x18"
                                            "ftypmp42\x00\x00\x00\x00mp42isom",
                                            24),
                                "video/mp4"},
                      SniffCase{"IsomOnlyIsNotMp4",
                                std::string("\x00\x00\x00\x10"
                                            "ftypisom\x00\x00\x00\x00",
                                            16),
                                "application/octet-stream"},
                      SniffCase{"Webm", "\x1A\x45\xDF\xA3", "video/webm"},
                      SniffCase{"Zip", "PK\x03\x04", "application/zip"},
                      SniffCase{"Gzip", "\x1F\x8B\x08", "application/x-gzip"},
                      SniffCase{"Woff2", "wOF2", "font/woff2"},
                      SniffCase{"Binary", std::string("\x00\x01\x02", 3), "application/octet-stream"},
                      SniffCase{"BinaryPast512BytesIgnored", std::string(512, 'a') + std::string("\x00", 1),
                                "text/plain; charset=utf-8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SniffFileContentType, ReadsTheFileHead) {
  zelvora::testing::TempDir dir;
  const std::string path = (dir / "a").string();
  fixtures::WriteBytes(path, Png());
  EXPECT_EQ(SniffFileContentType(path), "image/png");
  EXPECT_EQ(SniffFileContentType((dir / "missing").string()), "application/octet-stream");
}

}  // namespace
}  // namespace zelvora::helper
