// tests/integration/message_kinds_test.cpp: the newer message kinds end to end: queued through the real
// binary's "/api/v1/messages", sent by its delivery loop through the emulator (protocol 2), and read back
// through the single-message and delivery APIs with their details.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/api_client.hpp"
#include "support/gateway_process.hpp"
#include "support/image_fixtures.hpp"
#include "support/loopback_http.hpp"
#include "support/run_program.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora {
namespace {

using nlohmann::json;

constexpr const char* kApiKey = "kind0123456789ab.0123456789abcdef0123456789abcdef";
constexpr const char* kTo = "6281111111111@s.whatsapp.net";

class MessageKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.SeedSettings(testsupport::QuickSendingSettings(api_.port(), kApiKey));
    host_.SetReplyFor("/greeting.wav", 200, helper::fixtures::WavTone(), "audio/wav");
  }
  json Queue(const json& body) {
    return testsupport::ApiCall(api_.port(), "POST", "/api/v1/messages", kApiKey, body.dump());
  }
  // The journal entry sent with `message_id`, or null.
  json SentWith(const std::string& message_id) {
    for (const auto& sent : folder_.Journal()) {
      if (sent.value("message_id", "") == message_id) return sent;
    }
    return nullptr;
  }

  testsupport::GatewayFolder folder_{
      std::map<std::string, std::string>{{"app.media_fetch_allow", "127.0.0.1"}}};
  testsupport::GatewayApi api_{testsupport::FreeLoopbackPort(), kApiKey};
  testsupport::LoopbackHttpServer host_;
};

TEST_F(MessageKinds, EveryKindReachesTheEmulatorAsThatKind) {
  testsupport::GatewayProcess program(folder_);
  ASSERT_TRUE(api_.WaitUntilServing()) << "the server never answered";
  const json first = Queue(json::array(
      {{{"to", "6281111111111"}, {"text", {{"body", "We open at 8."}}}},
       {{"to", "6281111111111"},
        {"type", "audio"},
        {"audio", {{"link", host_.Url("/greeting.wav")}, {"voice", true}}}},
       {{"to", "6281111111111"},
        {"type", "location"},
        {"location", {{"latitude", -6.1754}, {"longitude", 106.8272}, {"name", "Monas"}}}},
       {{"to", "6281111111111"},
        {"type", "poll"},
        {"poll", {{"name", "Lunch?"}, {"options", {"Rice", "Noodles"}}, {"selectable_count", 1}}}}}));
  ASSERT_EQ(first.value("code", 0), 200) << first.dump();
  const std::string text_sid = first["messages"][0]["id"];
  EXPECT_EQ(first["messages"][1]["type"], "voice");
  // Referring to the text by its id while it may still wait in the queue: these wait for it.
  const json second = Queue(
      json::array({{{"to", "6281111111111"},
                    {"type", "reaction"},
                    {"reaction", {{"message_id", text_sid}, {"emoji", "👍"}}}},
                   {{"to", "6281111111111"},
                    {"text", {{"body", "See you there"}}},
                    {"context", {{"message_id", text_sid}}}},
                   {{"to", "6281111111111"},
                    {"type", "edit"},
                    {"edit", {{"message_id", text_sid}, {"text", "We open at 9."}}}},
                   {{"to", "6281111111111"}, {"type", "revoke"}, {"revoke", {{"message_id", text_sid}}}}}));
  ASSERT_EQ(second.value("code", 0), 200) << second.dump();
  ASSERT_TRUE(testsupport::WaitForSends(folder_, 8, std::chrono::seconds(60)))
      << folder_.Journal().size() << " of 8 went out";

  // Every row is sent, with the WhatsApp id the emulator journalled; its details read back.
  std::vector<json> rows;
  for (const auto& reply : {first, second}) {
    for (const auto& entry : reply["messages"]) {
      const json read = testsupport::ApiCall(api_.port(), "GET",
                                             "/api/v1/messages/" + entry["id"].get<std::string>(), kApiKey);
      ASSERT_EQ(read.value("code", 0), 200) << read.dump();
      rows.push_back(read["data"]);
    }
  }
  ASSERT_EQ(rows.size(), 8u);
  std::vector<json> sent;
  for (const auto& row : rows) {
    EXPECT_EQ(row["delivery_status"], "sent") << row.dump();
    sent.push_back(SentWith(row["whatsapp_id"]));
    ASSERT_FALSE(sent.back().is_null()) << row.dump();
    EXPECT_EQ(sent.back()["to"], kTo);
  }
  const std::string text_id = rows[0]["whatsapp_id"];
  EXPECT_EQ(sent[0]["kind"], "text");
  EXPECT_EQ(sent[1]["kind"], "voice");  // converted from the WAV: the emulator takes only Ogg/Opus
  EXPECT_EQ(sent[1]["mimetype"], "audio/ogg; codecs=opus");
  EXPECT_EQ(sent[1]["seconds"], 1);
  EXPECT_EQ(sent[2]["kind"], "location");
  EXPECT_EQ(sent[2]["latitude"], -6.1754);
  EXPECT_EQ(sent[2]["name"], "Monas");
  EXPECT_EQ(sent[3]["kind"], "poll");
  EXPECT_EQ(sent[3]["options"], json({"Rice", "Noodles"}));
  EXPECT_EQ(rows[3]["details"],
            (json{{"name", "Lunch?"}, {"options", {"Rice", "Noodles"}}, {"selectable_count", 1}}));
  EXPECT_EQ(sent[4]["kind"], "reaction");
  EXPECT_EQ(sent[4]["target"]["id"], text_id);
  EXPECT_EQ(sent[4]["emoji"], "👍");
  EXPECT_EQ(sent[5]["kind"], "text");
  EXPECT_EQ(sent[5]["quoted"]["id"], text_id);
  EXPECT_EQ(sent[6]["kind"], "edit");
  EXPECT_EQ(sent[6]["target"]["id"], text_id);
  EXPECT_EQ(sent[6]["text"], "We open at 9.");
  EXPECT_EQ(sent[7]["kind"], "revoke");
  EXPECT_EQ(sent[7]["target"]["id"], text_id);
  // The text rows that are no replies keep their reply shape: no details.
  EXPECT_TRUE(rows[0]["details"].is_null());

  const json list = testsupport::ApiCall(api_.port(), "GET", "/api/v1/delivery?sort=asc", kApiKey);
  ASSERT_EQ(list.value("code", 0), 200) << list.dump();
  ASSERT_EQ(list["data"]["items"].size(), 8u);
  EXPECT_EQ(list["data"]["items"][2]["details"]["latitude"], -6.1754);
  EXPECT_EQ(list["data"]["items"][7]["message_type"], "revoke");
  EXPECT_TRUE(program.Running());
  EXPECT_EQ(folder_.Journal().size(), 8u) << "each sent exactly once";
}

}  // namespace
}  // namespace zelvora
