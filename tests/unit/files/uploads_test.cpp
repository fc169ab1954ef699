// Upload folders (configuration key, setting, default) and the upload type policy, on a real database.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "support/image_fixtures.hpp"
#include "helper/timeutil.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/utils/uploads.hpp"
#include "support/configured_test.hpp"

namespace zelvora::utils {
namespace {

namespace fs = std::filesystem;

struct FolderCase {
  const char* name;
  std::string config;  // "$A", "$B" and "$MISSING" stand for folders of the test
  std::string setting;
  std::string expected;
};

class BaseUploadFolder : public zelvora::testing::ConfiguredTest,
                         public ::testing::WithParamInterface<FolderCase> {
 protected:
  std::string Expand(std::string text) const {
    for (const auto& [mark, folder] :
         {std::pair{"$A", "a"}, std::pair{"$B", "b"}, std::pair{"$MISSING", "missing"}}) {
      if (const auto at = text.find(mark); at != std::string::npos)
        text.replace(at, std::string(mark).size(), Folder(folder));
    }
    return text;
  }
  std::string Folder(const std::string& name) const { return (dir_ / name).string(); }
};

TEST_P(BaseUploadFolder, FollowsThePrecedence) {
  fs::create_directories(Folder("a"));
  fs::create_directories(Folder("b"));
  ASSERT_NO_FATAL_FAILURE(OpenDatabase({{"app.upload_folder", Expand(GetParam().config)}}));
  appsetting::Set("app.upload_folder", Expand(GetParam().setting));
  EXPECT_EQ(GetBaseUploadFolder(), Expand(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BaseUploadFolder,
    ::testing::Values(FolderCase{"SettingWhenNoConfig", "", "$A", "$A"},
                      FolderCase{"DefaultWhenSettingMissing", "", "$MISSING", "/opt/zelvora/uploads"},
                      FolderCase{"ConfigFirst", "$B", "$A", "$B"},
                      FolderCase{"ConfigLosesOneSlash", "$B/", "$A", "$B"},
                      FolderCase{"ConfigLosesOnlyOneSlash", "$B//", "$A", "$B/"},
                      FolderCase{"SettingWhenConfigMissing", "$MISSING", "$A", "$A"},
                      FolderCase{"DefaultWhenBothMissing", "$MISSING", "$MISSING", "/opt/zelvora/uploads"}),
    [](const auto& info) { return std::string(info.param.name); });

class UploadFolders : public zelvora::testing::ConfiguredTest {};

TEST_F(UploadFolders, SettingInsideAThrowAwayBuildCountsAsTheDefault) {
  const fs::path build_folder =
      fs::temp_directory_path() / ("zelvora-build-uploads-test-" + std::to_string(::getpid()));
  fs::create_directories(build_folder / "uploads");
  ASSERT_NO_FATAL_FAILURE(OpenDatabase());
  appsetting::Set("app.upload_folder", (build_folder / "uploads").string());
  EXPECT_EQ(GetBaseUploadFolder(), "/opt/zelvora/uploads");
  fs::remove_all(build_folder);
}

TEST_F(UploadFolders, TodaysFolderIsCreatedUnderTheBase) {
  const std::string base = (dir_ / "up").string();
  fs::create_directories(base);
  ASSERT_NO_FATAL_FAILURE(OpenDatabase({{"app.upload_folder", base}}));
  // Asia/Jakarta keeps UTC+7 all year, so today's date there can be written from the UTC clock.
  const std::string saved = helper::TimezoneString();
  helper::SetTimezoneString("Asia/Jakarta");
  const auto day = [] {
    std::time_t t = std::time(nullptr) + 7 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y/%m/%d", &tm);
    return std::string(text);
  };
  const std::string before = day();
  const std::string folder = GetUploadFolder();
  const std::string after = day();
  helper::SetTimezoneString(saved);
  EXPECT_TRUE(folder == base + "/" + before || folder == base + "/" + after) << folder;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(GetUploadFolder(), folder) << "a second call finds the folder in place";
}

TEST(UploadTypePolicy, AcceptsTheListedApplicationTypesOnly) {
  const char* accepted[] = {"application/pdf",
                            "application/x-zip",
                            "application/zip",
                            "application/x-zip-compressed",
                            "application/s-compressed",
                            "application/msexcel",
                            "application/x-msexcel",
                            "application/x-ms-excel",
                            "application/x-excel",
                            "application/x-dos_ms_excel",
                            "application/xls",
                            "application/x-xls",
                            "application/vnd.ms-excel",
                            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                            "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                            "application/vnd.openxmlformats-officedocument.presentationml.presentation",
                            "application/x-photoshop",
                            "APPLICATION/PDF",
                            "image/png",
                            "video/mp4",
                            "text/plain",
                            "audio/ogg",
                            "image/svg+xml"};
  for (const char* type : accepted) EXPECT_TRUE(IsAllowedUploadType(type)) << type;
  const char* refused[] = {"application/msword",
                           "application/vnd.ms-powerpoint",
                           "application/x-msdownload",
                           "application/x-executable",
                           "application/octet-stream",
                           "application/x-rar",
                           "application/gzip",
                           "application/pdf2",
                           "application"};
  for (const char* type : refused) EXPECT_FALSE(IsAllowedUploadType(type)) << type;
}

struct LegalCase {
  const char* name;
  std::string (*content)();
  std::string refusal;  // empty: accepted
};

std::string Png() {
  return helper::fixtures::EncodedImage(4, 4, ".png");
}
std::string Text() {
  return "just words\n";
}

class LegalFile : public ::testing::TestWithParam<LegalCase> {};

TEST_P(LegalFile, JudgesTheContentNotTheName) {
  zelvora::testing::TempDir dir;
  const std::string path = (dir / "upload.pdf").string();
  helper::fixtures::WriteBytes(path, GetParam().content());
  const auto status = IsLegalFile(path);
  if (GetParam().refusal.empty()) {
    EXPECT_TRUE(status.ok()) << status.error().text;
  } else {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text, GetParam().refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LegalFile,
                         ::testing::Values(LegalCase{"Png", Png, ""},
                                           LegalCase{"Mp4", helper::fixtures::Mp4Header, ""},
                                           LegalCase{"PlainText", Text, ""},
                                           LegalCase{"LegacyWord", helper::fixtures::LegacyWordDocument,
                                                     "application/msword not allowed"},
                                           LegalCase{"UnknownBinary", helper::fixtures::UnknownBinary,
                                                     "application/octet-stream not allowed"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LegalFileErrors, UnreadableFileIsAnError) {
  zelvora::testing::TempDir dir;
  EXPECT_FALSE(IsLegalFile((dir / "missing").string()).ok());
}

}  // namespace
}  // namespace zelvora::utils
