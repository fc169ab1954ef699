// Rules of the self-update module that need no update service: version order, the program file an
// upgrade replaces, the database update of an older installation and the instance key file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "helper/paths.hpp"
#include "helper/rsa.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/appsetting/defaults.hpp"
#include "modules/orm/orm.hpp"
#include "modules/updateapp/updateapp.hpp"
#include "support/configured_test.hpp"
#include "support/db_fixture.hpp"

namespace zelvora::testing {
namespace {

using ::testing::HasSubstr;

// The two versions of one comparison and the exact result: -1 when a is older, 0 when both are
// equal, 1 when a is newer, and nullopt when the pair cannot be compared.
struct VersionCase {
  std::string a;
  std::string b;
  std::optional<int> order;
};

class VersionOrder : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionOrder, ComparesEachPartAsANumber) {
  // Both sides are optionals, so a refused version has to come back as nullopt; a plain 0 would
  // read as "same version" and fails the case.
  EXPECT_EQ(updateapp::CompareVersions(GetParam().a, GetParam().b), GetParam().order)
      << GetParam().a << " vs " << GetParam().b;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, VersionOrder,
    ::testing::Values(VersionCase{"2.7.2", "2.7.2", 0}, VersionCase{"2.7.2", "2.7.10", -1},
                      VersionCase{"2.10", "2.9", 1}, VersionCase{"2.7.2", "2.8", -1},
                      VersionCase{"2.7", "2.7.0", 0}, VersionCase{"2.7.2", "2.7.2.1", -1},
                      VersionCase{"3", "2.99.99", 1}, VersionCase{"2.7.2", "", std::nullopt},
                      VersionCase{"2.7.2", "v2.8", std::nullopt}, VersionCase{"2.7.2", "2..8", std::nullopt},
                      VersionCase{"2.7.2", "2.8.", std::nullopt}, VersionCase{"2.7.2", "2.-8", std::nullopt},
                      VersionCase{"2.7.2", "2.+8", std::nullopt}, VersionCase{"2.7.2", "2.8 ", std::nullopt},
                      VersionCase{"2.7.2", "1.2.3.4.5.6.7.8.9", std::nullopt},
                      VersionCase{"2.7.2", "99999999999", std::nullopt}));

// ---- which program file an upgrade replaces ----

struct RuntimeCase {
  // Becomes the suffix of the test name, so it must be unique in the table and made of letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  std::string configured;              // "" or a name under the test folder ("@x" = that file)
  std::optional<std::string> running;  // a name under the test folder ("@tmp/x" lies in the temp folder)
  std::string expected;                // a name under the test folder, "default" or "error"
};

class RuntimePathRules : public ::testing::TestWithParam<RuntimeCase> {
 protected:
  // Paths are built at run time because the test folder does not exist yet when the case table is
  // made: "@tmp/copy/zelvora" becomes that file under dir_, while "" and "/bin" pass through
  // unchanged.
  std::string Resolve(const std::string& name) const {
    return name.starts_with("@") ? dir_.File(name.substr(1)) : name;
  }
  TempDir dir_;
};

TEST_P(RuntimePathRules, PickTheInstalledProgram) {
  // One program in an ordinary folder, one copy inside the temp folder, and one in a folder whose
  // name merely begins with the same letters. installed/gone and installed/deleted are left out on
  // purpose, so those cases meet a missing file.
  dir_.Write("installed/zelvora", "x");
  dir_.Write("tmp/copy/zelvora", "x");
  dir_.Write("tmpfoo/zelvora", "x");
  updateapp::UpgradeEnvironment env;
  env.default_program = "/opt/zelvora/zelvora-x86_64";
  env.temp_folder = dir_.File("tmp") + "/";
  // Without a value the field keeps the state UpgradeEnvironment starts with, which is the
  // "running program unknown" case.
  if (GetParam().running) env.running_program = Resolve(*GetParam().running);
  const auto path = updateapp::ResolveRuntimePath(Resolve(GetParam().configured), env);
  if (GetParam().expected == "error") {
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().text, "runtime path not found");
  } else {
    ASSERT_TRUE(path.ok()) << path.error().text;
    // The test creates no file for default_program, so the default cases expect that path back
    // without it having been put on disk.
    EXPECT_EQ(*path, GetParam().expected == "default" ? env.default_program : Resolve(GetParam().expected));
  }
}

