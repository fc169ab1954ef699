// tests/support/configured_test.cpp
#include "support/configured_test.hpp"

#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::testing {

// Gives a test its own configuration and, through OpenDatabase, a migrated SQLite database.
// LoadConfig writes the YAML file and loads it; OpenDatabase calls it first, then opens the
// database and migrates the schema. TearDown closes the database whether or not the test opened
// one.
void ConfiguredTest::TearDown() {
  orm::Close();
}

void ConfiguredTest::LoadConfig(const std::map<std::string, std::string>& keys) {
  // Flat dotted keys grouped into one level of YAML mappings.
  std::map<std::string, std::map<std::string, std::string>> groups;
  for (const auto& [key, value] : keys) {
    const auto dot = key.find('.');
    groups[key.substr(0, dot)][key.substr(dot + 1)] = value;
  }
  std::string yaml;
  for (const auto& [group, entries] : groups) {
    yaml += group + ":\n";
    for (const auto& [name, value] : entries) yaml += "  " + name + ": \"" + value + "\"\n";
  }
  const std::string path = (dir_ / "config.yaml").string();
  WriteFile(path, yaml);
  appconfig::LoadForTest(path);
}

void ConfiguredTest::OpenDatabase(std::map<std::string, std::string> keys) {
  // These three keys are set after the caller's, so they replace any the caller passed.
  keys["database.connection"] = "sqlite";
  keys["database.file_path"] = (dir_ / "zelvora.db").string();
  keys["database.prefix"] = "zlv_";
  LoadConfig(keys);
  appsetting::ResetForTest();
  const auto opened = orm::Open();
  // A failed assertion returns only from this helper, so the calling test's body carries on.
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  const auto migrated = orm::MigrateSchema();
  ASSERT_TRUE(migrated.ok()) << migrated.error().text;
}

}  // namespace zelvora::testing
