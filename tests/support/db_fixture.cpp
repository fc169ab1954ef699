// tests/support/db_fixture.cpp
#include "support/db_fixture.hpp"

#include <cstdlib>
#include <random>

#include "modules/appconfig/appconfig.hpp"
#include "support/config_yaml.hpp"

namespace zelvora::testing {
namespace {

// Runs one test body against SQLite or MySQL, chosen by the test parameter. SetUp picks a table
// prefix, LoadConfig writes and loads the backend's keys, and OpenAndMigrate then opens the
// database, so it has to follow LoadConfig. TearDown removes the MySQL tables under that prefix
// and closes the connection.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

std::string RandomPrefix() {
  std::random_device rd;
  // The remainder keeps the number within 0 to 999999, giving prefixes such as "t4217_".
  return "t" + std::to_string(rd() % 1000000) + "_";
}

}  // namespace

bool MysqlAvailable() {
  return !Env("ZELVORA_TEST_MYSQL_HOST").empty();
}

std::map<std::string, std::string> MysqlKeys() {
  return {{"database.connection", "mysql"},
          {"database.host", Env("ZELVORA_TEST_MYSQL_HOST")},
          {"database.port", Env("ZELVORA_TEST_MYSQL_PORT")},
          {"database.user", Env("ZELVORA_TEST_MYSQL_USER")},
          {"database.password", Env("ZELVORA_TEST_MYSQL_PASSWORD")},
          {"database.name", Env("ZELVORA_TEST_MYSQL_DB")}};
}

void DropPrefixedTables(const std::string& prefix) {
  auto names = orm::QueryColumn(
      "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name LIKE "
      "?",
      {prefix + "%"});
  if (!names) return;
  // A table name cannot be a bound parameter, so it is quoted into the statement.
  for (const auto& name : *names) (void)orm::Exec("DROP TABLE " + orm::QuoteName(name));
}

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSqlite ? "Sqlite" : "Mysql";
}

void DatabaseFixture::SetUp() {
  if (GetParam() == Backend::kMysql && !MysqlAvailable()) {
    // The skip returns from SetUp at once, so the test body does not run and prefix_ stays empty,
    // but TearDown still runs.
    GTEST_SKIP() << "ZELVORA_TEST_MYSQL_* not set (start scripts/mariadb-test.sh)";
  }
  prefix_ = RandomPrefix();
}

void DatabaseFixture::TearDown() {
  // The tables must go before Close, as dropping them needs the open connection.
  if (GetParam() == Backend::kMysql && orm::IsOpen()) DropPrefixedTables(prefix_);
  orm::Close();
}

void DatabaseFixture::LoadConfig(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> keys;
  keys["app.timezone"] = "Asia/Jakarta";
  keys["database.prefix"] = prefix_;
  if (GetParam() == Backend::kSqlite) {
    keys["database.connection"] = "sqlite";
    keys["database.file_path"] = sqlite_path();
  } else {
    keys.merge(MysqlKeys());
  }
  // Applied last, so a test can replace any default, including the backend's own keys.
  for (const auto& [key, value] : extra) keys[key] = value;
  const std::string yaml = testsupport::DottedKeysToYaml(keys);
  testsupport::WriteFileText(config_path(), yaml);
  appconfig::LoadForTest(config_path());
}

void DatabaseFixture::OpenAndMigrate() {
  auto opened = orm::Open();
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  auto migrated = orm::MigrateSchema();
  ASSERT_TRUE(migrated.ok()) << migrated.error().text;
}

}  // namespace zelvora::testing
