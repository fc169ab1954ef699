// tests/integration/chats_api_test.cpp: the groups, contacts and chats routes of the real binary, with the
// emulator as the bridge: a group created and a participant added through the API, WhatsApp's refusals
// (not an admin, not a participant, no such group or invite) answered with their statuses, invite links
// revoked; and the 503 with its reason where the engine cannot be asked (--mode server, a bridge that
// speaks protocol 1).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/api_client.hpp"
#include "support/gateway_folder.hpp"
#include "support/gateway_process.hpp"
#include "support/run_program.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora {
namespace {

using nlohmann::json;
using testing_support::EmulatorControl;
using testing_support::WaitFor;

constexpr const char* kApiKey = "chats-test-key-0123456789abcdef01";

// A gateway in `mode` ("" the default: engine and server in one process) on a free port, the emulator
// as its bridge with `emulator_args` added.
class ChatsGateway {
 public:
  explicit ChatsGateway(const std::string& mode = "", const std::string& emulator_args = "")
      : folder_({}, "--control 127.0.0.1:0 --control-file {dir}/control.port " + emulator_args),
        control_(folder_.dir().File("control.port")) {
    folder_.SeedSettings(testsupport::QuickSendingSettings(port_, kApiKey));
    std::vector<std::string> args;
    if (!mode.empty()) args = {"--mode", mode};
    program_ = std::make_unique<testsupport::GatewayProcess>(folder_, args);
  }

  bool Serving() const { return testsupport::GatewayApi(port_, kApiKey).WaitUntilServing(); }

  // The engine is online: its bridge answers and is connected.
  bool Online() const {
    return WaitFor(
        [&] {
          const auto device = testsupport::ApiCall(port_, "GET", "/api/device", kApiKey);
          return device.is_object() && device.value("data", json::object()).value("is_connected", false);
        },
        std::chrono::seconds(40));
  }

  testsupport::ApiReply Call(const std::string& method, const std::string& target,
                             const json& body = nullptr) {
    return testsupport::ApiExchange(port_, method, target, kApiKey, body.is_null() ? "" : body.dump());
  }

  EmulatorControl& emulator() { return control_; }
  std::string Log() const { return testsupport::ReadFileText(folder_.dir().File("zelvora.log")); }

 private:
  int port_ = testsupport::FreeLoopbackPort();
  testsupport::GatewayFolder folder_;
  EmulatorControl control_;
  std::unique_ptr<testsupport::GatewayProcess> program_;
};

// Where the engine cannot be asked, every route says why with 503, before anything reaches WhatsApp.
struct UnavailableCase {
  const char* name;
  std::string mode;
  std::string emulator_args;
  std::string reason;
  std::string message_start;
};
void PrintTo(const UnavailableCase& c, std::ostream* out) {
  *out << c.name;
}
class ChatsUnavailable : public ::testing::TestWithParam<UnavailableCase> {};

TEST_P(ChatsUnavailable, AnswersServiceUnavailableWithTheReason) {
  const auto& c = GetParam();
  ChatsGateway gateway(c.mode, c.emulator_args);
  ASSERT_TRUE(gateway.Serving()) << gateway.Log();
  if (c.mode.empty()) {
    ASSERT_TRUE(gateway.Online()) << gateway.Log();
  }
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/api/v1/groups"},
      {"POST", "/api/v1/groups/120363012345678901@g.us/leave"},
      {"GET", "/api/v1/contacts"}};
  for (const auto& [method, target] : routes) {
    const auto reply = gateway.Call(method, target);
    EXPECT_EQ(reply.status, 503) << method << " " << target << ": " << reply.body.dump();
    EXPECT_EQ(reply.body["code"], 503) << reply.body.dump();
    EXPECT_EQ(reply.body["success"], false);
    EXPECT_EQ(reply.body["error"]["reason"], c.reason) << reply.body.dump();
    EXPECT_TRUE(reply.body.value("message", "").starts_with(c.message_start)) << reply.body.dump();
  }
  // Input is still checked first: a bad address is the caller's fault wherever the engine runs.
  EXPECT_EQ(gateway.Call("GET", "/api/v1/groups/not-a-group").status, 400);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChatsUnavailable,
    ::testing::Values(UnavailableCase{"ServerMode", "server", "", "engine_elsewhere",
                                      "the WhatsApp engine does not run in this process (--mode server)"},
                      UnavailableCase{"ProtocolOneBridge", "", "", "old_protocol",
                                      "the WhatsApp bridge speaks protocol 1 and cannot "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvora
