// tests/integration/split_deployment_test.cpp: the split layout on one MariaDB database: one
// `--mode sender` process with the emulator as its bridge, and two `--mode server` processes on their own
// ports (SERVER_LISTEN_PORT), as behind a load balancer. Each process has its own folder, as on separate
// hosts. Needs the throw-away MariaDB of scripts/mariadb-test.sh (skipped without it).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/orm/orm.hpp"
#include "support/api_client.hpp"
#include "support/db_fixture.hpp"
#include "support/gateway_process.hpp"
#include "support/run_program.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora {
namespace {

using nlohmann::json;
using namespace nlohmann::literals;
using namespace std::chrono_literals;
using testsupport::GatewayApi;
using testsupport::GatewayFolder;
using testsupport::GatewayProcess;

constexpr const char* kApiKey = "split0123456789a.0123456789abcdef0123456789abcdef";
constexpr const char* kTo = "6281111111111";

std::map<std::string, std::string> SharedDatabase(const std::string& prefix) {
  auto keys = testing::MysqlKeys();
  keys["database.prefix"] = prefix;
  return keys;
}

class SplitDeployment : public ::testing::Test {
 protected:
  SplitDeployment()
      : prefix_("split" + std::to_string(std::random_device{}() % 1000000) + "_"),
        sender_folder_(SharedDatabase(prefix_)),
        server_folders_{std::make_unique<GatewayFolder>(SharedDatabase(prefix_)),
                        std::make_unique<GatewayFolder>(SharedDatabase(prefix_))} {}

  void SetUp() override {
    if (!testing::MysqlAvailable())
      GTEST_SKIP() << "ZELVORA_TEST_MYSQL_* not set (start scripts/mariadb-test.sh)";
    // The shared setting names a port nobody listens on: each server's own port must win.
    sender_folder_.SeedSettings(testsupport::QuickSendingSettings(testsupport::FreeLoopbackPort(), kApiKey));
    sender_ = std::make_unique<GatewayProcess>(sender_folder_, std::vector<std::string>{"--mode", "sender"});
    for (int i = 0; i < 2; ++i) servers_[i] = StartServer(i);
    for (const auto& api : apis_) ASSERT_TRUE(api.WaitUntilServing()) << "port " << api.port();
  }

  void TearDown() override {
    sender_.reset();
    for (auto& server : servers_) server.reset();
    appconfig::LoadForTest(sender_folder_.config());
    if (orm::Open().ok()) testing::DropPrefixedTables(prefix_);
    orm::Close();
  }

  std::unique_ptr<GatewayProcess> StartServer(int i) {
    return std::make_unique<GatewayProcess>(
        *server_folders_[i], std::vector<std::string>{"--mode", "server"},
        std::vector<std::string>{"SERVER_LISTEN_PORT=" + std::to_string(apis_[i].port())});
  }

  // Every row's delivery status by its text, read from the shared database.
  std::map<std::string, std::string> StatusByText() {
    std::map<std::string, std::string> out;
    appconfig::LoadForTest(sender_folder_.config());
    if (!orm::Open().ok()) return out;
    if (auto rows = orm::FindWhere(model::kMessageDelivery, {}); rows.ok()) {
      for (const auto& row : *rows) out[row.TextOf("content")] = row.TextOf("delivery_status");
    }
    orm::Close();
    return out;
  }

  // Waits until every text in `texts` was sent and its row is marked "sent".
  bool WaitUntilSent(const std::multiset<std::string>& texts) {
    return testing_support::WaitFor(
        [&] {
          const auto sent = testsupport::SentTexts(sender_folder_);
          if (!std::includes(sent.begin(), sent.end(), texts.begin(), texts.end())) return false;
          const auto status = StatusByText();
          for (const auto& text : texts) {
            const auto it = status.find(text);
            if (it == status.end() || it->second != "sent") return false;
          }
          return true;
        },
        std::chrono::seconds(30 + 2 * texts.size()));
  }

