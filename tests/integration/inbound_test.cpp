// tests/integration/inbound_test.cpp: the real binary in sender mode with the emulator as bridge and
// loopback webhook receivers. Inbound messages injected on the emulator's control socket reach every
// receiver with the exact payload (a stalled receiver holds up nobody), status posts and the account's own
// group messages are dropped, media is saved, an auto-reply is queued and sent and its read receipt lands
// on the row. In durable mode posts survive a kill -9 and a receiver answering 503, keep their webhook-id
// and verify with the Standard Webhooks reference library.
#include <gtest/gtest.h>

#include <date/date.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/orm/orm.hpp"
#include "support/api_client.hpp"
#include "support/db_fixture.hpp"
#include "support/gateway_folder.hpp"
#include "support/loopback_http.hpp"
#include "support/run_program.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing_support::EmulatorControl;
using testing_support::WaitFor;
using testsupport::LoopbackHttpServer;
using testsupport::RecordedRequest;

class InboundGateway : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free control port; control_ is given the same control.port file
  // that the emulator is told to use, so no port number is fixed here.
  explicit InboundGateway(std::map<std::string, std::string> config = {})
      : folder_(WithDefaults(std::move(config)), "--control 127.0.0.1:0 --control-file {dir}/control.port"),
        control_(folder_.dir().File("control.port")) {}

  static std::map<std::string, std::string> WithDefaults(std::map<std::string, std::string> config) {
    config.emplace("webhook.save_media", "true");
    config.emplace("app.sync_contacts", "true");
    config.emplace("app.webhook_allow", "127.0.0.1");  // the receivers listen on loopback
    return config;
  }

  void Seed(const std::string& webhook_url, std::map<std::string, std::string> extra = {}) {
    // Asia/Jakarta is UTC+7 all year; the timestamp in the expected payload and the dated media
    // folder checked below both depend on it.
    std::map<std::string, std::string> settings{{"whatsapp.min_sleep", "1"},
                                                {"whatsapp.max_sleep", "1"},
                                                {"whatsapp.warmup_seconds", "0"},
                                                {"app.name", "Zelvora"},
                                                {"webhook.enabled", "1"},
                                                {"webhook.url", webhook_url},
                                                {"webhook.header_key", "x-zelvora-key"},
                                                {"webhook.header_value", "k1"},
                                                {"whatsapp.record_inbox", "1"},
                                                {"app.timezone", "Asia/Jakarta"}};
    // Assignment, unlike emplace, replaces an existing key, so a test can override the settings
    // above as well as add new ones.
    for (auto& [key, value] : extra) settings[key] = value;
    folder_.SeedSettings(settings);
  }

  // Work is skipped when the database does not open. A fatal assertion inside work leaves only
  // that callable: Close still runs and the test goes on after this call.
  template <typename Work>
  void WithDatabase(Work work) {
    appconfig::LoadForTest(folder_.config());
    const auto opened = orm::Open();
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    work();
    orm::Close();
  }

  // Runs the program for `seconds` (then it is killed); sender mode unless `mode` says otherwise ("" is
  // the default mode, engine beside the HTTP server).
  std::future<testsupport::ProgramRun> Launch(int seconds, const std::string& mode = "sender") {
    // A later launch in the same folder brings up another emulator on a newly picked port, so
    // control_ must not keep what it learned from the previous run.
    control_.Forget();
    std::vector<std::string> command{testsupport::ZelvoraBinary().string(), "--config", folder_.config()};
    if (!mode.empty()) command.insert(command.end(), {"--mode", mode});
    // The command is captured by value because the local is gone before the run ends. The fixture
    // is captured by pointer and must outlive the run; a future from std::async blocks in its
    // destructor, so a test that returns early still waits for the program before the fixture is
    // torn down.
    return std::async(std::launch::async, [this, seconds, command] {
      return testsupport::RunProgram(
          command,
          {.working_dir = folder_.dir().path(), .extra_env = {}, .timeout = std::chrono::seconds(seconds)});
    });
  }

  // Injects once the account is online (inject is refused before).
  std::string Inject(const json& command) {
    // Kept outside the polling lambda so that the last answer serves both the failure text and the
    // returned id. If no attempt succeeds, the test is marked failed but continues.
    json reply;
    WaitFor(
        [&] {
          json full = command;
          full["cmd"] = "inject";
          reply = control_.Raw(full, std::chrono::seconds(20));
          return reply.value("ok", false);
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
    return reply.value("result", json::object()).value("id", std::string());
  }

  // Settings that open the API (and "/metrics") of a default-mode run on a free port.
  std::map<std::string, std::string> ApiSettings() {
    // Remembers the port for Metric and ApiUp, so this must run before either of them, and its
    // result must go into Seed before Launch.
    api_port_ = testsupport::FreeLoopbackPort();
    return {{"server.port", std::to_string(api_port_)}, {"app.device_api_key", kApiKey}};
  }

  double Metric(const std::string& series) const {
    return testsupport::MetricSample(api_port_, kApiKey, series);
  }

  // Uses "/metrics" as the sign of life: any text reply within 30 seconds counts as up.
  bool ApiUp() const {
    return WaitFor([&] { return testsupport::ApiText(api_port_, "GET", "/metrics", kApiKey).has_value(); },
                   std::chrono::seconds(30));
  }

  static constexpr const char* kApiKey = "inb0123456789abc.0123456789abcdef0123456789abcdef";
  int api_port_ = 0;

  static std::optional<RecordedRequest> PostFor(const LoopbackHttpServer& receiver, const std::string& id) {
    for (const auto& request : receiver.Requests()) {
      // With exceptions turned off a malformed body parses to a discarded value, which is not an
      // object, so it is passed over. When a message was posted several times, the earliest post
      // is returned.
      const auto body = json::parse(request.body, nullptr, false);
      if (body.is_object() && body.value("message_id", std::string()) == id) return request;
    }
    return std::nullopt;
  }

  // Must stay declared before control_: members are initialized in declaration order, and control_
  // takes its file path from folder_.
  testsupport::GatewayFolder folder_;
  EmulatorControl control_;
};

TEST_F(InboundGateway, MessagesReachEveryReceiverAndTheAutoReplyIsQueuedSentAndRead) {
  LoopbackHttpServer first;
  LoopbackHttpServer second;
  LoopbackHttpServer stalled;
  stalled.SetStall(true);
  // Receipts of sent messages are posted too (off by default).
  Seed(first.Url("/hook") + "| " + second.Url("/hook") + "|" + stalled.Url("/hang"),
       {{"webhook.send_receipt_hook", "1"}});
  WithDatabase([] {
    ASSERT_TRUE(orm::Insert(model::kAutoResponse, {{"trigger_text", orm::Text("info")},
                                                   {"response_template", orm::Text("Hi {phone}, {name}")},
                                                   {"recipient", orm::Text("sender")}})
                    .ok());
  });
  auto run = Launch(45);

  const std::string ana = "6281111111111";
  Inject({{"kind", "status"}, {"from", ana}, {"text", "my status"}, {"id", "S1"}});
  Inject({{"kind", "text"},
          {"from_me", true},
          {"group", "120363000000000001@g.us"},
          {"text", "mine"},
          {"id", "G1"}});
  Inject({{"kind", "text"},
          {"from", ana},
          {"push_name", "Ana"},
          {"text", "  halo  "},
          {"id", "T1"},
          {"timestamp", 1700000000}});
  Inject({{"kind", "image"}, {"from", ana}, {"push_name", "Ana"}, {"caption", "hi"}, {"id", "IMG1"}});
  Inject({{"kind", "reply"},
          {"from", ana},
          {"push_name", "Ana"},
          {"text", "yes"},
          {"id", "R1"},
          {"quoted", {{"id", "Q1"}, {"participant", ana + "@s.whatsapp.net"}, {"text", "are you there?"}}}});
  Inject({{"kind", "text"},
          {"from", "99887766@lid"},
          {"chat", "99887766@lid"},
          {"push_name", "Lid"},
          {"chat_alt", "6283333333333@s.whatsapp.net"},
          {"sender_alt", "6283333333333@s.whatsapp.net"},
          {"text", "via lid"},
          {"id", "L1"}});
  Inject({{"kind", "sticker"}, {"from", ana}, {"push_name", "Ana"}, {"id", "K1"}});
  Inject({{"kind", "text"}, {"from", ana}, {"push_name", "Ana"}, {"text", "unknown"}, {"id", "U1"}});
  Inject({{"kind", "text"}, {"from", ana}, {"push_name", "Ana"}, {"text", "info"}, {"id", "A1"}});

  const std::vector<std::string> expected_ids{"T1", "IMG1", "R1", "L1", "K1", "U1", "A1"};
  ASSERT_TRUE(first.WaitForRequests(expected_ids.size(), std::chrono::seconds(30)));
  ASSERT_TRUE(second.WaitForRequests(expected_ids.size(), std::chrono::seconds(10)));
  EXPECT_TRUE(stalled.WaitForRequests(1, std::chrono::seconds(5))) << "the stalled receiver was asked too";

  // The exact payload of a plain text, as the first receiver got it.
  const auto text = PostFor(first, "T1");
  ASSERT_TRUE(text);
  const std::string expected_text =
      R"({"version":"2.3.1","record_id":"","chat":"6281111111111@s.whatsapp.net",)"
      R"("sender":"6281111111111@s.whatsapp.net","sender_push_name":"Ana","sender_phone":"6281111111111",)"
      R"("is_group":false,"is_from_me":false,"message_id":"T1","message_type":"text","message_text":"halo",)"
      R"("message_text_id":"","message_timestamp":"2023-11-15T05:13:20+07:00","message_raw":"",)"
      R"("attachment_url":"","attachment_id":"","attachment_type":"","attachment_name":"",)"
      R"("from_id":"6281111111111@s.whatsapp.net","from_name":"Ana","from_group_id":"","from_group_name":"",)"
      R"("to_id":"6281234567890@s.whatsapp.net","to_name":"Emulated Phone","to_group_id":"","to_group_name":"",)"
      R"("context":{"body":"","id":"","jid":"","type":"text"},"details":null})";
  EXPECT_EQ(text->body, expected_text);
  EXPECT_EQ(text->Header("X-Zelvora-Key"), "k1");
  EXPECT_EQ(text->Header("Content-Type"), "application/json");
  EXPECT_EQ(text->Header("User-Agent"),
            "Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:91.0) Gecko/20100101 Firefox/91.0");
  EXPECT_EQ(PostFor(second, "T1")->body, expected_text) << "both receivers get the same body";

  const auto image = json::parse(PostFor(first, "IMG1")->body);
  EXPECT_EQ(image["message_type"], "image");
  EXPECT_EQ(image["message_text"], "hi");
  EXPECT_EQ(image["attachment_type"], "image");
  const std::string media_sid = image["attachment_id"];
  EXPECT_FALSE(media_sid.empty());
  const std::string attachment_url = image["attachment_url"];
  EXPECT_EQ(attachment_url.find("/download/v1/"), 0u) << attachment_url;
  // Previews need a session: the receiver's link carries an expiring signature instead.
  EXPECT_NE(attachment_url.find("?expires="), std::string::npos) << attachment_url;
  EXPECT_NE(attachment_url.find("&signature="), std::string::npos) << attachment_url;

  const auto reply = json::parse(PostFor(first, "R1")->body);
  EXPECT_EQ(reply["message_text"], "yes");
  EXPECT_EQ(
      reply["context"],
      json({{"body", "are you there?"}, {"id", "Q1"}, {"jid", ana + "@s.whatsapp.net"}, {"type", "text"}}));

  const auto lid = json::parse(PostFor(first, "L1")->body);
  EXPECT_EQ(lid["chat"], "6283333333333@s.whatsapp.net");
  EXPECT_EQ(lid["sender_phone"], "6283333333333");

  const auto sticker = json::parse(PostFor(first, "K1")->body);
  EXPECT_EQ(sticker["message_type"], "sticker");
  EXPECT_EQ(sticker["message_raw"], "") << "the raw form goes only with the text \"unknown\"";
  const auto unknown_text = json::parse(PostFor(first, "U1")->body);
  EXPECT_EQ(unknown_text["message_raw"]["key"]["id"], "U1");

  for (const auto& request : first.Requests()) {
    const auto id = json::parse(request.body).value("message_id", std::string());
    EXPECT_NE(id, "S1") << "status posts are dropped";
    EXPECT_NE(id, "G1") << "the account's own group messages are dropped";
  }

  // The auto-reply goes out through the delivery loop; then WhatsApp reports it read.
  std::string reply_id;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& sent : folder_.Journal()) {
          if (sent.value("text", std::string()) == "Hi " + ana + ", Ana")
            reply_id = sent.value("message_id", std::string());
        }
        return !reply_id.empty();
      },
      std::chrono::seconds(30)));
  // The journal line is written before the bridge answers; the row's token right after the answer.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  control_.Call(
      {{"cmd", "receipt"}, {"chat", ana + "@s.whatsapp.net"}, {"message_ids", {reply_id}}, {"type", "read"}});
  // The read receipt reaches the receivers as an outbox event after the payload's usual keys.
  std::optional<json> receipt;
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const auto& request : first.Requests()) {
          const auto body = json::parse(request.body, nullptr, false);
          if (body.is_object() && body.value("message_id", std::string()) == reply_id &&
              body.contains("event"))
            receipt = body;
        }
        return receipt.has_value();
      },
      std::chrono::seconds(15)));
  if (receipt) {
    EXPECT_EQ((*receipt)["event"], "read");
    EXPECT_EQ((*receipt)["is_from_me"], true);
    EXPECT_EQ((*receipt)["to_id"], ana + "@s.whatsapp.net");
    EXPECT_TRUE((*receipt)["read_at"].get<std::string>().ends_with("+07:00")) << *receipt;
    EXPECT_EQ((*receipt)["delivered_at"], (*receipt)["read_at"]) << "read implies delivered";
  }
  run.wait();

  WithDatabase([&] {
    auto media = orm::FindFirst(model::kMedia, {{"sid", orm::Text(media_sid)}});
    ASSERT_TRUE(media.ok() && media->has_value());
    const auto path = (*media)->TextOf("file_path");
    const auto today = date::format(
        "/%Y/%m/%d/", date::floor<date::days>(std::chrono::system_clock::now() + std::chrono::hours(7)));
    EXPECT_EQ(path.rfind(today, 0), 0u) << path;
    EXPECT_TRUE(path.ends_with("/inbox_IMG1.png")) << path;
    EXPECT_EQ((*media)->TextOf("section"), "attachment");
    EXPECT_TRUE(std::filesystem::exists(folder_.dir().File("uploads") + path));

    auto row = orm::FindFirst(model::kMessageDelivery, {{"token", orm::Text(reply_id)}});
    ASSERT_TRUE(row.ok() && row->has_value());
    EXPECT_EQ((*row)->TextOf("delivery_status"), "sent");
    EXPECT_FALSE((*row)->IsNull("read_at")) << "the read receipt lands on the row";
    EXPECT_FALSE((*row)->IsNull("delivered_at"));

    EXPECT_EQ(*orm::Count(model::kInbox, {{"sid", orm::Text("T1")}}), 1);
    EXPECT_EQ(*orm::Count(model::kInbox, {{"sid", orm::Text("S1")}}), 0);
    auto contact = orm::FindFirst(model::kContact, {{"phone", orm::Text(ana)}});
    ASSERT_TRUE(contact.ok() && contact->has_value());
    EXPECT_EQ((*contact)->TextOf("push_name"), "Ana");

    auto rule = orm::FindFirst(model::kAutoResponse, {{"trigger_text", orm::Text("info")}});
    ASSERT_TRUE(rule.ok() && rule->has_value());
    EXPECT_EQ((*rule)->IntOf("hit_count"), 1) << "the rule answered once";
    EXPECT_FALSE((*rule)->IsNull("last_hit_at"));
    EXPECT_GE(*orm::Count(model::kWebhookPost,
                          {{"url", orm::Text(first.Url("/hook"))}, {"status_code", orm::Int(200)}}),
              1)
        << "each post is in the post log with the receiver's status";
  });
}

