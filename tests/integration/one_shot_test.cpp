// tests/integration/one_shot_test.cpp: one-shot flags of the real binary while a gateway holds the SQLite
// file: they end at once with a clear message and a failure status, and never start a second gateway.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "helper/httpclient.hpp"
#include "support/gateway_folder.hpp"
#include "support/run_program.hpp"

namespace zelvora {
namespace {

using testsupport::ProgramRun;
using testsupport::RunProgram;
using testsupport::ZelvoraBinary;

struct LockedCase {
  const char* name;
  std::vector<std::string> args;
};

class AgainstARunningGateway : public ::testing::TestWithParam<LockedCase> {};

TEST_P(AgainstARunningGateway, EndsAtOnceWithTheDatabaseInUse) {
  testsupport::GatewayFolder folder;
  const int port = testsupport::FreeLoopbackPort();
  folder.SeedSettings({{"server.port", std::to_string(port)}});
  // The server half alone holds the database like a full gateway, without an engine or a bridge.
  auto gateway = std::async(std::launch::async, [&] {
    return RunProgram(
        {ZelvoraBinary().string(), "--config", folder.config(), "--mode", "server"},
        {.working_dir = folder.dir().path(), .extra_env = {}, .timeout = std::chrono::seconds(20)});
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/ping";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  bool up = false;
  while (!up && std::chrono::steady_clock::now() < deadline) {
    up = !helper::HTTPGet(url).empty();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(up) << "the gateway did not answer on " << url;

  std::vector<std::string> argv{ZelvoraBinary().string(), "--config", folder.config()};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun run = RunProgram(
      argv, {.working_dir = folder.dir().path(), .extra_env = {}, .timeout = std::chrono::seconds(15)});
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_FALSE(run.timed_out) << run.out << run.err;
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("the database is in use by a running zelvora"), std::string::npos) << run.out;
  // Nothing of a start: no banner, no server, no engine.
  EXPECT_EQ((run.out + run.err).find("Zelvora [v."), std::string::npos) << run.out << run.err;
  EXPECT_EQ((run.out + run.err).find("Server mode"), std::string::npos) << run.out << run.err;
  gateway.wait();
}

INSTANTIATE_TEST_SUITE_P(
    OneShot, AgainstARunningGateway,
    ::testing::Values(LockedCase{"Password",
                                 {"--set-option-key", "app.password", "--set-option-value", "n3w pass"}},
                      LockedCase{"UnlistedKey", {"--set-option-key", "app.name", "--set-option-value", "X"}},
                      LockedCase{"DeleteMessage", {"--delete-message", "1"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvora
