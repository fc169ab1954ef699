// tests/integration/fault_injection_test.cpp: the real binary (default mode: server and engine) with the
// emulator as bridge, killed with SIGKILL at random points while messages are queued through the API.
// Whatever the kills hit, no accepted message is lost, none goes out more than twice, and every resend
// carries the row's first WhatsApp message id (the emulator's journal counts real sends across restarts).
// ZELVORA_FAULT_KILLS sets the number of zelvora kills (default 5; the bridge is killed in about half the
// runs besides); ZELVORA_FAULT_SEED repeats a run.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/orm/orm.hpp"
#include "support/gateway_process.hpp"
#include "support/run_program.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kApiKey = "fault0123456789a.0123456789abcdef0123456789abcdef";

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value == nullptr ? fallback : std::atoi(value);
}

class KilledAtRandom : public ::testing::Test {
 protected:
  void SetUp() override { folder_.SeedSettings(testsupport::QuickSendingSettings(api_.port(), kApiKey)); }

  // Kills the current bridge (its pid from the emulator's control socket).
  void KillBridge() {
    testing_support::EmulatorControl control(folder_.dir().File("control.port"));
    const auto status = control.Raw({{"cmd", "status"}}, 2s);
    if (!status.value("ok", false)) return;
    const auto pid = status["result"].value("pid", 0);
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }

  testsupport::GatewayFolder folder_{
      {}, "--control 127.0.0.1:0 --control-file {dir}/control.port --reconnect-base-ms 200"};
  testsupport::GatewayApi api_{testsupport::FreeLoopbackPort(), kApiKey};
};

TEST_F(KilledAtRandom, NoMessageIsLostOrSentMoreThanTwiceAndResendsKeepTheirId) {
  const int kills = EnvInt("ZELVORA_FAULT_KILLS", 5);
  const auto seed =
      static_cast<unsigned>(EnvInt("ZELVORA_FAULT_SEED", static_cast<int>(std::random_device{}())));
  SCOPED_TRACE("ZELVORA_FAULT_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);

  std::mutex accepted_mutex;  // guards: accepted
  std::vector<std::string> accepted;
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    for (int n = 0; feeding; ++n) {
      const auto text = "message " + std::to_string(n);
      if (api_.Queued("6281111111111", text)) {
        std::lock_guard lock(accepted_mutex);
        accepted.push_back(text);
      }
      std::this_thread::sleep_for(2s);
    }
  });

  // The engine warms up for 10 s after every start: kills land in the sending phase after it.
  for (int kill = 0; kill < kills; ++kill) {
    testsupport::GatewayProcess program(folder_);
    const auto started = std::chrono::steady_clock::now();
    const int lifetime_ms = std::uniform_int_distribution<int>(12000, 16000)(random);
    if (random() % 2 == 0) {
      const int bridge_ms = std::uniform_int_distribution<int>(11000, lifetime_ms - 500)(random);
      std::this_thread::sleep_until(started + std::chrono::milliseconds(bridge_ms));
      KillBridge();
    }
    std::this_thread::sleep_until(started + std::chrono::milliseconds(lifetime_ms));
    program.Kill();
  }
  feeding = false;
  feeder.join();

  // A last run without kills drains the queue.
  std::set<std::string> expected;
  {
    std::lock_guard lock(accepted_mutex);
    expected.insert(accepted.begin(), accepted.end());
  }
  ASSERT_FALSE(expected.empty()) << "the API never accepted a message";
  {
    testsupport::GatewayProcess program(folder_);
    const bool drained = testing_support::WaitFor(
        [&] {
          const auto sent = testsupport::SentTexts(folder_);
          return std::includes(sent.begin(), sent.end(), expected.begin(), expected.end());
        },
        std::chrono::seconds(30 + 2 * expected.size()));
    std::this_thread::sleep_for(3s);  // the last status update
    program.Kill();
    EXPECT_TRUE(drained) << "not every accepted message went out";
  }

  std::map<std::string, std::vector<std::string>> ids_by_text;
  for (const auto& sent : folder_.Journal()) {
    ids_by_text[sent.value("text", "")].push_back(sent.value("message_id", ""));
  }
  appconfig::LoadForTest(folder_.config());
  ASSERT_TRUE(orm::Open().ok());
  auto rows = orm::FindWhere(model::kMessageDelivery, {});
  ASSERT_TRUE(rows.ok());
  std::map<std::string, orm::Row> row_by_text;
  for (const auto& row : *rows) row_by_text[row.TextOf("content")] = row;
  orm::Close();

  int resent = 0;
  for (const auto& text : expected) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(row_by_text.count(text)) << "an accepted message has no row";
    const auto& row = row_by_text[text];
    EXPECT_EQ(row.TextOf("delivery_status"), "sent");
    const auto& ids = ids_by_text[text];
    ASSERT_FALSE(ids.empty());
    EXPECT_LE(ids.size(), 2u) << "sent more than twice";
    for (const auto& id : ids) EXPECT_EQ(id, ids.front()) << "a resend with another message id";
    EXPECT_EQ(row.TextOf("token"), ids.front());
    if (ids.size() > 1) ++resent;
  }
  std::cout << "[ fault    ] " << kills << " kills, " << expected.size() << " messages, " << resent
            << " sent twice, seed " << seed << std::endl;
}

}  // namespace
}  // namespace zelvora