// Waits for a post of each id and returns them by id; on a miss the failure names what came.
std::map<std::string, json> PostsOf(const LoopbackHttpServer& receiver, const std::vector<std::string>& ids) {
  std::map<std::string, json> posts;
  EXPECT_TRUE(receiver.WaitForRequests(ids.size(), std::chrono::seconds(30)));
  for (const auto& request : receiver.Requests()) {
    const auto body = json::parse(request.body, nullptr, false);
    if (body.is_object()) posts[body.value("message_id", std::string())] = body;
  }
  for (const auto& id : ids) EXPECT_TRUE(posts.count(id)) << id << " was not posted";
  return posts;
}

// Every kind a person sends, injected by the emulator, reaches the receiver with its own fields after the
// usual keys, and media kinds are saved. A reaction gets no auto-reply, even from a rule with an empty
// trigger, which answers the other messages without text.
TEST_F(InboundGateway, EveryKindReachesTheWebhookWithItsFieldsAndMediaIsSaved) {
  LoopbackHttpServer receiver;
  Seed(receiver.Url("/hook"));
  WithDatabase([] {
    ASSERT_TRUE(orm::Insert(model::kAutoResponse, {{"trigger_text", orm::Text("")},
                                                   {"response_template", orm::Text("Noted")},
                                                   {"recipient", orm::Text("sender")}})
                    .ok());
  });
  auto run = Launch(45);

  const std::string ana = "6281111111111";
  const json from_ana = {{"from", ana}, {"push_name", "Ana"}};
  const auto send = [&](json command) {
    command.update(from_ana);
    Inject(command);
  };
  send({{"kind", "text"}, {"text", "halo"}, {"id", "T1"}});
  send({{"kind", "voice"}, {"id", "VN1"}});
  send({{"kind", "location"},
        {"latitude", -6.175392},
        {"longitude", 106.827153},
        {"name", "Monas"},
        {"address", "Gambir, Jakarta Pusat"},
        {"id", "LOC1"}});
  send({{"kind", "reaction"}, {"target", "T1"}, {"emoji", "👍"}, {"id", "RX1"}});
  send({{"kind", "poll"},
        {"name", "Lunch?"},
        {"options", {"Rice", "Noodles"}},
        {"selectable_count", 1},
        {"id", "POLL1"}});
  send({{"kind", "contacts"},
        {"contacts",
         {{{"name", "Budi"}, {"vcard", "BEGIN:VCARD\nFN:Budi\nEND:VCARD"}},
          {{"name", "Citra"}, {"vcard", "BEGIN:VCARD\nFN:Citra\nEND:VCARD"}}}},
        {"id", "C1"}});
  send({{"kind", "sticker"},
        {"quoted", {{"id", "T1"}, {"participant", ana + "@s.whatsapp.net"}, {"text", "halo"}}},
        {"id", "K1"}});
  send({{"kind", "video"}, {"caption", "look"}, {"id", "V1"}});

  auto posts = PostsOf(receiver, {"T1", "VN1", "LOC1", "RX1", "POLL1", "C1", "K1", "V1"});
  // The usual keys in their order, then the kind's own fields.
  const auto voice_in_order = ordered_json::parse(PostFor(receiver, "VN1")->body);
  std::vector<std::string> keys;
  for (const auto& item : voice_in_order.items()) keys.push_back(item.key());
  ASSERT_EQ(keys.size(), 28u);
  EXPECT_EQ(keys[26], "context");
  EXPECT_EQ(keys[27], "details");

  const auto& voice = posts["VN1"];
  EXPECT_EQ(voice["message_type"], "voice");
  EXPECT_EQ(voice["attachment_type"], "voice");
  EXPECT_EQ(voice["details"], nullptr);
  EXPECT_EQ(posts["LOC1"]["message_type"], "location");
  EXPECT_EQ(posts["LOC1"]["details"], json({{"latitude", -6.175392},
                                            {"longitude", 106.827153},
                                            {"name", "Monas"},
                                            {"address", "Gambir, Jakarta Pusat"}}));
  EXPECT_EQ(posts["RX1"]["message_type"], "reaction");
  EXPECT_EQ(posts["RX1"]["details"], json({{"message_id", "T1"}, {"emoji", "👍"}}));
  EXPECT_EQ(posts["POLL1"]["message_type"], "poll");
  EXPECT_EQ(posts["POLL1"]["message_text"], "Lunch?");
  EXPECT_EQ(posts["POLL1"]["details"],
            json({{"name", "Lunch?"}, {"options", {"Rice", "Noodles"}}, {"selectable_count", 1}}));
  EXPECT_EQ(posts["C1"]["message_type"], "contacts");
  EXPECT_EQ(posts["C1"]["details"],
            json::array({{{"name", "Budi"}, {"vcard", "BEGIN:VCARD\nFN:Budi\nEND:VCARD"}},
                         {{"name", "Citra"}, {"vcard", "BEGIN:VCARD\nFN:Citra\nEND:VCARD"}}}));
  EXPECT_EQ(posts["K1"]["message_type"], "sticker");
  EXPECT_EQ(posts["K1"]["attachment_type"], "sticker");
  EXPECT_EQ(posts["K1"]["context"]["id"], "T1") << "a reply of any kind names the quoted message";
  EXPECT_EQ(posts["V1"]["message_type"], "video");
  EXPECT_EQ(posts["V1"]["message_text"], "look");
  EXPECT_EQ(posts["T1"]["details"], nullptr);

  // The rule with an empty trigger answers the voice note, the location, the contacts and the sticker.
  EXPECT_TRUE(WaitFor(
      [&] {
        int answers = 0;
        for (const auto& sent : folder_.Journal()) answers += sent.value("text", std::string()) == "Noted";
        return answers == 4;
      },
      std::chrono::seconds(30)));
  run.wait();

  WithDatabase([&] {
    for (const auto& [id, extension] :
         std::vector<std::pair<std::string, std::string>>{{"VN1", ".ogg"}, {"K1", ".webp"}, {"V1", ".mp4"}}) {
      auto media = orm::FindFirst(model::kMedia, {{"sid", orm::Text(posts[id]["attachment_id"])}});
      ASSERT_TRUE(media.ok() && media->has_value()) << id;
      const auto path = (*media)->TextOf("file_path");
      EXPECT_TRUE(path.ends_with("/inbox_" + id + extension)) << path;
      EXPECT_TRUE(std::filesystem::exists(folder_.dir().File("uploads") + path)) << path;
    }
    auto location = orm::FindFirst(model::kInbox, {{"sid", orm::Text("LOC1")}});
    ASSERT_TRUE(location.ok() && location->has_value());
    EXPECT_EQ(json::parse((*location)->TextOf("details"))["name"], "Monas");
    auto sticker = orm::FindFirst(model::kInbox, {{"sid", orm::Text("K1")}});
    ASSERT_TRUE(sticker.ok() && sticker->has_value());
    EXPECT_EQ((*sticker)->TextOf("reply_to"), "T1");
    EXPECT_EQ((*sticker)->TextOf("message_type"), "sticker");
    auto rule = orm::FindFirst(model::kAutoResponse, {{"trigger_text", orm::Text("")}});
    ASSERT_TRUE(rule.ok() && rule->has_value());
    EXPECT_EQ((*rule)->IntOf("hit_count"), 4) << "the reaction is not answered";
  });
}

