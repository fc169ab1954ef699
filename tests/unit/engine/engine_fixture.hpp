// tests/unit/engine/engine_fixture.hpp: the engine against a real SQLite file and the real emulator.
// Each test gets a folder with its own configuration, database, session file and uploads; the engine's
// second is shrunk to a few milliseconds, so warm-up, pacing and pairing waits keep their counts but not
// their duration. ExitProcess throws EngineExit, so a test sees the exit status instead of losing the
// process.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "modules/orm/orm.hpp"
#include "modules/wamd/delivery.hpp"
#include "modules/wamd/wamd.hpp"
#include "support/temp_dir.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora::wamd::testing {

struct EngineExit {
  int status;
};

constexpr const char* kAccountPhone = "6281234567890";

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the configuration (extra dotted keys win) and loads it.
  void LoadConfig(const std::map<std::string, std::string>& extra = {});
  // Emulator options appended to its command line (later ones win), for the bridges started from now on.
  void SetEmulatorOptions(const std::string& options) {
    emulator_options_ = " " + options;
    LoadConfig();
  }
  // Control commands every emulator of this test runs at start (they outlive bridge restarts).
  void SetScenario(const nlohmann::json& commands);
  // A linked account in the session file, as a finished pairing leaves it.
  void LinkAccount();

  // Runs one engine pass on its own thread; the future holds the exit status, or nullopt when the pass
  // returned.
  std::future<std::optional<int>> StartPass();
  // Runs one pass until `done` holds (or a deadline), then stops it and returns its outcome.
  std::optional<int> RunPassUntil(const std::function<bool()>& done,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20));

  std::uint64_t InsertDelivery(const orm::Values& values);
  orm::Row Delivery(std::uint64_t id);
  std::vector<std::string> ErrorContents(std::uint64_t id);
  // Every send the emulators of this test accepted, across restarts (the journal).
  std::vector<nlohmann::json> Journal();
  std::string Setting(const std::string& key);

  testsupport::TempDir dir_;
  std::string port_file_ = dir_.File("control.port");
  testing_support::EmulatorControl control_{port_file_};
  std::vector<std::string> notices_;
  std::string emulator_options_;
};

}  // namespace zelvora::wamd::testing
