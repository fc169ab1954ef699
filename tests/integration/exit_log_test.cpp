// tests/integration/exit_log_test.cpp: the real binary in sender mode ends itself (a scheduled restart, a
// device the bridge no longer holds), and the lines that say why are on its console when it is gone: an
// operator reads them there or in the file the console goes to.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/orm/orm.hpp"
#include "support/gateway_folder.hpp"
#include "support/run_program.hpp"

namespace zelvora {
namespace {

struct ExitCase {
  const char* name;
  std::map<std::string, std::string> settings;
  const char* scenario;  // the emulator's control commands at start
  bool pending_row;      // a row waits to be sent
  int exit_status;
  std::vector<std::string> last_lines;  // each a whole log line's text, after the timestamp
};

class EngineExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(EngineExit, WritesTheLinesThatSayWhyBeforeTheProcessEnds) {
  const auto& c = GetParam();
  testsupport::GatewayFolder folder({{"mode", "sender"}}, "--scenario {dir}/scenario.json");
  folder.dir().Write("scenario.json", c.scenario);
  auto settings = c.settings;
  settings.insert({{"whatsapp.warmup_seconds", "0"}, {"app.name", "Zelvora"}});
  folder.SeedSettings(settings);
  if (c.pending_row) {
    appconfig::LoadForTest(folder.config());
    ASSERT_TRUE(orm::Open().ok());
    ASSERT_TRUE(orm::Insert(model::kMessageDelivery, {{"sid", orm::Text("sid-exit")},
                                                      {"jid", orm::Text("6281111111111@s.whatsapp.net")},
                                                      {"content", orm::Text("halo")},
                                                      {"send_after_unix", orm::Int(0)},
                                                      {"send_after", orm::Value{orm::Now()}}})
                    .ok());
    orm::Close();
  }

  const auto run = testsupport::RunProgram(
      {testsupport::ZelvoraBinary().string(), "--config", folder.config(), "--mode", "sender"},
      {.working_dir = folder.dir().path(), .extra_env = {}, .timeout = std::chrono::seconds(60)});

  ASSERT_FALSE(run.timed_out) << run.err;
  EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
  for (const auto& line : c.last_lines) {
    EXPECT_NE(run.err.find(" " + line + "\n"), std::string::npos) << "missing: " << line << "\n" << run.err;
  }
}

std::string LongAgo() {
  return std::to_string(static_cast<long long>(std::time(nullptr)) - 3601);
}

INSTANTIATE_TEST_SUITE_P(
    Exits, EngineExit,
    ::testing::Values(
        ExitCase{"ScheduledRestart",
                 {{"autorestart_sender.enabled", "1"},
                  {"autorestart_sender.duration", "60"},
                  {"autorestart_sender.last_restart", LongAgo()}},
                 "[]",
                 false,
                 0,
                 {"Time to restart sender", "Execute command: restart sender"}},
        ExitCase{"DeviceGoneFromTheStore",
                 {},
                 R"([{"cmd":"fail","command":"send_text","code":"not_paired","message":"no linked device"}])",
                 true,
                 0,
                 {"the store doesn't contain a device - force diconnect"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvora
