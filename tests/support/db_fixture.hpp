// tests/support/db_fixture.hpp: a real database per test, on SQLite and (when the throw-away MariaDB of
// scripts/mariadb-test.sh runs) on MySQL. Each test gets its own configuration file; on MySQL its own table
// prefix, whose tables are dropped afterwards, so tests never see each other's rows.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "modules/orm/orm.hpp"
#include "support/temp_dir.hpp"

namespace zelvora::testing {

enum class Backend { kSqlite, kMysql };

// True when the throw-away MariaDB's connection settings (ZELVORA_TEST_MYSQL_*) are in the environment.
bool MysqlAvailable();
// The configuration keys (dotted) that reach that database.
std::map<std::string, std::string> MysqlKeys();

// Drops every table whose name starts with `prefix` in the open MySQL database (SQLite files go with their
// folder).
void DropPrefixedTables(const std::string& prefix);

std::string BackendName(const ::testing::TestParamInfo<Backend>& info);

// Writes `keys` (dotted) plus the backend's database keys into a config file and loads it.
class DatabaseFixture : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads a configuration with the backend's database keys plus `extra` (dotted keys, later wins).
  void LoadConfig(const std::map<std::string, std::string>& extra = {});
  // Open + schema upkeep, asserting success.
  void OpenAndMigrate();

  std::string config_path() const { return dir_.File("config.yaml"); }
  std::string sqlite_path() const { return dir_.File("zelvora.db"); }
  const std::string& prefix() const { return prefix_; }

  testsupport::TempDir dir_;
  std::string prefix_;  // database.prefix for this test
};

}  // namespace zelvora::testing
