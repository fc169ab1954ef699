// Where the session store may live: the engine opens and deletes only the configured store, files in the
// bridge's own folder below the state folder, or the store older releases kept beside the program; a
// setting naming anything else (an older release's API stored it) is set back and never deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "helper/paths.hpp"
#include "modules/appconfig/state_folder.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/wamd/wamd.hpp"
#include "support/configured_test.hpp"

namespace zelvora::testing {
namespace {

class SessionFiles : public ConfiguredTest {
 protected:
  void SetUp() override {
    OpenDatabase({{"app.state_dir", dir_.File("state")}, {"app.session_file", dir_.File("extra.session")}});
    appsetting::ResetForTest();
  }
  void TearDown() override {
    appsetting::ResetForTest();
    ConfiguredTest::TearDown();
  }
};

TEST_F(SessionFiles, StoreLivesInTheSessionFolderBelowTheStateFolder) {
  EXPECT_EQ(appconfig::SessionFolder(), dir_.File("state") + "/session");
  EXPECT_EQ(appconfig::DefaultSessionFile(), dir_.File("state") + "/session/whatsappmd.session");
}

struct PathCase {
  const char* name;
  std::string path;  // "{dir}" stands for the test's folder, "{program}" for the program's
  bool allowed;
};

class SessionStorePath : public SessionFiles, public ::testing::WithParamInterface<PathCase> {};

TEST_P(SessionStorePath, IsAllowedOnlyWhereTheBridgeKeepsItsStore) {
  std::string path = GetParam().path;
  if (const auto at = path.find("{dir}"); at != std::string::npos) path.replace(at, 5, dir_.path().string());
  if (const auto at = path.find("{program}"); at != std::string::npos)
    path.replace(at, 9, helper::RuntimeFolder());
  EXPECT_EQ(wamd::IsSessionStorePath(path), GetParam().allowed) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SessionStorePath,
    ::testing::Values(PathCase{"DefaultStore", "{dir}/state/session/whatsappmd.session", true},
                      PathCase{"OtherFileInTheSessionFolder", "{dir}/state/session/other.db", true},
                      PathCase{"ConfiguredExtraFile", "{dir}/extra.session", true},
                      PathCase{"StoreOfOlderReleases", "{program}/whatsappmd.session", true},
                      PathCase{"TheSessionFolderItself", "{dir}/state/session", false},
                      PathCase{"ClimbingOut", "{dir}/state/session/../../zelvora.db", false},
                      PathCase{"StateFolderBesideTheSessionFolder", "{dir}/state/zelvora.db", false},
                      PathCase{"OtherFileBesideTheProgram", "{program}/config.yaml", false},
                      PathCase{"SystemFile", "/etc/passwd", false},
                      PathCase{"Relative", "state/session/whatsappmd.session", false},
                      PathCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionFiles, AStoredForeignPathIsSetBackAtStartAndNeverDeleted) {
  const auto victim = dir_.Write("victim.txt", "keep me");
  appsetting::Set("whatsapp.sessionmd_path", victim);
  EXPECT_EQ(wamd::GetSessionPath(), appconfig::DefaultSessionFile()) << "the bridge never opens it";
  (void)wamd::DeleteSessionFile();
  EXPECT_EQ(wamd::RemoveSessionStore(victim).error().code, "refused");
  EXPECT_TRUE(std::filesystem::exists(victim));

  wamd::NormalizeSessionPathSetting();
  EXPECT_EQ(appsetting::GetString("whatsapp.sessionmd_path"), appconfig::DefaultSessionFile());
  const auto store = dir_.Write("state/session/whatsappmd.session", "keys");
  const auto extra = dir_.Write("extra.session", "keys");
  EXPECT_TRUE(wamd::DeleteSessionFile().ok());
  EXPECT_FALSE(std::filesystem::exists(store));
  EXPECT_FALSE(std::filesystem::exists(extra));
  EXPECT_TRUE(std::filesystem::exists(victim));
}

TEST_F(SessionFiles, ALinkInTheSessionFolderIsRemovedNotWhatItPointsTo) {
  const auto victim = dir_.Write("victim.txt", "keep me");
  std::filesystem::create_directories(dir_.File("state/session"));
  const auto link = appconfig::DefaultSessionFile();
  std::filesystem::create_symlink(victim, link);
  EXPECT_TRUE(wamd::RemoveSessionStore(link).ok());
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(victim));
}

TEST_F(SessionFiles, TheSessionFolderIsCreatedPrivateBeforeTheBridgeOpensTheStore) {
  appsetting::Set("whatsapp.sessionmd_path", appconfig::DefaultSessionFile());
  const auto old_mask = ::umask(077);  // the program's own
  wamd::PrepareSessionFolder();
  ::umask(old_mask);
  const auto status = std::filesystem::status(appconfig::SessionFolder());
  ASSERT_TRUE(std::filesystem::is_directory(status));
  EXPECT_EQ(status.permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST_F(SessionFiles, AConfiguredPathWinsAndIsWrittenIntoTheSetting) {
  LoadConfig({{"database.connection", "sqlite"},
              {"database.file_path", dir_.File("zelvora.db")},
              {"app.wamd_session_path", "/srv/wa/session.db"}});
  appsetting::Set("whatsapp.sessionmd_path", "/etc/passwd");
  wamd::NormalizeSessionPathSetting();
  EXPECT_EQ(appsetting::GetString("whatsapp.sessionmd_path"), "/srv/wa/session.db");
  EXPECT_EQ(wamd::GetSessionPath(), "/srv/wa/session.db");
}

}  // namespace
}  // namespace zelvora::testing
