// tests/support/gateway_folder.hpp: a folder in which the real binary runs with the emulator as its bridge:
// an SQLite configuration, a paired session file, the emulator's send journal, and settings seeded before
// the program starts (it holds the database file exclusively while it runs).
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace zelvora::testsupport {

class GatewayFolder {
 public:
  // `extra_config` adds or replaces dotted configuration keys; `emulator_args` are appended to the bridge
  // command after the journal option, with "{dir}" standing for the folder.
  explicit GatewayFolder(const std::map<std::string, std::string>& extra_config = {},
                         const std::string& emulator_args = "");

  // Opens the database, brings the schema up, inserts `settings` and closes it again.
  void SeedSettings(const std::map<std::string, std::string>& settings) const;

  // Every send the emulator accepted, across its restarts.
  std::vector<nlohmann::json> Journal() const;

  const TempDir& dir() const { return dir_; }
  const std::string& config() const { return config_; }

 private:
  TempDir dir_;
  std::string config_;
};

}  // namespace zelvora::testsupport
