// tests/unit/storage/settings_test.cpp: the settings store, its defaults and the one-shot start steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "helper/password.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/appsetting/defaults.hpp"
#include "modules/orm/orm.hpp"
#include "support/db_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::optional<std::string> StoredValue(const std::string& key) {
  auto row = orm::FindFirst(model::kSetting, {{"setting_key", key}}).value();
  if (!row) return std::nullopt;
  return row->TextOf("setting_value");
}

std::int64_t RowsWithKey(const std::string& key) {
  return orm::Count(model::kSetting, {{"setting_key", key}}).value();
}

void InsertSetting(const std::string& key, const std::string& value) {
  ASSERT_TRUE(orm::Insert(model::kSetting, {{"setting_key", key}, {"setting_value", value}}).ok());
}

// A settings table that already holds rows, so no default installation (bcrypt, RSA) runs.
class SettingsStore : public DatabaseFixture {
 protected:
  void SetUp() override {
    DatabaseFixture::SetUp();
    if (IsSkipped()) return;
    appsetting::ResetForTest();
    LoadConfig();
    OpenAndMigrate();
    InsertSetting("app.name", "Zelvora");
    InsertSetting("app2.instance_id", "zv23-x");
  }
  void TearDown() override {
    appsetting::ResetForTest();
    DatabaseFixture::TearDown();
  }
};

TEST_P(SettingsStore, FirstWriteThenSecondWriteBeforeReloadLeaveOneRow) {
  EXPECT_TRUE(appsetting::Set("test.fresh", "a"));
  EXPECT_TRUE(appsetting::Set("test.fresh", "b"));
  EXPECT_EQ(RowsWithKey("test.fresh"), 1);
  EXPECT_EQ(StoredValue("test.fresh"), "b");
  EXPECT_EQ(appsetting::GetString("test.fresh"), "b");
}

TEST_P(SettingsStore, SetStoresTheTextFormOfNumbersAndBooleans) {
  appsetting::Set("app.name", 5);
  appsetting::Set("test.flag", true);
  appsetting::Set("test.big", std::int64_t{-9000000000});
  EXPECT_EQ(StoredValue("app.name"), "5");
  EXPECT_EQ(StoredValue("test.flag"), "true");
  EXPECT_EQ(StoredValue("test.big"), "-9000000000");
  EXPECT_EQ(appsetting::GetInt("app.name"), 5);
  EXPECT_TRUE(appsetting::GetBool("test.flag"));
}

TEST_P(SettingsStore, ReloadMergesOtherWritersButNeverForgetsDeletedRows) {
  EXPECT_EQ(appsetting::GetString("app.name"), "Zelvora");
  // Another process writes the table: a changed value, a new key, a deleted row.
  const auto id =
      orm::FindFirst(model::kSetting, {{"setting_key", orm::Text("app.name")}}).value()->IntOf("id");
  ASSERT_TRUE(orm::UpdateById(model::kSetting, id, {{"setting_value", orm::Text("Other")}}).ok());
  InsertSetting("test.new", "n");
  EXPECT_EQ(appsetting::GetString("app.name"), "Zelvora");  // not before the reload
  appsetting::Reload();
  EXPECT_EQ(appsetting::GetString("app.name"), "Other");
  EXPECT_EQ(appsetting::GetString("test.new"), "n");

  ASSERT_TRUE(orm::DeleteById(model::kSetting, id).ok());
  appsetting::Reload();
  EXPECT_EQ(appsetting::GetString("app.name"), "Other");
  // A write to the deleted row's key does not bring the row back, but the copy takes the value.
  appsetting::Set("app.name", "Third");
  EXPECT_EQ(RowsWithKey("app.name"), 0);
  EXPECT_EQ(appsetting::GetString("app.name"), "Third");
}

// The engine and request handlers write, reload and read at once; every write must land exactly once.
// The other half in split mode writes the table and renews the stamp, as this store and the command line
// do: the next check reloads.
TEST_P(SettingsStore, ReloadIfChangedFollowsTheChangeStamp) {
  if (GetParam() != Backend::kMysql) GTEST_SKIP() << "a SQLite file has one process: nobody else writes it";
  EXPECT_EQ(appsetting::GetString("app.name"), "Zelvora");
  appsetting::ReloadIfChanged();
  const auto row = orm::FindFirst(model::kSetting, {{"setting_key", std::string("app.name")}}).value();
  ASSERT_TRUE(row.has_value());
  ASSERT_TRUE(orm::UpdateById(model::kSetting, static_cast<std::uint64_t>(row->IntOf("id")),
                              {{"setting_value", std::string("Elsewhere")}})
                  .ok());
  appsetting::RenewStamp();
  appsetting::ReloadIfChanged();
  EXPECT_EQ(appsetting::GetString("app.name"), "Elsewhere");
}