// The cases fix an order of preference: a configured regular file wins, an unusable configured
// path falls back to the running program, and a running program that is unknown or lies in the
// temp folder gives way to the default. A running program that has vanished is an error, not a
// reason to take the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimePathRules,
    ::testing::Values(
        RuntimeCase{"ConfiguredExistingFile", "@installed/zelvora", "@tmp/copy/zelvora",
                    "@installed/zelvora"},
        RuntimeCase{"ConfiguredMissingFile", "@installed/gone", "@installed/zelvora", "@installed/zelvora"},
        RuntimeCase{"ConfiguredFolder", "@installed", "@installed/zelvora", "@installed/zelvora"},
        RuntimeCase{"ConfiguredTooShort", "/bin", "@installed/zelvora", "@installed/zelvora"},
        RuntimeCase{"RunningProgram", "", "@installed/zelvora", "@installed/zelvora"},
        RuntimeCase{"RunningCopyInTheTempFolder", "", "@tmp/copy/zelvora", "default"},
        RuntimeCase{"RunningProgramUnknown", "", std::nullopt, "default"},
        RuntimeCase{"RunningProgramGone", "", "@installed/deleted", "error"},
        // a sibling whose name only starts like the temp folder is not inside it
        RuntimeCase{"SiblingOfTheTempFolderIsNotInside", "", "@tmpfoo/zelvora", "@tmpfoo/zelvora"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- where the download goes ----

struct DownloadPathCase {
  const char* name;
  bool is_master;
  std::string configured;
  std::string master;    // "" = no master file
  std::string expected;  // "default" = the program's folder + "/zelvora.tmp"
};

// ConfiguredTest already brings in the GoogleTest base class, so the parameter comes from
// WithParamInterface; TestWithParam would add that base a second time.
class TemporaryDownloadRules : public ConfiguredTest, public ::testing::WithParamInterface<DownloadPathCase> {
 protected:
  void TearDown() override {
    // Loading a file that does not exist replaces the master settings of this case, so they do not
    // reach the tests that run afterwards.
    appconfig::LoadMasterForTest(dir_.File("absent.yaml"));
    ConfiguredTest::TearDown();
  }
};

TEST_P(TemporaryDownloadRules, PickTheDownloadTarget) {
  const auto& c = GetParam();
  std::map<std::string, std::string> keys{{"app.is_master", c.is_master ? "true" : "false"}};
  // The key is left out rather than set to "", so the Default case covers an absent setting.
  if (!c.configured.empty()) keys["upgrade.temporary_runtime_path"] = c.configured;
  LoadConfig(keys);
  appconfig::LoadMasterForTest(
      c.master.empty() ? dir_.File("absent.yaml")
                       : dir_.Write("master.yaml", "upgrade:\n  temporary_runtime_path: " + c.master + "\n"));
  EXPECT_EQ(updateapp::TemporaryDownloadPath(),
            c.expected == "default" ? helper::RuntimeFolder() + "/zelvora.tmp" : c.expected);
}

// The last two cases hold the same pair of paths and differ only in app.is_master: with false the
// configured /srv/z.tmp is expected although the master file names another path, with true the
// master file's /m/z.tmp.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemporaryDownloadRules,
    ::testing::Values(DownloadPathCase{"Default", false, "", "", "default"},
                      DownloadPathCase{"Configured", false, "/srv/z.tmp", "/m/z.tmp", "/srv/z.tmp"},
                      DownloadPathCase{"MasterFileWins", true, "/srv/z.tmp", "/m/z.tmp", "/m/z.tmp"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the database update ----

std::map<std::string, std::string> StoredSettings() {
  // Keyed by setting_key, so sizes taken from this map count distinct keys, and iteration follows
  // key order whatever order the database returns.
  std::map<std::string, std::string> out;
  const auto rows = orm::FindWhere(model::kSetting, {}).value();
  for (const auto& row : rows) {
    // The change stamp moves with every write on MySQL; it is bookkeeping, not a setting.
    if (row.TextOf("setting_key") == "app2.settings_stamp") continue;
    out[row.TextOf("setting_key")] = row.TextOf("setting_value");
  }
  return out;
}

class DatabaseUpdate : public DatabaseFixture {
 protected:
  void SetUp() override {
    DatabaseFixture::SetUp();
    // A skip in the base SetUp only returns from that function; without this check the code below
    // would go on to open a database for a skipped backend.
    if (IsSkipped()) return;
    appsetting::ResetForTest();
    LoadConfig();
    OpenAndMigrate();
  }
  void TearDown() override {
    appsetting::ResetForTest();
    DatabaseFixture::TearDown();
  }
};

// The keys the database update writes on purpose; every other existing value must survive it.
const std::vector<std::string> kRewrittenKeys = {
    "server.template_dashboard", "server.template_auth", "whatsapp.version_major", "whatsapp.version_minor",
    "whatsapp.version_patch",    "app.version",          "app.build_version"};

TEST_P(DatabaseUpdate, ADatabaseMissingHalfItsSettingsGainsThemBackKeepingTheRest) {
  ::testing::internal::CaptureStdout();
  appsetting::InstallSettings();
  (void)::testing::internal::GetCapturedStdout();
  const auto full = StoredSettings();
  // Guards the test against passing on a nearly empty table, where removing half the rows would
  // prove little.
  ASSERT_GT(full.size(), 100u);

  // An older installation: every other key missing (the instance id among them), the rest customised.
  std::size_t index = 0;
  std::map<std::string, std::string> kept;
  for (const auto& [key, value] : full) {
    // The instance id keys short-circuit before index++, so they do not disturb the alternation:
    // of the other keys, in key order, the first is dropped, the second kept, the third dropped.
    // The choice is therefore the same on each run with the same keys.
    const bool drop = key == "app2.instance_id" || key == "app.instance_id" || (index++ % 2 == 0);
    if (drop) {
      ASSERT_TRUE(orm::Exec("DELETE FROM " + orm::QuoteName(orm::TableName(model::kSetting)) +
                                " WHERE setting_key = ?",
                            {orm::Text(key)})
                      .ok());
    } else {
      // The value contains its own key, so both a reset to the default and a mix-up between two
      // rows would show in the comparison below.
      const std::string custom = "custom " + key;
      ASSERT_TRUE(orm::Exec("UPDATE " + orm::QuoteName(orm::TableName(model::kSetting)) +
                                " SET setting_value = ? WHERE setting_key = ?",
                            {orm::Text(custom), orm::Text(key)})
                      .ok());
      kept[key] = custom;
    }
  }
  // Confirms that the deletes took effect. With 120 settings including both id keys, 59 of the
  // other 118 stay, under the limit of 62.
  ASSERT_LT(StoredSettings().size(), full.size() / 2 + 2);

  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // True means the update callback was run; the missing instance id is what makes this table look
  // like an older installation.
  EXPECT_TRUE(appsetting::CheckInstallSetting(updateapp::DoUpdate));
  (void)::testing::internal::GetCapturedStdout();
  const std::string log = ::testing::internal::GetCapturedStderr();

  const auto after = StoredSettings();
  // Equal size together with each old key being present rules out both lost settings and
  // unexpected new ones.
  EXPECT_EQ(after.size(), full.size());
  for (const auto& [key, value] : full) EXPECT_EQ(after.count(key), 1u) << key;
  for (const auto& [key, value] : kept) {
    // These keys may have been customised above, yet the update overwrites them; several of their
    // new values are checked separately below.
    if (std::find(kRewrittenKeys.begin(), kRewrittenKeys.end(), key) != kRewrittenKeys.end()) continue;
    EXPECT_EQ(after.at(key), value) << key;
  }
  EXPECT_FALSE(after.at("app2.instance_id").empty());
  EXPECT_EQ(after.at("server.template_dashboard"), appsetting::BuiltinDashboardTemplate());
  EXPECT_EQ(after.at("server.template_auth"), appsetting::BuiltinAuthTemplate());
  // These literals name the version this build writes, so they have to change together with it.
  EXPECT_EQ(after.at("app.version"), "2.7.2");
  EXPECT_EQ(after.at("app.build_version"), "20702");
  EXPECT_EQ(after.at("whatsapp.version_minor"), "2230");
  EXPECT_THAT(log, HasSubstr("Update database"));
  EXPECT_THAT(log, HasSubstr("Save new setting: app2.instance_id"));

  // The instance row is back, so the next start does not update again.
  EXPECT_FALSE(appsetting::CheckInstallSetting(updateapp::DoUpdate));
}

TEST_P(DatabaseUpdate, ACompleteTableGainsNothingButTheDashboardTemplateIsRewritten) {
  ::testing::internal::CaptureStdout();
  appsetting::InstallSettings();
  (void)::testing::internal::GetCapturedStdout();
  // A recognisable old value, so the last check can tell a rewritten template from one that was
  // simply left alone.
  ASSERT_TRUE(orm::Exec("UPDATE " + orm::QuoteName(orm::TableName(model::kSetting)) +
                            " SET setting_value = ? WHERE setting_key = ?",
                        {orm::Text("old page"), orm::Text("server.template_dashboard")})
                  .ok());
  const auto before = StoredSettings();
  ::testing::internal::CaptureStderr();
  // Called directly, because with a complete table CheckInstallSetting would not start the update.
  updateapp::UpdateDatabase();
  const std::string log = ::testing::internal::GetCapturedStderr();
  const auto after = StoredSettings();
  EXPECT_EQ(after.size(), before.size());
  EXPECT_THAT(log, ::testing::Not(HasSubstr("Save new setting")));
  EXPECT_EQ(after.at("server.template_dashboard"), appsetting::BuiltinDashboardTemplate());
}

INSTANTIATE_TEST_SUITE_P(Backends, DatabaseUpdate, ::testing::Values(Backend::kSqlite, Backend::kMysql),
                         BackendName);

// ---- the instance key file ----

class UpgradeKey : public ConfiguredTest {
 protected:
  void SetUp() override {
    OpenDatabase({{"app.upload_folder", dir_.File("uploads")}});
    // GenerateUpgradeKey is expected to put update.key in this folder, so it has to exist before a
    // test calls it.
    std::filesystem::create_directories(dir_ / "uploads");
  }
  void TearDown() override {
    appsetting::ResetForTest();
    ConfiguredTest::TearDown();
  }
  // ASSERT_TRUE leaves only this helper when it fails; the calling test is marked as failed but
  // continues.
  static void InsertSetting(const std::string& key, const std::string& value) {
    ASSERT_TRUE(orm::Insert(model::kSetting, {{"setting_key", key}, {"setting_value", value}}).ok());
  }
};

// The test plays the service: it creates the key pair, stores only the public half as a setting,
// and opens the sealed file with the private half.
TEST_F(UpgradeKey, IsTheInstanceIdSealedForTheServiceAndNeverRewritten) {
  const auto service = helper::GenRsaKey();
  InsertSetting("app.instance_id", "zv-instance-1");
  InsertSetting("app.repo_public_key", service.public_pem);
  updateapp::GenerateUpgradeKey();
  const std::string key_file = dir_.File("uploads/update.key");
  const std::string sealed = testsupport::ReadFileText(key_file);
  EXPECT_EQ(helper::RsaDecrypt(sealed, service.private_pem).value(), "zv-instance-1");

  // With a different id stored, a rewritten file could not hold the same content, so equal bytes
  // prove that the existing file was kept.
  appsetting::Set("app.instance_id", "zv-instance-2");
  updateapp::GenerateUpgradeKey();
  EXPECT_EQ(testsupport::ReadFileText(key_file), sealed);
}

TEST_F(UpgradeKey, WithoutAUsableServiceKeyNoFileIsWritten) {
  InsertSetting("app.instance_id", "zv-instance-1");
  InsertSetting("app.repo_public_key", "not a key");
  updateapp::GenerateUpgradeKey();
  // Checks for the file itself, so an empty file or one with the id in plain text would fail as
  // well.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "uploads/update.key"));
}

}  // namespace
}  // namespace zelvora::testing
