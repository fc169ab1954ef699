// tests/integration/gateway_e2e_test.cpp: the real binary in its default mode (engine beside the HTTP
// server) with the emulator as bridge. A message queued through the API goes out through the emulator and
// its row is marked "sent" with the emulator's message id.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "helper/httpclient.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/orm/orm.hpp"
#include "support/api_client.hpp"
#include "support/gateway_folder.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace zelvora {
namespace {

using nlohmann::json;

constexpr const char* kApiKey = "e2e0123456789abc.0123456789abcdef0123456789abcdef";

class Gateway : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testsupport::FreeLoopbackPort();
    folder_.SeedSettings({{"whatsapp.min_sleep", "1"},
                          {"whatsapp.max_sleep", "1"},
                          {"whatsapp.warmup_seconds", "0"},
                          {"server.port", std::to_string(port_)},
                          {"app.device_api_key", kApiKey},
                          {"app.name", "Zelvora"}});
  }

  // Starts the program for `seconds` (then it is killed) on a background thread.
  std::future<testsupport::ProgramRun> Launch(int seconds) {
    return std::async(std::launch::async, [this, seconds] {
      return testsupport::RunProgram(
          {testsupport::ZelvoraBinary().string(), "--config", folder_.config()},
          {.working_dir = folder_.dir().path(), .extra_env = {}, .timeout = std::chrono::seconds(seconds)});
    });
  }

  // POSTs until the server answers (it starts after the settings and schema steps).
  json PostMessages(const std::string& body) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto reply =
          helper::HTTPPostWithAuthorization("http://127.0.0.1:" + std::to_string(port_) + "/api/v1/messages",
                                            body, std::string("Bearer ") + kApiKey);
      if (!reply.empty()) return json::parse(reply, nullptr, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return json();
  }

  std::vector<json> Journal() const { return folder_.Journal(); }

  bool WaitForJournal(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Journal().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  testsupport::GatewayFolder folder_;
  int port_ = 0;
};

TEST_F(Gateway, AMessageQueuedThroughTheApiIsSentAndMarkedWithTheBridgesId) {
  auto program = Launch(60);
  const json reply = PostMessages(R"({"to":"6281111111111","text":{"body":"Halo dari Zelvora"}})");
  ASSERT_TRUE(reply.is_object()) << "the server never answered";
  ASSERT_EQ(reply.value("code", 0), 200) << reply.dump();

  ASSERT_TRUE(WaitForJournal(1)) << "nothing went out";
  const json sent = Journal().front();
  EXPECT_EQ(sent.value("text", ""), "Halo dari Zelvora");
  EXPECT_EQ(sent.value("to", ""), "6281111111111@s.whatsapp.net");

  const auto run = program.get();  // the program is killed at its deadline; the database is then free
  EXPECT_TRUE(run.timed_out) << "exit " << run.exit_status << "\n" << run.err;
  appconfig::LoadForTest(folder_.config());
  ASSERT_TRUE(orm::Open().ok());
  const auto rows = orm::FindWhere(model::kMessageDelivery, {});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().TextOf("delivery_status"), "sent");
  EXPECT_EQ(rows->front().TextOf("token"), sent.value("message_id", "?"))
      << "the row keeps the WhatsApp message id";
  orm::Close();
  EXPECT_EQ(Journal().size(), 1u) << "sent exactly once";
}

}  // namespace
}  // namespace zelvora