// An operator's own SQL renews no stamp: the check still sees the write (within its checksum period), so a
// command setting written by hand reaches the engine.
TEST_P(SettingsStore, ReloadIfChangedSeesAWriteMadeOutsideTheProgram) {
  if (GetParam() != Backend::kMysql) GTEST_SKIP() << "a SQLite file has one process: nobody else writes it";
  appsetting::Set("command.close_app", "0");
  appsetting::ReloadIfChanged();
  const auto table = orm::QuoteName(orm::TableName(model::kSetting));
  ASSERT_TRUE(
      orm::Exec("UPDATE " + table + " SET setting_value = '1' WHERE setting_key = 'command.close_app'").ok());
  EXPECT_TRUE(testing_support::WaitFor(
      [] {
        appsetting::ReloadIfChanged();
        return appsetting::GetString("command.close_app") == "1";
      },
      std::chrono::seconds(10)))
      << "the hand-written command was never seen";
}

// Many engines on one shared server: with database.settings_check_s the copy is trusted for that long
// after a check, so an idle engine's polls do not each read the table; Reload still reads it at once.
TEST_P(SettingsStore, ReloadIfChangedTrustsTheCopyForTheConfiguredPeriod) {
  if (GetParam() != Backend::kMysql) GTEST_SKIP() << "a SQLite file has one process: nobody else writes it";
  appconfig::Set("database.settings_check_s", std::int64_t{3600});
  struct Restore {
    ~Restore() { appconfig::Set("database.settings_check_s", std::int64_t{0}); }
  } restore;
  appsetting::ReloadIfChanged();
  const auto table = orm::QuoteName(orm::TableName(model::kSetting));
  ASSERT_TRUE(
      orm::Exec("UPDATE " + table + " SET setting_value = 'Elsewhere' WHERE setting_key = 'app.name'").ok());
  appsetting::RenewStamp();
  appsetting::ReloadIfChanged();
  EXPECT_EQ(appsetting::GetString("app.name"), "Zelvora");
  appsetting::Reload();
  EXPECT_EQ(appsetting::GetString("app.name"), "Elsewhere");
}

TEST_P(SettingsStore, ConcurrentWritersReloadersAndReadersAgreeAtTheEnd) {
  constexpr int kThreads = 4;
  constexpr int kWritesEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kWritesEach; ++i) {
        appsetting::Set("test.thread" + std::to_string(t), i);
        appsetting::Reload();
        (void)appsetting::GetInt("test.thread" + std::to_string((t + 1) % kThreads));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    const std::string key = "test.thread" + std::to_string(t);
    EXPECT_EQ(RowsWithKey(key), 1) << key;
    EXPECT_EQ(StoredValue(key), std::to_string(kWritesEach - 1)) << key;
    EXPECT_EQ(appsetting::GetInt(key), kWritesEach - 1) << key;
  }
}

TEST_P(SettingsStore, CheckInstallSettingRunsTheUpdateOnlyWithoutTheInstanceRow) {
  int updates = 0;
  EXPECT_FALSE(appsetting::CheckInstallSetting([&] { ++updates; }));
  EXPECT_EQ(updates, 0);
  ASSERT_TRUE(
      orm::Exec("DELETE FROM " + orm::QuoteName(orm::TableName(model::kSetting)) + " WHERE setting_key = ?",
                {orm::Text("app2.instance_id")})
          .ok());
  EXPECT_TRUE(appsetting::CheckInstallSetting([&] { ++updates; }));
  EXPECT_EQ(updates, 1);
}

TEST_P(SettingsStore, DeleteMessageFlagDeletesOnlyAnExistingRow) {
  const auto id = orm::Insert(model::kMessageDelivery, {{"jid", orm::Text("a")}}).value();
  ::testing::internal::CaptureStdout();
  orm::DeleteMessageFlag(static_cast<std::int64_t>(id) + 1000);
  orm::DeleteMessageFlag(static_cast<std::int64_t>(id));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Message not found\nMessage deleted\n");
  EXPECT_EQ(orm::Count(model::kMessageDelivery).value(), 0);
}