  std::string prefix_;
  GatewayFolder sender_folder_;
  std::unique_ptr<GatewayFolder> server_folders_[2];
  GatewayApi apis_[2] = {{testsupport::FreeLoopbackPort(), kApiKey},
                         {testsupport::FreeLoopbackPort(), kApiKey}};
  std::unique_ptr<GatewayProcess> sender_;
  std::unique_ptr<GatewayProcess> servers_[2];
};

TEST_F(SplitDeployment, MessagesQueuedThroughEitherServerAreSentOnceByTheSender) {
  std::multiset<std::string> queued;
  for (int n = 0; n < 3; ++n) {
    for (int i = 0; i < 2; ++i) {
      const auto text = "through server " + std::to_string(i) + " #" + std::to_string(n);
      ASSERT_TRUE(apis_[i].Queued(kTo, text)) << text;
      queued.insert(text);
    }
  }
  ASSERT_TRUE(WaitUntilSent(queued)) << "not every queued message went out";
  std::this_thread::sleep_for(3s);  // room for a second send, were one to come
  EXPECT_EQ(testsupport::SentTexts(sender_folder_), queued) << "each message is sent exactly once";
}

TEST_F(SplitDeployment, ASettingChangedThroughOneServerIsSeenByTheOther) {
  const std::string new_key = "split-rotated-key-0123456789abcdef";
  const auto changed = testsupport::ApiCall(apis_[0].port(), "POST", "/api/setting/api-key", kApiKey,
                                            json{{"api_key", new_key}}.dump());
  ASSERT_EQ(changed.value("code", 0), 200) << changed.dump();
  const auto renamed = testsupport::ApiCall(apis_[0].port(), "POST", "/api/v2/setting", new_key,
                                            json{{"app_name", "Split Zelvora"}}.dump());
  ASSERT_EQ(renamed.value("code", 0), 200) << renamed.dump();

  struct Case {
    std::string key;
    int code;
  };
  for (const auto& [key, code] : {Case{kApiKey, 401}, Case{new_key, 200}}) {
    SCOPED_TRACE(key);
    const auto reply = testsupport::ApiCall(apis_[1].port(), "GET", "/api/setting", key);
    EXPECT_EQ(reply.value("code", 0), code) << reply.dump();
    if (code == 200) {
      EXPECT_EQ(reply.value("/data/application/name"_json_pointer, ""), "Split Zelvora") << reply.dump();
    }
  }
}

TEST_F(SplitDeployment, AServerKilledMidStreamLosesNothingItAccepted) {
  // A load balancer's view: each request goes to server 0 while it answers, else to server 1.
  std::mutex mutex;  // guards: accepted, tried_twice
  std::multiset<std::string> accepted;
  std::set<std::string> tried_twice;  // no answer from server 0: it may have stored the row before dying
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    for (int n = 0; feeding; ++n) {
      const auto text = "stream #" + std::to_string(n);
      const auto first = apis_[0].QueueText(kTo, text);
      bool ok = first.is_object() && first.value("code", 0) == 200;
      const bool retried = !first.is_object();
      if (retried) ok = apis_[1].Queued(kTo, text);
      std::lock_guard lock(mutex);
      if (ok) accepted.insert(text);
      if (retried) tried_twice.insert(text);
      std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(2s);
  servers_[0]->Kill();
  std::this_thread::sleep_for(1500ms);
  feeding = false;
  feeder.join();

  std::lock_guard lock(mutex);
  ASSERT_FALSE(tried_twice.empty()) << "the kill did not land in the stream";
  ASSERT_GT(accepted.size(), tried_twice.size()) << "server 0 accepted nothing before the kill";
  ASSERT_TRUE(WaitUntilSent(accepted)) << "a message answered with success was lost";
  const auto sent = testsupport::SentTexts(sender_folder_);
  for (const auto& text : accepted) {
    const std::size_t most = tried_twice.count(text) ? 2 : 1;  // a retried request may be stored twice
    EXPECT_LE(sent.count(text), most) << text;
  }
}

}  // namespace
}  // namespace zelvora
