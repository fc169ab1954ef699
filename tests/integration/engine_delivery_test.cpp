// tests/integration/engine_delivery_test.cpp: the real binary in sender mode, with the emulator as bridge.
// A pending row is sent once; a zelvora killed while a send is in flight leaves the row pending, and the
// next start sends it once more, never more. A crash at that point again and again (a crash loop) is no
// failed send: the row goes out a few more times with its id, then is set aside saying what happened.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/orm/orm.hpp"
#include "support/gateway_folder.hpp"
#include "support/gateway_process.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora {
namespace {

using nlohmann::json;
using testsupport::RunProgram;

class SenderProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.dir().Write("scenario.json", "[]");
    folder_.SeedSettings({{"whatsapp.min_sleep", "1"},
                          {"whatsapp.max_sleep", "1"},
                          {"whatsapp.warmup_seconds", "0"},
                          {"app.name", "Zelvora"}});
    appconfig::LoadForTest(folder_.config());
    ASSERT_TRUE(orm::Open().ok());
    auto id = orm::Insert(model::kMessageDelivery, {{"sid", orm::Text("sid-1")},
                                                    {"jid", orm::Text("6281111111111@s.whatsapp.net")},
                                                    {"message_type", orm::Text("text")},
                                                    {"content", orm::Text("exactly once more")},
                                                    {"send_after_unix", orm::Int(0)},
                                                    {"send_after", orm::Value{orm::Now()}}});
    ASSERT_TRUE(id.ok());
    row_id_ = *id;
    orm::Close();
  }

  // Runs the sender until `seconds` pass; it is then killed (SIGKILL), as a crash or an impatient operator
  // would.
  void RunFor(int seconds) {
    const auto run = RunProgram(
        {testsupport::ZelvoraBinary().string(), "--config", folder_.config(), "--mode", "sender"},
        {.working_dir = folder_.dir().path(), .extra_env = {}, .timeout = std::chrono::seconds(seconds)});
    EXPECT_TRUE(run.timed_out) << "exit " << run.exit_status << "\n" << run.err;
  }

  std::string RowStatus() {
    appconfig::LoadForTest(folder_.config());
    EXPECT_TRUE(orm::Open().ok());
    auto row = orm::FindById(model::kMessageDelivery, row_id_);
    std::string status = row.ok() && row->has_value() ? (*row)->TextOf("delivery_status") : "";
    orm::Close();
    return status;
  }

  std::vector<json> Journal() const { return folder_.Journal(); }

  std::vector<std::string> ErrorRecords() {
    appconfig::LoadForTest(folder_.config());
    EXPECT_TRUE(orm::Open().ok());
    std::vector<std::string> out;
    auto rows = orm::FindWhere(model::kMessageError, {{"message_id", orm::Int(row_id_)}});
    if (rows.ok()) {
      for (const auto& row : *rows) out.push_back(row.TextOf("error_type") + ": " + row.TextOf("content"));
    }
    orm::Close();
    return out;
  }

  testsupport::GatewayFolder folder_{{{"mode", "sender"}}, "--scenario {dir}/scenario.json"};
  std::uint64_t row_id_ = 0;
};

TEST_F(SenderProcess, AKillDuringASendLeadsToAtMostOneMoreSend) {
  // The emulator takes the message but answers only after the program is gone.
  folder_.dir().Write("scenario.json", R"([{"cmd":"delay","command":"send_text","ms":60000}])");
  RunFor(20);
  EXPECT_EQ(RowStatus(), "pending");
  ASSERT_EQ(Journal().size(), 1u);

  folder_.dir().Write("scenario.json", "[]");
  RunFor(20);
  EXPECT_EQ(RowStatus(), "sent");
  EXPECT_EQ(Journal().size(), 2u);

  RunFor(15);
  EXPECT_EQ(Journal().size(), 2u) << "a sent row is never sent again";
}

TEST_F(SenderProcess, SixCrashesBetweenTheSendAndItsOutcomeSetTheRowAsideAsInterruptedNotFailed) {
  // WhatsApp takes the message every time; the answer never arrives before the kill.
  folder_.dir().Write("scenario.json", R"([{"cmd":"delay","command":"send_text","ms":60000}])");
  constexpr int kCrashes = 6;
  for (int crash = 0; crash < kCrashes; ++crash) {
    const auto sends_before = Journal().size();
    testsupport::GatewayProcess program(folder_, {"--mode", "sender"});
    // Killed as soon as this start sent the row again, or once a start set the row aside instead (the
    // running program holds the database: its console tells).
    testing_support::WaitFor(
        [&] {
          return Journal().size() > sends_before ||
                 testsupport::ReadFileText(folder_.dir().File("zelvora.log")).find("set aside") !=
                     std::string::npos;
        },
        std::chrono::seconds(40));
    program.Kill();
  }
  folder_.dir().Write("scenario.json", "[]");
  RunFor(15);

  EXPECT_EQ(RowStatus(), "error");
  EXPECT_EQ(ErrorRecords(),
            (std::vector<std::string>{"delivery: interrupted by restarts; may have been delivered"}));
  const auto journal = Journal();
  ASSERT_EQ(journal.size(), 4u) << "the first send and three resends";
  for (const auto& sent : journal) EXPECT_EQ(sent["message_id"], journal[0]["message_id"]);
}

}  // namespace
}  // namespace zelvora