TEST_P(SettingsStore, InstallMissingSettingsAddsOnlyAbsentKeys) {
  EXPECT_EQ(appsetting::GetString("app.name"), "Zelvora");  // the copy is loaded, as after a start
  ::testing::internal::CaptureStdout();
  const auto added = appsetting::InstallMissingSettings();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(added, 181u);
  EXPECT_EQ(StoredValue("app.name"), "Zelvora");
  EXPECT_EQ(StoredValue("app2.instance_id"), "zv23-x");
  EXPECT_EQ(orm::Count(model::kSetting).value(), 183);
  EXPECT_THAT(out, HasSubstr("--set-option-key app.password"));
  EXPECT_EQ(appsetting::InstallMissingSettings(), 0u);
  // Installed by this process, readable at once: on SQLite nothing reloads the copy afterwards.
  EXPECT_EQ(appsetting::GetString("sendermd.qr_code"), "");
}

// ---- the one-setting command line ----

struct FlagCase {
  const char* name;
  const char* key;
  const char* value;
  std::optional<int> status;          // the exit status (a given key always ends the process)
  std::optional<std::string> stored;  // expected row value afterwards (nullopt: no row)
};

TEST_P(SettingsStore, SettingFlagWritesOnlyAcceptedKeysThatHaveARowAndAlwaysEnds) {
  InsertSetting("whatsapp.validate_jid", "1");
  InsertSetting("server.port", "3000");
  InsertSetting("webhook.durable", "0");
  const std::vector<FlagCase> cases = {
      {"NotSettable", "app.name", "X", appsetting::kSettingFlagUsage, "Zelvora"},
      {"EmptyValue", "server.port", "", appsetting::kSettingFlagUsage, "3000"},
      {"NoRow", "app.login", "root", appsetting::kSettingFlagFailed, std::nullopt},
      {"Port", "server.port", "9000", 0, "9000"},
      {"ValidateJidTrueIsZero", "whatsapp.validate_jid", "true", 0, "0"},
      {"ValidateJidOne", "whatsapp.validate_jid", "1", 0, "1"},
      {"DurableOn", "webhook.durable", "1", 0, "1"},
      {"DurableYesIsZero", "webhook.durable", "yes", 0, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appsetting::ApplySettingFlag(c.key, c.value), c.status) << c.name;
    EXPECT_EQ(StoredValue(c.key), c.stored) << c.name;
  }
}

TEST_P(SettingsStore, SettingFlagWithoutAKeyLetsTheStartGoOn) {
  EXPECT_EQ(appsetting::ApplySettingFlag("", ""), std::nullopt);
}

// A database that fails is an error of the command, never mistaken for a key without a row.
TEST_P(SettingsStore, SettingFlagOnAFailingDatabaseIsAnError) {
  ASSERT_TRUE(orm::Exec("DROP TABLE " + orm::QuoteName(orm::TableName(model::kSetting))).ok());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(appsetting::ApplySettingFlag("server.port", "9000"), appsetting::kSettingFlagFailed);
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("Error reading the setting"));
}

TEST_P(SettingsStore, DeleteMessageFlagOnAFailingDatabaseIsAnError) {
  ASSERT_TRUE(orm::Exec("DROP TABLE " + orm::QuoteName(orm::TableName(model::kMessageDelivery))).ok());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(orm::DeleteMessageFlag(7), 1);
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("Error reading the message"));
}

TEST_P(SettingsStore, PasswordFlagStoresABcryptHashOfCost14) {
  InsertSetting("app.password", "old");
  EXPECT_EQ(appsetting::ApplySettingFlag("app.password", "s3cret pass"), 0);
  const std::string stored = StoredValue("app.password").value();
  EXPECT_THAT(stored, MatchesRegex(R"(\$2[aby]\$14\$.{53})"));
  EXPECT_TRUE(helper::CheckPasswordHash("s3cret pass", stored));
  EXPECT_FALSE(helper::CheckPasswordHash("old", stored));
}

INSTANTIATE_TEST_SUITE_P(Backends, SettingsStore, ::testing::Values(Backend::kSqlite, Backend::kMysql),
                         BackendName);

// ---- typed reads (in memory: one backend is enough) ----

struct ReadCase {
  const char* stored;  // nullptr: no row
  const char* text;
  std::int64_t number;
  std::int32_t number32;
  bool flag;
};

class TypedReads : public SettingsStore {};

