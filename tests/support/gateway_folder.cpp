// tests/support/gateway_folder.cpp
#include "support/gateway_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/orm/orm.hpp"
#include "support/config_yaml.hpp"
#include "support/run_program.hpp"

namespace zelvora::testsupport {

// Prepares a folder in which the gateway can run: the constructor fills in the emulator arguments,
// creates the upload folder and session file, and writes the configuration. SeedSettings loads
// that same configuration into the test process to fill the database, then closes it. Journal
// reads back what the emulator recorded in "sent.jsonl", the file named in the bridge command.
GatewayFolder::GatewayFolder(const std::map<std::string, std::string>& extra_config,
                             const std::string& emulator_args) {
  std::string args = emulator_args;
  // Replaces one "{dir}" per turn until none is left, so the option may name the folder several
  // times.
  for (auto at = args.find("{dir}"); at != std::string::npos; at = args.find("{dir}")) {
    args.replace(at, 5, dir_.path().string());
  }
  dir_.Write("uploads/.keep", "");
  dir_.Write("session.json", R"({"jid":"6281234567890:7@s.whatsapp.net"})");
  std::map<std::string, std::string> keys{
      {"database.connection", "sqlite"},
      {"database.file_path", dir_.File("z.db")},
      {"app.timezone", "Asia/Jakarta"},
      {"app.upload_folder", dir_.File("uploads")},
      {"app.profile_picture_dir", dir_.File("profile")},
      {"app.wamd_session_path", dir_.File("session.json")},
      {"whatsapp.bridge_command",
       EmulatorBinary().string() + " --journal " + dir_.File("sent.jsonl") + " " + args},
  };
  // Applied after the defaults, so a test can replace any of them, even the bridge command.
  for (const auto& [key, value] : extra_config) keys[key] = value;
  config_ = dir_.Write("config.yaml", DottedKeysToYaml(keys));
}

void GatewayFolder::SeedSettings(const std::map<std::string, std::string>& settings) const {
  appconfig::LoadForTest(config_);
  ASSERT_TRUE(orm::Open().ok());
  ASSERT_TRUE(orm::MigrateSchema().ok());
  for (const auto& [key, value] : settings) {
    ASSERT_TRUE(
        orm::Insert(model::kSetting, {{"setting_key", orm::Text(key)}, {"setting_value", orm::Text(value)}}));
  }
  orm::Close();
}

std::vector<nlohmann::json> GatewayFolder::Journal() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(dir_.File("sent.jsonl"));
  // A line that is not valid JSON becomes a discarded value instead of throwing, and still counts
  // as an entry. A journal that does not exist yet gives an empty list.
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line, nullptr, false));
  return out;
}

}  // namespace zelvora::testsupport
