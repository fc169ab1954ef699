// tests/integration/api_pairing_test.cpp: an operator links the account through the API alone, with the
// real binary in its default mode and the emulator as bridge: by QR code (request a scan, read the code,
// scan it, see the sender online) and by link code (ask for one, read it, confirm it; after the restart
// the sender is online).
#include <gtest/gtest.h>

#include <future>

#include "support/api_client.hpp"
#include "support/gateway_folder.hpp"
#include "support/run_program.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora {
namespace {

using nlohmann::json;
using testing_support::WaitFor;

constexpr const char* kApiKey = "pairing-test-key-0123456789abcdef";

class ApiPairing : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.dir().Write("session.json", "{}");  // not linked yet
    folder_.SeedSettings({{"whatsapp.warmup_seconds", "0"},
                          {"server.port", std::to_string(port_)},
                          {"app.device_api_key", kApiKey},
                          {"app.name", "Zelvora"}});
  }

  std::future<testsupport::ProgramRun> Launch() {
    return std::async(std::launch::async, [this] {
      return testsupport::RunProgram(
          {testsupport::ZelvoraBinary().string(), "--config", folder_.config()},
          {.working_dir = folder_.dir().path(), .extra_env = {}, .timeout = std::chrono::seconds(90)});
    });
  }

  json Api(const std::string& method, const std::string& target, const std::string& body = "") {
    return testsupport::ApiCall(port_, method, target, kApiKey, body);
  }

  // Polls until `check` holds for the reply of the call; returns the last reply. A reply without `data` (a
  // refusal while the engine is still getting there) is polled again like any reply that does not pass.
  json Await(const std::string& method, const std::string& target,
             const std::function<bool(const json&)>& check, const std::string& body = "") {
    json reply;
    WaitFor(
        [&] {
          reply = Api(method, target, body);
          return reply.is_object() && check(reply);
        },
        std::chrono::seconds(45));
    return reply;
  }

  bool SenderOnline() {
    const auto feeds = Await("GET", "/api/feeds", [](const json& r) {
      return r.value("data", json::object()).value("status", "") == "online";
    });
    return feeds.is_object() && feeds.value("data", json::object()).value("status", "") == "online";
  }

  // Ends the program through the API (stop_server ends the combined process) and returns its run.
  testsupport::ProgramRun Stop(std::future<testsupport::ProgramRun>& program) {
    (void)Api("POST", "/api/command", R"({"command":"stop_server"})");
    return program.get();
  }

  int port_ = testsupport::FreeLoopbackPort();
  testsupport::GatewayFolder folder_{{{"app.enable_remote_scan", "true"}},
                                     "--control 127.0.0.1:0 --control-file {dir}/control.port "
                                     "--qr-interval-ms 500 --qr-count 20"};
  testing_support::EmulatorControl emulator_{folder_.dir().File("control.port")};
};

TEST_F(ApiPairing, QrCodeScannedFromTheApiLinksTheAccount) {
  auto program = Launch();
  const auto request = Await("POST", "/api/v1/remote-scan", [](const json& r) { return r["code"] == 200; });
  ASSERT_EQ(request["code"], 200) << request.dump();
  const auto id = request["data"]["request_id"].get<std::string>();

  const auto code = Await("GET", "/api/v1/remote-scan/" + id, [](const json& r) {
    return r["code"] == 200 && !r.value("data", json::object()).value("login_code", "").empty();
  });
  ASSERT_EQ(code["code"], 200) << code.dump();
  EXPECT_FALSE(code["data"]["login_code"].get<std::string>().empty());

  emulator_.Call({{"cmd", "scan"}});
  EXPECT_TRUE(SenderOnline()) << "the sender never came online";
  const auto device = Await("GET", "/api/device", [](const json& r) {
    return r.value("data", json::object()).value("is_logged_in", false);
  });
  EXPECT_EQ(device["data"]["is_logged_in"], true) << device.dump();
  EXPECT_EQ(Api("GET", "/api/v1/remote-scan/" + id)["message"], "Sender already online");

  const auto run = Stop(program);
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_NE(testsupport::ReadFileText(folder_.dir().File("session.json")).find("6281234567890"),
            std::string::npos);
}

TEST_F(ApiPairing, LinkCodeFromTheApiLinksTheAccountAcrossTheRestart) {
  auto program = Launch();
  const auto asked = Await(
      "POST", "/api/command", [](const json& r) { return r == json::object(); },
      R"({"command":"walogin_otp","phone":"6281234567890"})");
  ASSERT_EQ(asked, json::object());
  const auto code = Await("GET", "/api/v1/otp-link-code", [](const json& r) {
    return r["code"] == 200 && !r.value("data", json::object()).value("code", "").empty();
  });
  ASSERT_EQ(code["code"], 200) << code.dump();
  ASSERT_TRUE(WaitFor([&] { return emulator_.Call({{"cmd", "status"}}).value("link_code_pending", false); }));
  emulator_.Call({{"cmd", "confirm_link_code"}});
  const auto first = program.get();
  EXPECT_EQ(first.exit_status, 1) << "pairing ends the process for its restart\n" << first.err;

  emulator_.Forget();
  auto restarted = Launch();  // what the supervisor does
  EXPECT_TRUE(SenderOnline()) << "the linked account did not come online after the restart";
  const auto run = Stop(restarted);
  EXPECT_EQ(run.exit_status, 1) << run.err;
}

}  // namespace
}  // namespace zelvora