// Edits, deletions for everyone and poll votes (protocol version 2 of the bridge) reach the receiver; an
// edit and a deletion are marked on the stored message when its writer (a deletion: also the account, as
// a group's admin) made them; none of them gets an auto-reply, even an edit to a rule's trigger text.
TEST_F(InboundGateway, EditsDeletionsAndVotesReachTheWebhookAndMarkTheStoredMessage) {
  LoopbackHttpServer receiver;
  Seed(receiver.Url("/hook"));
  WithDatabase([] {
    ASSERT_TRUE(orm::Insert(model::kAutoResponse, {{"trigger_text", orm::Text("info")},
                                                   {"response_template", orm::Text("Hours: 8-17")},
                                                   {"recipient", orm::Text("sender")}})
                    .ok());
  });
  auto run = Launch(40);

  const std::string ana = "6281111111111";
  Inject({{"kind", "text"}, {"from", ana}, {"text", "halo"}, {"id", "T1"}});
  Inject({{"kind", "location"}, {"from", ana}, {"name", "Monas"}, {"id", "LOC1"}});
  Inject({{"kind", "poll"},
          {"from", ana},
          {"name", "Lunch?"},
          {"options", {"Rice", "Noodles"}},
          {"id", "POLL1"}});
  json edit_reply;
  WaitFor(
      [&] {
        edit_reply = control_.Raw({{"cmd", "inject"},
                                   {"kind", "edit"},
                                   {"from", ana},
                                   {"target", "T1"},
                                   {"text", "info"},
                                   {"id", "E1"}},
                                  std::chrono::seconds(20));
        return edit_reply.value("ok", false);
      },
      std::chrono::seconds(30));
  if (!edit_reply["result"].value("emitted", true)) {
    run.wait();
    GTEST_SKIP() << "the bridge speaks protocol 1 with this engine: edits, deletions and votes need 2";
  }
  Inject({{"kind", "revoke"}, {"from", ana}, {"target", "LOC1"}, {"id", "RV1"}});
  Inject({{"kind", "poll_vote"},
          {"from", ana},
          {"poll_id", "POLL1"},
          {"selected", {"Noodles"}},
          {"id", "VOTE1"}});
  Inject({{"kind", "text"}, {"from", ana}, {"text", "info"}, {"id", "A1"}});
  // In a group: a member's edit of another's message changes nothing; the account's own deletion (as the
  // group's admin, from its phone) is marked although its own group messages are not posted.
  const std::string group = "120363000000000009@g.us";
  const std::string sari = "6282222222222", dewi = "6285555555555";
  Inject({{"kind", "text"}, {"group", group}, {"from", sari}, {"text", "spam"}, {"id", "G1"}});
  Inject({{"kind", "edit"},
          {"group", group},
          {"from", dewi},
          {"target", "G1"},
          {"text", "forged"},
          {"id", "GE1"}});
  const json account_deletes = {
      {"protocolMessage",
       {{"type", "REVOKE"}, {"key", {{"id", "G1"}, {"participant", sari + "@s.whatsapp.net"}}}}}};
  Inject(
      {{"kind", "text"}, {"group", group}, {"from_me", true}, {"id", "GRV1"}, {"message", account_deletes}});

  auto posts = PostsOf(receiver, {"T1", "LOC1", "POLL1", "E1", "RV1", "VOTE1", "A1", "G1", "GE1"});
  EXPECT_EQ(posts["E1"]["message_type"], "edit");
  EXPECT_EQ(posts["E1"]["message_text"], "info");
  EXPECT_EQ(posts["E1"]["details"], json({{"message_id", "T1"}, {"text", "info"}}));
  EXPECT_EQ(posts["RV1"]["message_type"], "revoke");
  EXPECT_EQ(posts["RV1"]["details"], json({{"message_id", "LOC1"}}));
  EXPECT_EQ(posts["VOTE1"]["message_type"], "poll_vote");
  EXPECT_EQ(posts["VOTE1"]["details"], json({{"poll_id", "POLL1"}, {"selected", {"Noodles"}}}));
  EXPECT_FALSE(PostFor(receiver, "GRV1")) << "the account's own group messages are not posted";

  // Only the text "info" is answered: the edit to "info" is not.
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const auto& sent : folder_.Journal())
          if (sent.value("text", std::string()) == "Hours: 8-17") return true;
        return false;
      },
      std::chrono::seconds(30)));
  run.wait();

  WithDatabase([&] {
    const auto row = [](const char* sid) {
      auto found = orm::FindFirst(model::kInbox, {{"sid", orm::Text(sid)}});
      EXPECT_TRUE(found.ok() && found->has_value()) << sid;
      return found.ok() && found->has_value() ? **found : orm::Row{};
    };
    const auto original = row("T1");
    EXPECT_EQ(original.TextOf("content"), "halo");
    EXPECT_EQ(original.TextOf("edited_text"), "info");
    EXPECT_FALSE(original.IsNull("edited_at"));
    EXPECT_FALSE(row("LOC1").IsNull("revoked_at"));
    const auto spam = row("G1");
    EXPECT_TRUE(spam.IsNull("edited_at")) << "only the writer edits";
    EXPECT_FALSE(spam.IsNull("revoked_at")) << "the account deleted it";
    auto rule = orm::FindFirst(model::kAutoResponse, {{"trigger_text", orm::Text("info")}});
    ASSERT_TRUE(rule.ok() && rule->has_value());
    EXPECT_EQ((*rule)->IntOf("hit_count"), 1) << "the edit to the trigger text is not answered";
  });
}

