// tests/support/configured_test.hpp: a test's own configuration file and (on demand) its own SQLite
// database with a fresh settings copy; both are forgotten when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/run_program.hpp"

namespace zelvora::testing {

// Writes dotted keys as a YAML file in the test's folder and loads it as the configuration.
class ConfiguredTest : public ::testing::Test {
 protected:
  void TearDown() override;
  void LoadConfig(const std::map<std::string, std::string>& keys);
  // Adds an SQLite database in the test folder to `keys`, loads them, opens it and brings the schema up.
  void OpenDatabase(std::map<std::string, std::string> keys = {});

  TempDir dir_;
};

}  // namespace zelvora::testing