TEST_P(TypedReads, ParseTheStoredTextExactly) {
  const std::vector<ReadCase> cases = {
      {nullptr, "<nil>", 0, 0, false},
      {"1", "1", 1, 1, true},
      {"true", "true", 0, 0, true},
      {"TRUE", "TRUE", 0, 0, false},
      {"True", "True", 0, 0, false},
      {"yes", "yes", 0, 0, false},
      {" 1", " 1", 0, 0, false},
      {"5 ", "5 ", 0, 0, false},
      {"", "", 0, 0, false},
      {"-7", "-7", -7, -7, false},
      {"+8", "+8", 8, 8, false},
      {"4294967301", "4294967301", 4294967301, 5, false},
      {"99999999999999999999", "99999999999999999999", 0, 0, false},
      {"0x10", "0x10", 0, 0, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string key = "read.case" + std::to_string(n++);
    if (c.stored != nullptr) appsetting::Set(key, c.stored);
    EXPECT_EQ(appsetting::GetString(key), c.text) << key;
    EXPECT_EQ(appsetting::GetInt(key), c.number) << key;
    EXPECT_EQ(appsetting::GetInt64(key), c.number) << key;
    EXPECT_EQ(appsetting::GetInt32(key), c.number32) << key;
    EXPECT_EQ(appsetting::GetBool(key), c.flag) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, TypedReads, ::testing::Values(Backend::kSqlite), BackendName);

// ---- installation of the defaults ----

struct InstalledSettings {
  std::map<std::string, std::string> values;
  std::string printed;
};

class FreshInstall : public DatabaseFixture {
 protected:
  void TearDown() override {
    appsetting::ResetForTest();
    DatabaseFixture::TearDown();
  }
  // Starts the settings store on an empty table and returns every row and what was printed.
  InstalledSettings Install(const std::map<std::string, std::string>& config) {
    appsetting::ResetForTest();
    orm::Close();
    LoadConfig(config);
    OpenAndMigrate();
    ::testing::internal::CaptureStdout();
    appsetting::PrepareSettings();
    InstalledSettings out;
    out.printed = ::testing::internal::GetCapturedStdout();
    const auto rows = orm::FindWhere(model::kSetting, {}).value();
    for (const auto& row : rows) {
      out.values[row.TextOf("setting_key")] = row.TextOf("setting_value");
    }
    return out;
  }
};

TEST_P(FreshInstall, EmptyTableGetsAll183DefaultsWithConfiguredPortAndOnePrintedPassword) {
  const auto installed = Install({{"server.port", "8080"}});
  const auto& v = installed.values;
  EXPECT_EQ(v.size(), 183u);
  EXPECT_EQ(orm::Count(model::kSetting).value(), 183);
  EXPECT_EQ(v.at("webhook.send_receipt_hook"), "0") << "receipts are posted only when asked for";
  EXPECT_EQ(v.at("server.port"), "8080");
  EXPECT_EQ(v.at("server.url"), ":8080");
  EXPECT_EQ(v.at("app.base_url"), "http://localhost:8080");
  EXPECT_EQ(v.at("server.base_url"), "http://localhost:8080");
  EXPECT_EQ(v.at("server.rest_api_url"), "http://localhost:8080/api/");
  EXPECT_EQ(v.at("server.socket_server_url"), "ws://localhost:8080/ws");
  EXPECT_EQ(v.at("app.version"), "2.7.2");
  EXPECT_EQ(v.at("app.build_version"), "20702");
  EXPECT_EQ(v.at("whatsapp.version_minor"), "2230");
  EXPECT_EQ(v.at("telegramlog.user_id"), "");
  EXPECT_THAT(v.at("app2.instance_id"), MatchesRegex("zv23-[0-9a-f]{32}"));
  EXPECT_THAT(v.at("app.instance_id"),
              MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_THAT(v.at("app.device_api_key"), MatchesRegex(R"(u[0-9a-f]{15}\.[0-9a-f]{32})"));
  EXPECT_THAT(v.at("app.web_session"), MatchesRegex("ses_[0-9a-f]{32}"));
  EXPECT_THAT(v.at("app.web_fingerprint"), MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(v.at("app.private_key").size(), 44u);
  EXPECT_THAT(v.at("app.rsa_private_key"), HasSubstr("-----BEGIN RSA PRIVATE KEY-----"));
  EXPECT_THAT(v.at("app.rsa_public_key"), HasSubstr("-----BEGIN PUBLIC KEY-----"));
  EXPECT_THAT(v.at("app.signature"), MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(v.at("app.repo_public_key"), "");
  EXPECT_THAT(v.at("server.template_dashboard"), HasSubstr("<!--v-{{.version}} -->"));

  // The password: printed once, never stored in the clear, stored as a cost-14 bcrypt hash.
  std::smatch match;
  ASSERT_TRUE(std::regex_search(installed.printed, match, std::regex("password for user admin: (\\S+)")));
  const std::string password = match[1];
  EXPECT_THAT(v.at("app.password"), MatchesRegex(R"(\$2[aby]\$14\$.{53})"));
  EXPECT_TRUE(helper::CheckPasswordHash(password, v.at("app.password")));
  for (const auto& [key, value] : v) EXPECT_THAT(value, ::testing::Not(HasSubstr(password))) << key;

  // The store reads what was installed.
  EXPECT_EQ(appsetting::GetInt("server.port"), 8080);
  EXPECT_TRUE(appsetting::GetBool("whatsapp.validate_jid"));
}

TEST_P(FreshInstall, TwoInstallationsNeverShareAGeneratedSecret) {
  const auto first = Install({});
  // A second, separate database: its own file, its own tables.
  const auto second =
      Install({{"database.file_path", dir_.File("second.db")}, {"database.prefix", prefix() + "b_"}});
  for (const char* key : {"app.device_api_key", "app.web_session", "app.web_fingerprint", "app.instance_id",
                          "app2.instance_id", "app.private_key", "app.rsa_private_key", "app.rsa_public_key",
                          "webhook.header_value", "app.password"}) {
    EXPECT_NE(first.values.at(key), second.values.at(key)) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, FreshInstall, ::testing::Values(Backend::kSqlite, Backend::kMysql),
                         BackendName);

// ---- defaults that depend on the configuration (no database) ----

TEST(DefaultSettings, ClusterModeAndShortApiUrlAndDeploymentKeys) {
  testsupport::TempDir dir;
  testsupport::WriteFileText(
      dir.File("config.yaml"),
      "cluster:\n  enabled: true\napp:\n  session_file: /data/s1.session\nserver:\n  api_url: http:/x\n"
      "  port: \"3100\"\ntemplate:\n  assets_host: cdn.example.test\nupdate:\n  repo_public_key: PEMTEXT\n");
  appconfig::LoadForTest(dir.File("config.yaml"));
  const auto list = appsetting::DefaultSettings();
  std::map<std::string, std::string> v;
  for (const auto& e : list.entries) EXPECT_TRUE(v.emplace(e.key, e.value).second) << "duplicate " << e.key;
  EXPECT_EQ(list.entries.size(), 183u);
  EXPECT_EQ(list.entries.front().key, "app2.instance_id");
  EXPECT_EQ(list.entries.back().key, "whatsapp.typing_speed");
  EXPECT_EQ(v.at("whatsapp.session_path"), "/data/s1.session");
  EXPECT_EQ(v.at("whatsapp.sessionmd_path"), "/data/s1.session");
  EXPECT_EQ(v.at("app.upload_folder"), "");
  EXPECT_EQ(v.at("server.rest_api_url"), "http://localhost:3100/api/");
  EXPECT_EQ(v.at("server.assets_url"), "//cdn.example.test/");
  EXPECT_EQ(v.at("app.repo_public_key"), "PEMTEXT");
}

TEST(DefaultSettings, WithoutAnAssetsHostTheGatewayServesItsOwnAssets) {
  testsupport::TempDir dir;
  testsupport::WriteFileText(dir.File("config.yaml"), "server:\n  port: \"3100\"\n");
  appconfig::LoadForTest(dir.File("config.yaml"));
  std::map<std::string, std::string> v;
  for (const auto& e : appsetting::DefaultSettings().entries) v.emplace(e.key, e.value);
  EXPECT_EQ(v.at("server.assets_url"), "/");
  EXPECT_TRUE(v.at("server.assets_dir").ends_with("/resources/assets"));
}

// ---- master file ----

TEST(MasterFile, DecodesTheDomainsAndIgnoresABrokenFile) {
  const std::string path = appsetting::GetMasterSettingPath();
  ASSERT_FALSE(std::filesystem::exists(path)) << "leftover " << path;
  struct Case {
    const char* text;
    std::vector<std::string> domains;
    std::int64_t build;
  };
  for (const Case& c :
       {Case{R"({"version":"2.7.2","build_version":20702,"ipv6_domains":["a.test","b.test"]})",
             {"a.test", "b.test"},
             20702},
        Case{"{not json", {}, 0}, Case{R"({"ipv6_domains":"a.test","build_version":3})", {}, 3}}) {
    appsetting::ResetForTest();
    testsupport::WriteFileText(path, c.text);
    appsetting::LoadMasterSeting();
    std::filesystem::remove(path);
    EXPECT_EQ(appsetting::Master().ipv6_domains, c.domains) << c.text;
    EXPECT_EQ(appsetting::Master().build_version, c.build) << c.text;
  }
}

}  // namespace
}  // namespace zelvora::testing