// Reads every post of `receiver` as {"headers", "body"} lines for the reference verifier.
std::string WritePosts(const LoopbackHttpServer& receiver, const std::string& path) {
  // dump without indentation escapes line breaks, so one post stays on one line. The body is
  // stored as a string, not as nested JSON, because the signature covers its exact bytes. Of
  // headers with the same name the last one is kept.
  std::ofstream out(path);
  for (const auto& request : receiver.Requests()) {
    json headers = json::object();
    for (const auto& [name, value] : request.headers) headers[name] = value;
    out << json{{"headers", headers}, {"body", request.body}}.dump() << "\n";
  }
  return path;
}

class DurableWebhooks : public InboundGateway {
 protected:
  // The short retry base lets several attempts fit into a run of a few seconds.
  DurableWebhooks() : InboundGateway({{"webhook.retry_base_ms", "300"}}) {}
};

TEST_F(DurableWebhooks, PostsSurviveAKillAndAFailingReceiverWithOneIdAndValidSignatures) {
  LoopbackHttpServer receiver;
  receiver.SetReply(503, "down");
  Seed(receiver.Url("/hook"), {{"webhook.durable", "1"}});

  // First life: the receiver refuses; the program is killed (SIGKILL) with the post still owed.
  auto first = Launch(12);
  Inject({{"kind", "text"}, {"from", "6281111111111"}, {"text", "keep me"}, {"id", "D1"}});
  // Two requests mean the first attempt and at least one retry, all answered with 503.
  ASSERT_TRUE(receiver.WaitForRequests(2, std::chrono::seconds(10))) << "retried while refused";
  first.wait();
  // Counted only after the program is gone; before that, another retry could still raise the
  // number. With five refused attempts, for example, the second life must bring the total to
  // exactly six.
  const auto refused = receiver.Requests().size();

  // Second life: the receiver is back; the stored post goes out once more and is then done.
  receiver.SetReply(200, "ok");
  auto second = Launch(12);
  ASSERT_TRUE(receiver.WaitForRequests(refused + 1, std::chrono::seconds(12)));
  second.wait();

  const auto posts = receiver.Requests();
  // Fatal, because the lines below read the first post. That post dates from the first life, so
  // comparing the others with its id also covers the one sent after the restart.
  ASSERT_GT(posts.size(), refused);
  const auto id = posts.front().Header("webhook-id");
  EXPECT_EQ(id.rfind("msg_", 0), 0u);
  for (const auto& post : posts) {
    EXPECT_EQ(post.Header("webhook-id"), id) << "every retry carries the same id";
    EXPECT_EQ(json::parse(post.body)["message_id"], "D1");
  }
  // The second run has ended by now, so a repeated post after the 200 reply would already be in
  // this count.
  EXPECT_EQ(posts.size(), refused + 1) << "nothing is posted after the receiver took it";

  std::string secret;
  WithDatabase([&] {
    // Seed sets no signing secret, so the one in use is read back from the program's settings
    // table and handed to the verifier.
    auto stored = orm::QueryColumn("SELECT setting_value FROM zlv_settings WHERE setting_key = ?",
                                   {orm::Text("webhook.signing_secret")});
    ASSERT_TRUE(stored.ok() && !stored->empty());
    secret = stored->front();
    EXPECT_EQ(*orm::Count(model::kWebhookDelivery), 0) << "a delivered post leaves the store";
  });
  const auto verifier = std::filesystem::path(ZELVORA_SOURCE_DIR) / "tests/webhooks-verify";
  // Stands last so that the delivery checks above have run even where the Node package is not
  // installed; only the signature check is skipped.
  if (!std::filesystem::exists(verifier / "node_modules/standardwebhooks")) {
    GTEST_SKIP() << "npm ci in tests/webhooks-verify to check signatures with the reference library";
  }
  const auto file = WritePosts(receiver, folder_.dir().File("posts.jsonl"));
  const auto check =
      testsupport::RunProgram({"/usr/bin/env", "node", (verifier / "verify.mjs").string(), secret, file});
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
}

