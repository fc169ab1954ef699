// tests/support/configured_test.cpp
#include "support/configured_test.hpp"

#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/orm/orm.hpp"
#include "support/config_yaml.hpp"

namespace zelvora::testing {

void ConfiguredTest::TearDown() {
  orm::Close();
}

void ConfiguredTest::LoadConfig(const std::map<std::string, std::string>& keys) {
  const std::string yaml = testsupport::DottedKeysToYaml(keys);
  const std::string path = dir_.File("config.yaml");
  testsupport::WriteFileText(path, yaml);
  appconfig::LoadForTest(path);
}

void ConfiguredTest::OpenDatabase(std::map<std::string, std::string> keys) {
  keys["database.connection"] = "sqlite";
  keys["database.file_path"] = dir_.File("zelvora.db");
  keys["database.prefix"] = "zlv_";
  LoadConfig(keys);
  appsetting::ResetForTest();
  const auto opened = orm::Open();
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  const auto migrated = orm::MigrateSchema();
  ASSERT_TRUE(migrated.ok()) << migrated.error().text;
}

}  // namespace zelvora::testing
