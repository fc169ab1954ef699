// tests/integration/engine_delivery_test.cpp: the real binary in sender mode, with the emulator as bridge.
// A pending row is sent once; a zelvora killed while a send is in flight leaves the row pending, and the
// next start sends it once more, never more.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/orm/orm.hpp"
#include "support/config_yaml.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace zelvora {
namespace {

using nlohmann::json;
using testsupport::RunProgram;
using testsupport::TempDir;

class SenderProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("uploads/.keep", "");
    dir_.Write("scenario.json", "[]");
    dir_.Write("session.json", R"({"jid":"6281234567890:7@s.whatsapp.net"})");
    config_ = dir_.Write("config.yaml",
                         testsupport::DottedKeysToYaml({
                             {"database.connection", "sqlite"},
                             {"database.file_path", dir_.File("z.db")},
                             {"app.timezone", "Asia/Jakarta"},
                             {"app.upload_folder", dir_.File("uploads")},
                             {"app.profile_picture_dir", dir_.File("profile")},
                             {"app.wamd_session_path", dir_.File("session.json")},
                             {"mode", "sender"},
                             {"whatsapp.bridge_command", testsupport::EmulatorBinary().string() +
                                                             " --scenario " + dir_.File("scenario.json") +
                                                             " --journal " + dir_.File("sent.jsonl")},
                         }));
    // The schema and the few settings that keep the run short, written before the program holds the file.
    appconfig::LoadForTest(config_);
    ASSERT_TRUE(orm::Open().ok());
    ASSERT_TRUE(orm::MigrateSchema().ok());
    for (const auto& [key, value] : std::map<std::string, std::string>{{"whatsapp.min_sleep", "1"},
                                                                       {"whatsapp.max_sleep", "1"},
                                                                       {"whatsapp.warmup_seconds", "0"},
                                                                       {"app.name", "Zelvora"}}) {
      ASSERT_TRUE(orm::Insert(model::kSetting,
                              {{"setting_key", orm::Text(key)}, {"setting_value", orm::Text(value)}}));
    }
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
    const auto run =
        RunProgram({testsupport::ZelvoraBinary().string(), "--config", config_, "--mode", "sender"},
                   {.working_dir = dir_.path(), .extra_env = {}, .timeout = std::chrono::seconds(seconds)});
    EXPECT_TRUE(run.timed_out) << "exit " << run.exit_status << "\n" << run.err;
  }

  std::string RowStatus() {
    appconfig::LoadForTest(config_);
    EXPECT_TRUE(orm::Open().ok());
    auto row = orm::FindById(model::kMessageDelivery, row_id_);
    std::string status = row.ok() && row->has_value() ? (*row)->TextOf("delivery_status") : "";
    orm::Close();
    return status;
  }

  std::vector<json> Journal() {
    std::vector<json> out;
    std::ifstream in(dir_.File("sent.jsonl"));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  TempDir dir_;
  std::string config_;
  std::uint64_t row_id_ = 0;
};

TEST_F(SenderProcess, AKillDuringASendLeadsToAtMostOneMoreSend) {
  // The emulator takes the message but answers only after the program is gone.
  dir_.Write("scenario.json", R"([{"cmd":"delay","command":"send_text","ms":60000}])");
  RunFor(20);
  EXPECT_EQ(RowStatus(), "pending");
  ASSERT_EQ(Journal().size(), 1u);

  dir_.Write("scenario.json", "[]");
  RunFor(20);
  EXPECT_EQ(RowStatus(), "sent");
  EXPECT_EQ(Journal().size(), 2u);

  RunFor(15);
  EXPECT_EQ(Journal().size(), 2u) << "a sent row is never sent again";
}

}  // namespace
}  // namespace zelvora
