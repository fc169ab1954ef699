// tests/integration/one_shot_test.cpp: one-shot flags of the real binary while a gateway holds the SQLite
// file: those that need the database end at once with a clear message and a failure status, and never start
// a second gateway; --version and --ping need none and answer.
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

// Runs the binary with `args` beside a gateway that holds the folder's SQLite file.
class BesideARunningGateway {
 public:
  BesideARunningGateway() {
    folder_.SeedSettings({{"server.port", std::to_string(port_)}});
    // The server half alone holds the database like a full gateway, without an engine or a bridge.
    gateway_ = std::async(std::launch::async, [this] {
      return RunProgram(
          {ZelvoraBinary().string(), "--config", folder_.config(), "--mode", "server"},
          {.working_dir = folder_.dir().path(), .extra_env = {}, .timeout = std::chrono::seconds(20)});
    });
  }
  ~BesideARunningGateway() { gateway_.wait(); }

  bool Up() const {
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/api/ping";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!helper::HTTPGet(url).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  ProgramRun Run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{ZelvoraBinary().string(), "--config", folder_.config()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(
        argv, {.working_dir = folder_.dir().path(), .extra_env = {}, .timeout = std::chrono::seconds(15)});
  }

 private:
  testsupport::GatewayFolder folder_;
  const int port_ = testsupport::FreeLoopbackPort();
  std::future<ProgramRun> gateway_;
};

class AgainstARunningGateway : public ::testing::TestWithParam<LockedCase> {};

TEST_P(AgainstARunningGateway, EndsAtOnceWithTheDatabaseInUse) {
  BesideARunningGateway beside;
  ASSERT_TRUE(beside.Up()) << "the gateway did not answer";
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun run = beside.Run(GetParam().args);
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_FALSE(run.timed_out) << run.out << run.err;
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("the database is in use by a running zelvora"), std::string::npos) << run.out;
  // Nothing of a start: no banner, no server, no engine.
  EXPECT_EQ((run.out + run.err).find("Zelvora [v."), std::string::npos) << run.out << run.err;
  EXPECT_EQ((run.out + run.err).find("Server mode"), std::string::npos) << run.out << run.err;
}

// Printing the version or answering a ping needs no database: both work beside a running gateway.
TEST(BesideARunningGatewayFlags, VersionAndPingEndWithStatusZero) {
  BesideARunningGateway beside;
  ASSERT_TRUE(beside.Up()) << "the gateway did not answer";
  for (const auto& [flag, expected] : std::vector<std::pair<std::string, std::string>>{
           {"--version", "Zelvora [v.2.7.2 build.20702]"}, {"--ping", "PONG"}}) {
    SCOPED_TRACE(flag);
    const ProgramRun run = beside.Run({flag});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("in use"), std::string::npos) << run.out;
  }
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