// A receiver whose port refuses connections for a while: the posts wait in the store (the backlog gauge
// shows them) and are retried; once it listens, each arrives exactly once. (That a retry keeps its
// webhook-id is shown above with a receiver answering 503: refused attempts reach nobody.)
TEST_F(DurableWebhooks, AReceiverThatRefusesConnectionsGetsEveryPostOnceWhenItComesUp) {
  // Nothing listens on this port until the receiver is constructed further down; up to then
  // connections to it are refused.
  const auto port = static_cast<std::uint16_t>(testsupport::FreeLoopbackPort());
  auto settings = ApiSettings();
  settings["webhook.durable"] = "1";
  Seed("http://127.0.0.1:" + std::to_string(port) + "/hook", settings);
  // The empty mode starts the HTTP server beside the engine, which the metrics read below need.
  auto run = Launch(25, "");
  ASSERT_TRUE(ApiUp());
  const std::vector<std::string> messages{"C1", "C2", "C3"};
  for (const auto& id : messages)
    Inject({{"kind", "text"}, {"from", "6281111111111"}, {"text", id}, {"id", id}});
  const std::string refused = R"(zelvora_webhook_posts_total{outcome="network_error"})";
  // Three messages make the bound six network errors. First attempts alone give only three, so
  // reaching it takes retries; the counter is a total and does not tell the posts apart.
  EXPECT_TRUE(WaitFor([&] { return Metric(refused) >= 2.0 * messages.size(); }, std::chrono::seconds(10)))
      << "each post is retried while the port refuses";
  EXPECT_EQ(Metric("zelvora_webhook_backlog"), messages.size());

  // Constructing the server opens the port, and the stored posts can get through from here on.
  LoopbackHttpServer receiver(port);
  ASSERT_TRUE(receiver.WaitForRequests(messages.size(), std::chrono::seconds(10)));
  // Polled because the receiver records a request before the program has handled the reply and
  // removed the post from its store.
  EXPECT_TRUE(WaitFor([&] { return Metric("zelvora_webhook_backlog") == 0; }, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // a second post, if any, would arrive now
  std::map<std::string, int> arrivals;
  std::set<std::string> webhook_ids;
  for (const auto& post : receiver.Requests()) {
    ++arrivals[json::parse(post.body)["message_id"]];
    webhook_ids.insert(post.Header("webhook-id"));
  }
  // operator[] yields 0 for an id that did not arrive, so a lost post fails here just as a doubled
  // one does.
  for (const auto& id : messages) EXPECT_EQ(arrivals[id], 1) << id;
  EXPECT_EQ(webhook_ids.size(), messages.size()) << "one id per stored post";
  run.wait();
  WithDatabase(
      [] { EXPECT_EQ(*orm::Count(model::kWebhookDelivery), 0) << "delivered posts leave the store"; });
}

// "/metrics" of the running program counts inbound messages by kind and webhook posts by outcome.
TEST_F(InboundGateway, MetricsCountTheInboundMessageAndItsWebhookPost) {
  LoopbackHttpServer receiver;
  // One receiver plays both endpoints: "/hook" gets the default reply and "/missing" a 404.
  // Durable mode is not switched on by these settings.
  receiver.SetReplyFor("/missing", 404, "no");
  Seed(receiver.Url("/hook") + "|" + receiver.Url("/missing"), ApiSettings());
  auto run = Launch(30, "");
  ASSERT_TRUE(ApiUp());
  const std::string text_messages = R"(zelvora_inbound_messages_total{kind="text"})";
  EXPECT_EQ(Metric(text_messages), 0);

  Inject({{"kind", "text"}, {"from", "6281111111111"}, {"text", "count me"}, {"id", "M1"}});
  Inject({{"kind", "image"}, {"from", "6281111111111"}, {"caption", "and me"}, {"id", "M2"}});
  // Two messages to two URLs make four posts, which split into two successes and two HTTP errors
  // below; a retry of the 404 would break these exact counts.
  ASSERT_TRUE(receiver.WaitForRequests(4, std::chrono::seconds(20)));
  // The receiver sees a request before the program has finished timing it, so the duration count
  // is polled up to four before the other counters are read once.
  EXPECT_TRUE(WaitFor([&] { return Metric("zelvora_webhook_post_duration_seconds_count") == 4; },
                      std::chrono::seconds(5)));
  EXPECT_EQ(Metric(text_messages), 1);
  EXPECT_EQ(Metric(R"(zelvora_inbound_messages_total{kind="image"})"), 1);
  EXPECT_EQ(Metric(R"(zelvora_webhook_posts_total{outcome="success"})"), 2);
  EXPECT_EQ(Metric(R"(zelvora_webhook_posts_total{outcome="http_error"})"), 2);
  run.wait();
}

class InboundLargeMedia : public InboundGateway {
 protected:
  InboundLargeMedia() : InboundGateway({{"whatsapp.inbox_media_max_mb", "7"}}) {}
  // A PDF of `mib` MiB in the test folder, for the emulator to hand out as a document's bytes.
  std::string PdfOf(int mib, const std::string& name) {
    std::string bytes = "%PDF-1.4\n";
    bytes.resize(static_cast<std::size_t>(mib) * 1024 * 1024, 'x');
    bytes += "\n%%EOF\n";
    const auto path = folder_.dir().File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

// A 6 MiB document (above the HTTP upload limit, below the inbound bound) is saved and posted with its
// attachment; one above the bound goes on without it, and the log says why.
TEST_F(InboundLargeMedia, ADocumentAboveTheUploadLimitIsSavedAndOneAboveTheBoundIsLogged) {
  LoopbackHttpServer receiver;
  Seed(receiver.Url("/hook"));
  const auto six = PdfOf(6, "six.pdf");
  const auto eight = PdfOf(8, "eight.pdf");
  auto run = Launch(30);
  Inject({{"kind", "document"},
          {"from", "6281111111111"},
          {"file", six},
          {"file_name", "six.pdf"},
          {"id", "D6"}});
  Inject({{"kind", "document"},
          {"from", "6281111111111"},
          {"file", eight},
          {"file_name", "eight.pdf"},
          {"id", "D8"}});
  ASSERT_TRUE(receiver.WaitForRequests(2, std::chrono::seconds(20)));

  const auto saved = json::parse(PostFor(receiver, "D6")->body);
  EXPECT_EQ(saved["attachment_type"], "document");
  EXPECT_EQ(saved["attachment_name"], "six.pdf");
  const std::string sid = saved["attachment_id"];
  EXPECT_FALSE(sid.empty());
  const auto refused = json::parse(PostFor(receiver, "D8")->body);
  EXPECT_EQ(refused["attachment_id"], "");
  const auto output = run.get();
  const auto log = output.out + output.err;
  EXPECT_NE(log.find("Inbox attachment not saved: D8 the media is larger than max_bytes"), std::string::npos)
      << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);

  WithDatabase([&] {
    auto media = orm::FindFirst(model::kMedia, {{"sid", orm::Text(sid)}});
    ASSERT_TRUE(media.ok() && media->has_value());
    EXPECT_EQ(std::filesystem::file_size(folder_.dir().File("uploads") + (*media)->TextOf("file_path")),
              std::filesystem::file_size(six));
    EXPECT_EQ(*orm::Count(model::kMedia, {}), 1) << "nothing stored for the refused document";
  });
}

// The throw-away MariaDB of scripts/mariadb-test.sh (strict mode, as production runs it), under a table
// prefix of the test's own.
struct OwnTablePrefix {
  std::string prefix = "inb" + std::to_string(std::random_device{}() % 1000000) + "_";
};

class InboundOnMariaDb : protected OwnTablePrefix, public InboundGateway {
 protected:
  InboundOnMariaDb() : InboundGateway(Keys(prefix)) {}
  static std::map<std::string, std::string> Keys(const std::string& prefix) {
    auto keys = testing::MysqlKeys();
    keys["database.prefix"] = prefix;
    return keys;
  }
  void SetUp() override {
    if (!testing::MysqlAvailable())
      GTEST_SKIP() << "ZELVORA_TEST_MYSQL_* not set (start scripts/mariadb-test.sh)";
  }
  void TearDown() override {
    if (!testing::MysqlAvailable()) return;
    WithDatabase([&] { testing::DropPrefixedTables(prefix); });
  }
};

// A database of a release whose inbox ids were 64 wide: the start widens the column, so a longer id from a
// peer is stored whole; an id wider than any WhatsApp id keeps its message, without the id. Both reach the
// webhook with their ids as they came.
TEST_F(InboundOnMariaDb, AStartWidensTheInboxIdAndNoMessageIsLostToItsIdsLength) {
  LoopbackHttpServer receiver;
  Seed(receiver.Url("/hook"));
  WithDatabase([&] {
    const std::string inboxes = orm::QuoteName(prefix + "inboxes");
    ASSERT_TRUE(orm::Exec("ALTER TABLE " + inboxes + " MODIFY COLUMN sid VARCHAR(64) NULL").ok());
  });
  auto run = Launch(20);
  const std::string ana = "6281111111111";
  const std::string wide(150, 'W');
  const std::string too_wide(250, 'X');
  Inject({{"kind", "text"}, {"from", ana}, {"text", "wide id"}, {"id", wide}});
  Inject({{"kind", "text"}, {"from", ana}, {"text", "too wide id"}, {"id", too_wide}});
  const auto posts = PostsOf(receiver, {wide, too_wide});
  const auto output = run.get();
  const auto log = output.out + output.err;
  EXPECT_EQ(log.find("Inbox row not stored"), std::string::npos) << log;
  EXPECT_NE(log.find("Inbox message id too long to keep: 250 bytes"), std::string::npos) << log;

  WithDatabase([&] {
    std::map<std::string, std::string> sid_by_text;
    const auto rows = orm::FindWhere(model::kInbox, {}).value();
    for (const auto& row : rows) sid_by_text[row.TextOf("content")] = row.TextOf("sid");
    ASSERT_EQ(sid_by_text.count("wide id"), 1u);
    EXPECT_EQ(sid_by_text["wide id"], wide);
    ASSERT_EQ(sid_by_text.count("too wide id"), 1u) << "the message is kept";
    EXPECT_EQ(sid_by_text["too wide id"], "");
  });
}

}  // namespace
}  // namespace zelvora
