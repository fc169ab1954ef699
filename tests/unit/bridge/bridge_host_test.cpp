// The bridge client over a bridge host's account socket, against the real host (bridge/host): hello and
// ready, the protocol on top, and a host that goes away and comes back.
#include <gtest/gtest.h>

#include <filesystem>

#include "modules/wamd/bridge_client.hpp"
#include "modules/wamd/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora::wamd {
namespace {

using nlohmann::json;
using testsupport::TempDir;

class BridgeHostTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(folder_.File("accounts/shop")); }

  // Starts the host and waits for the account's socket.
  void StartHost() {
    std::filesystem::remove(socket_);
    auto host = ChildProcess::Spawn(
        {"node", std::string(ZELVORA_SOURCE_DIR) + "/bridge/host/index.js"},
        // WhatsApp's address refuses: nothing here needs a WhatsApp connection.
        {"ZELVORA_HOST_DIR=" + folder_.File("accounts"), "ZELVORA_BRIDGE_WS_URL=ws://127.0.0.1:9/ws/chat",
         "ZELVORA_BRIDGE_LOG_LEVEL=warn"});
    ASSERT_TRUE(host.ok()) << host.error().text;
    host_ = std::move(*host);
    ASSERT_TRUE(
        testing_support::WaitFor([&] { return std::filesystem::exists(socket_); }, std::chrono::seconds(30)));
  }

  BridgeOptions Options() const {
    BridgeOptions options;
    options.socket_path = socket_;
    options.ready_timeout = std::chrono::seconds(10);
    return options;
  }

  TempDir folder_;
  std::string socket_ = folder_.File("accounts/shop/bridge.sock");
  std::string session_ = folder_.File("accounts/shop/session.db");
  std::unique_ptr<ChildProcess> host_;
};

TEST_F(BridgeHostTest, SaysHelloAndSpeaksTheProtocolToTheAccountsSession) {
  StartHost();
  auto client = BridgeClient::Start(Options());
  ASSERT_TRUE(client.ok()) << client.error().text;
  // The hello offers 1 to 2: the host speaks the highest both know.
  EXPECT_EQ((*client)->ReadyInfo()["protocol"], 2);
  EXPECT_EQ((*client)->ReadyInfo()["account"], "shop");
  auto opened = (*client)->Call("open", {{"session_path", session_}, {"version", {2, 3000, 1}}});
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  EXPECT_EQ((*opened)["paired"], false);
  // Another account's session is out of reach.
  auto foreign = (*client)->Call(
      "open", {{"session_path", folder_.File("accounts/other/session.db")}, {"version", {2, 3000, 1}}});
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().code, "bad_request");
  EXPECT_TRUE((*client)->Usable());
}

TEST_F(BridgeHostTest, AHostThatGoesAwayFailsTheClientAndTheNextClientGetsInOnceItIsBack) {
  StartHost();
  auto client = BridgeClient::Start(Options());
  ASSERT_TRUE(client.ok()) << client.error().text;
  host_.reset();  // killed: the engine's pass ends, as when a child bridge dies
  EXPECT_TRUE(testing_support::WaitFor([&] { return !(*client)->Usable(); }));
  EXPECT_FALSE((*client)->Call("status").ok());

  auto while_down = BridgeClient::Start(Options());
  ASSERT_FALSE(while_down.ok());
  EXPECT_NE(while_down.error().text.find("cannot reach the bridge host"), std::string::npos)
      << while_down.error().text;

  StartHost();
  auto again = BridgeClient::Start(Options());
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_TRUE((*again)->Call("open", {{"session_path", session_}, {"version", {2, 3000, 1}}}).ok());
}

struct HelloCase {
  const char* name;
  std::vector<std::string> env;
  const char* line;
};

class HelloLines : public ::testing::TestWithParam<HelloCase> {};

TEST_P(HelloLines, CarryTheVersionsAChildBridgeReadsFromItsEnvironment) {
  EXPECT_EQ(HelloLine(GetParam().env), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, HelloLines,
    ::testing::Values(
        HelloCase{"lowest_only", {"ZELVORA_BRIDGE_PROTOCOL=1"}, "{\"hello\":{\"protocol\":1}}\n"},
        HelloCase{"range",
                  {"A=b", "ZELVORA_BRIDGE_PROTOCOL=1", "ZELVORA_BRIDGE_PROTOCOL_MAX=2"},
                  "{\"hello\":{\"protocol\":1,\"protocol_max\":2}}\n"},
        HelloCase{"last_entry_wins",
                  {"ZELVORA_BRIDGE_PROTOCOL=1", "ZELVORA_BRIDGE_PROTOCOL=2"},
                  "{\"hello\":{\"protocol\":2}}\n"},
        // Not a number: passed on for the host to refuse with its own message.
        HelloCase{"not_a_number", {"ZELVORA_BRIDGE_PROTOCOL=x1"}, "{\"hello\":{\"protocol\":\"x1\"}}\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zelvora::wamd
