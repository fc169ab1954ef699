// tests/unit/http/fleet_accounts_test.cpp: the account list of a fleet through the real chain: the
// registry written by the real fleet command, the states reported by the real bridge host.
#include <gtest/gtest.h>

#include <filesystem>

#include "dataapi_fixture.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/wamd/child_process.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora::testing {
namespace {

using nlohmann::json;

class FleetAccounts : public DataApiFixture {
 protected:
  void Fleet(const std::vector<std::string>& args) {
    // RunProgram does not search PATH.
    std::vector<std::string> argv = {"/usr/bin/env", "node",
                                     std::string(ZELVORA_SOURCE_DIR) + "/tools/fleet/fleet.js"};
    for (const auto& arg : {"--base", base_.c_str(), "--owner", "root"}) argv.emplace_back(arg);
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = testsupport::RunProgram(argv);
    ASSERT_EQ(run.exit_status, 0) << run.err;
  }

  std::vector<std::pair<std::string, std::string>> States() {
    const auto reply = Call("GET", "/api/v1/fleet/accounts");
    EXPECT_EQ(reply["code"], 200) << reply.dump();
    std::vector<std::pair<std::string, std::string>> states;
    for (const auto& account : reply["data"]["accounts"])
      states.emplace_back(account["name"], account["state"]);
    return states;
  }

  testsupport::TempDir folder_;
  std::string base_ = folder_.File("fleet");
};

TEST_F(FleetAccounts, ListsTheFleetsAccountsWithTheStateTheHostReports) {
  Fleet({"add", "shop", "--domain", "example.org"});
  Fleet({"add", "cafe"});
  appconfig::Set("app.fleet_dir", base_);
  StartServer();

  const auto listed = Call("GET", "/api/v1/fleet/accounts");
  ASSERT_EQ(listed["code"], 200) << listed.dump();
  const auto& accounts = listed["data"]["accounts"];
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0]["name"], "cafe");
  EXPECT_EQ(accounts[0]["port"], 3002);
  EXPECT_EQ(accounts[0]["url"], "");
  EXPECT_EQ(accounts[1]["url"], "https://shop.example.org");
  EXPECT_EQ(accounts[1]["state"], "host not running");
  EXPECT_TRUE(accounts[1]["jid"].is_null());

  auto host =
      wamd::ChildProcess::Spawn({"node", std::string(ZELVORA_SOURCE_DIR) + "/bridge/host/index.js"},
                                {"ZELVORA_HOST_DIR=" + base_ + "/bridge", "ZELVORA_BRIDGE_LOG_LEVEL=warn"});
  ASSERT_TRUE(host.ok()) << host.error().text;
  ASSERT_TRUE(testing_support::WaitFor(
      [&] { return std::filesystem::exists(base_ + "/bridge/cafe/bridge.sock"); }, std::chrono::seconds(30)));
  std::filesystem::remove_all(base_ + "/bridge/shop");  // the host stops serving it
  ASSERT_TRUE(testing_support::WaitFor([&] { return States().back().second == "not served"; },
                                       std::chrono::seconds(15)));
  EXPECT_EQ(States().front(), std::make_pair(std::string("cafe"), std::string("no engine")));
}

TEST_F(FleetAccounts, AnswersOnlyWhereTheConfigurationNamesAFleetAndOnlyToTheOperator) {
  StartServer();
  appconfig::Set("app.fleet_dir", "");
  EXPECT_EQ(Call("GET", "/api/v1/fleet/accounts")["code"], 404);
  appconfig::Set("app.fleet_dir", folder_.File("nothing-here"));
  EXPECT_EQ(Call("GET", "/api/v1/fleet/accounts")["code"], 500);
  Fleet({"add", "shop"});
  appconfig::Set("app.fleet_dir", base_);
  EXPECT_EQ(Call("GET", "/api/v1/fleet/accounts", "", As::kAnonymous)["code"], 401);
  EXPECT_EQ(Call("GET", "/api/v1/fleet/accounts", "", As::kSession)["code"], 200);
}

}  // namespace
}  // namespace zelvora::testing
