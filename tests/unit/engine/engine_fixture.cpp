// tests/unit/engine/engine_fixture.cpp
#include "engine_fixture.hpp"

#include <filesystem>
#include <fstream>

#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "state/state.hpp"
#include "support/config_yaml.hpp"

namespace zelvora::wamd::testing {

using nlohmann::json;

void EngineFixture::SetUp() {
  std::filesystem::create_directories(dir_.File("uploads"));
  SetScenario(json::array());
  LoadConfig();
  ASSERT_TRUE(orm::Open().ok());
  ASSERT_TRUE(orm::MigrateSchema().ok());
  appsetting::Reload();
  state::ResetForTest();
  for (const auto& [key, value] : std::map<std::string, std::string>{
           {"whatsapp.min_sleep", "1"},
           {"whatsapp.max_sleep", "1"},
           {"whatsapp.warmup_seconds", "0"},
           {"whatsapp.validate_jid", "0"},
           {"whatsapp.simulate_typing", "0"},
           {"sender.pause", "0"},
           {"sender.hold", ""},  // the settings copy outlives the database of the test before
           {"sender.hold_reason", ""},
           {"sender.is_online", "0"},
           {"sender.status", ""},
           {"sender.phone_number", ""},
           {"sendermd.qr_must_scan", "0"},
           {"command.walogin_with_otp", "0"},
           {"command.sender", ""},
           {"command.signout", "0"},
           {"command.close_app", "0"},
           {"command.close_app_server", "0"},
           {"command.close_app_sender", "0"},
           {"autorestart_sender.enabled", "0"},
           {"autorestart_server.enabled", "0"},
           {"webhook.enabled", "0"},
           {"telegramlog.enabled", "1"},
           {"app.name", "Zelvora"},
           {"whatsapp.sessionmd_path", dir_.File("session.json")},
       }) {
    appsetting::Set(key, value);
  }
  EngineTiming timing;
  timing.second = std::chrono::milliseconds(5);
  timing.bridge_request_timeout = std::chrono::seconds(10);
  timing.bridge_send_timeout = std::chrono::seconds(10);
  SetTiming(timing);
  SetExitHandler([](int status) { throw EngineExit{status}; });
  SetOperatorNoticeSink([this](const std::string& html) { notices_.push_back(html); });
  ResumeAfterStop();
  ForgetPictureLookups();
  prepareSettings();
}

void EngineFixture::TearDown() {
  // The sink's lambda captures this, so it must be gone before the fixture is destroyed.
  SetOperatorNoticeSink(nullptr);
  orm::Close();
}

void EngineFixture::LoadConfig(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> keys = {
      {"app.timezone", "Asia/Jakarta"},
      {"database.connection", "sqlite"},
      {"database.file_path", dir_.File("zelvora.db")},
      {"database.prefix", "zlv_"},
      {"app.upload_folder", dir_.File("uploads")},
      {"app.profile_picture_dir", dir_.File("profile")},
      {"app.wamd_session_path", dir_.File("session.json")},
      {"mode", "sender"},
      {"whatsapp.bridge_command", testing_support::EmulatorPath() + " --control 127.0.0.1:0 --control-file " +
                                      port_file_ + " --qr-interval-ms 20 --scenario " +
                                      dir_.File("scenario.json") + " --phone " + kAccountPhone +
                                      emulator_options_},
  };
  for (const auto& [key, value] : extra) keys[key] = value;
  const auto yaml = testsupport::DottedKeysToYaml(keys);
  dir_.Write("config.yaml", yaml);
  appconfig::LoadForTest(dir_.File("config.yaml"));
}

void EngineFixture::SetScenario(const json& commands) {
  dir_.Write("scenario.json", commands.dump());
}

void EngineFixture::LinkAccount() {
  // The :7 is the device part of the address. A scan in the pairing tests leaves the same string,
  // while JID() reports the number without it.
  dir_.Write("session.json", json{{"jid", std::string(kAccountPhone) + ":7@s.whatsapp.net"}}.dump());
}

std::future<std::optional<int>> EngineFixture::StartPass() {
  // The next bridge may listen on another port, so what control_ holds about the previous one is
  // dropped first.
  control_.Forget();
  // The async policy forces a separate thread. The returned future's destructor blocks until the
  // pass has ended.
  return std::async(std::launch::async, []() -> std::optional<int> {
    try {
      startWa();
      return std::nullopt;
    } catch (const EngineExit& e) {
      return e.status;
    }
  });
}

// Polls about every 20 ms, calling done on the test's thread. Reaching the limit stops the pass
// just as success does and is not reported, so callers must check the state afterwards. A pass
// that ends by itself within the first wait never has done called.
std::optional<int> EngineFixture::RunPassUntil(const std::function<bool()>& done,
                                               std::chrono::milliseconds limit) {
  auto pass = StartPass();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pass.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (done() || std::chrono::steady_clock::now() > deadline) {
      Stop();
      break;
    }
  }
  // Waits for the pass to finish before the stop is lifted; lifting it earlier could let the
  // running pass miss it.
  auto outcome = pass.get();
  ResumeAfterStop();
  return outcome;
}

std::uint64_t EngineFixture::InsertDelivery(const orm::Values& values) {
  orm::Values row = {{"sid", orm::Text("sid-" + std::to_string(std::rand()))},
                     {"delivery_status", orm::Text("pending")},
                     {"message_type", orm::Text("text")},
                     {"priority", orm::Int(50)},
                     {"attempt", orm::Int(0)},
                     {"send_after_unix", orm::Int(0)},
                     {"send_after", orm::Value{orm::Now()}},
                     {"payload", orm::Text("")}};
  for (const auto& [key, value] : values) {
    // Given columns replace defaults of the same name and others are appended: priority would
    // overwrite 50, while jid becomes a new column.
    auto it = std::find_if(row.begin(), row.end(), [&](const auto& p) { return p.first == key; });
    if (it != row.end()) {
      it->second = value;
    } else {
      row.emplace_back(key, value);
    }
  }
  auto id = orm::Insert(model::kMessageDelivery, row);
  EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error().text);
  // ASSERT cannot be used in a function that returns a value, so a failed insert records a failure
  // and gives 0.
  return id.ok() ? *id : 0;
}

orm::Row EngineFixture::Delivery(std::uint64_t id) {
  auto row = orm::FindById(model::kMessageDelivery, id);
  EXPECT_TRUE(row.ok() && row->has_value());
  // A missing row gives an empty Row beside the recorded failure, so the caller's TextOf runs on a
  // real object.
  return row.ok() && row->has_value() ? **row : orm::Row{};
}

std::vector<std::string> EngineFixture::ErrorContents(std::uint64_t id) {
  std::vector<std::string> out;
  // A failed query gives the same empty list as a delivery without errors.
  auto rows = orm::FindWhere(model::kMessageError, {{"message_id", orm::Int(static_cast<std::int64_t>(id))}});
  if (rows) {
    for (const auto& r : *rows) out.push_back(r.TextOf("error_type") + ": " + r.TextOf("content"));
  }
  return out;
}

std::vector<json> EngineFixture::Journal() {
  std::vector<json> out;
  // If nothing has been journalled and the file is absent, the first getline fails and the list is
  // empty. Each line must be one complete JSON value, or parse throws.
  std::ifstream in(dir_.File("session.json.sent.jsonl"));
  std::string line;
  while (std::getline(in, line)) out.push_back(json::parse(line));
  return out;
}

std::string EngineFixture::Setting(const std::string& key) {
  appsetting::Reload();
  state::ResetForTest();
  return appsetting::GetString(key);
}

}  // namespace zelvora::wamd::testing
