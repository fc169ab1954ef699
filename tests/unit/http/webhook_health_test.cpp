// tests/unit/http/webhook_health_test.cpp: webhook health through the real chain on SQLite and MariaDB: the
// test button against a receiver that answers and one that fails, the post log behind the read-out and its
// bound, the resend of a given-up durable post, and the signing secret shown only once.
#include <gtest/gtest.h>

#include "dataapi_fixture.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/orm/orm.hpp"
#include "modules/wamd/wawebhook/post_log.hpp"
#include "support/loopback_http.hpp"

namespace zelvora::testing {
namespace {

using nlohmann::json;
using testsupport::LoopbackHttpServer;
namespace postlog = wamd::wawebhook::postlog;

class WebhookHealth : public BackendApiFixture {
 protected:
  // A durable post that was given up after its retry window.
  std::uint64_t GivenUpPost(const std::string& url) {
    auto id = orm::Insert(model::kWebhookDelivery, {{"webhook_id", orm::Text("msg_given_up")},
                                                    {"url", orm::Text(url)},
                                                    {"body", orm::Text("{}")},
                                                    {"attempt", orm::Int(9)},
                                                    {"delivery_status", orm::Text("failed")},
                                                    {"last_error", orm::Text("receiver answered 503")}});
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : 0;
  }
};

TEST_P(WebhookHealth, TheTestButtonShowsTheFailingReceiverAsFailing) {
  LoopbackHttpServer up;
  LoopbackHttpServer down;
  down.SetReply(503, "maintenance");
  appconfig::Set("app.webhook_allow", "127.0.0.1");  // the receivers listen on loopback
  appsetting::Set("webhook.enabled", "0");           // the test works before webhooks are switched on
  appsetting::Set("webhook.url", up.Url("/hook") + " | " + down.Url("/hook"));
  StartServer();

  const auto tested = Call("POST", "/api/v1/webhooks/test");
  ASSERT_EQ(tested["code"], 200) << tested.dump();
  EXPECT_EQ(tested["success"], false);
  ASSERT_EQ(tested["data"].size(), 2u);
  EXPECT_EQ(tested["data"][0], json({{"url", up.Url("/hook")},
                                     {"status_code", 200},
                                     {"error", ""},
                                     {"duration_ms", tested["data"][0]["duration_ms"]},
                                     {"failed", false}}));
  EXPECT_EQ(tested["data"][1]["status_code"], 503);
  EXPECT_EQ(tested["data"][1]["failed"], true);
  ASSERT_EQ(up.Requests().size(), 1u);
  EXPECT_EQ(json::parse(up.Requests().front().body)["message_type"], "test");

  const auto health = Call("GET", "/api/v1/webhooks");
  ASSERT_EQ(health["code"], 200) << health.dump();
  const auto& receivers = health["data"]["receivers"];
  ASSERT_EQ(receivers.size(), 2u);
  EXPECT_EQ(receivers[0]["failures"], 0);
  EXPECT_NE(receivers[0]["last_success_at"], "");
  EXPECT_EQ(receivers[1]["posts"], 1);
  EXPECT_EQ(receivers[1]["failures"], 1);
  EXPECT_EQ(receivers[1]["last_success_at"], "");
  ASSERT_EQ(receivers[1]["recent"].size(), 1u);
  EXPECT_EQ(receivers[1]["recent"][0]["status_code"], 503);
  EXPECT_EQ(receivers[1]["recent"][0]["kind"], "test");
  EXPECT_EQ(receivers[1]["recent"][0]["error"], "maintenance");

  appsetting::Set("webhook.url", "");
  EXPECT_EQ(Call("POST", "/api/v1/webhooks/test")["message"], "Webhook url is not valid");
}

TEST_P(WebhookHealth, AGivenUpDurablePostIsListedAndSentAgainOnlyOnce) {
  const auto id = GivenUpPost("http://127.0.0.1:9/hook");
  StartServer();
  const auto listed = Call("GET", "/api/v1/webhooks");
  EXPECT_EQ(listed["data"]["durable_failed"], 1);
  ASSERT_EQ(listed["data"]["failed_posts"].size(), 1u);
  EXPECT_EQ(listed["data"]["failed_posts"][0]["last_error"], "receiver answered 503");

  const auto resend = "/api/v1/webhooks/deliveries/" + std::to_string(id) + "/resend";
  EXPECT_EQ(Call("POST", resend)["code"], 400) << "with the durable mode off nothing would send it";
  appsetting::Set("webhook.durable", "1");
  const auto again = Call("POST", resend);
  ASSERT_EQ(again["code"], 200) << again.dump();
  auto row = orm::FindById(model::kWebhookDelivery, id);
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_EQ((*row)->TextOf("delivery_status"), "pending");
  EXPECT_EQ((*row)->IntOf("attempt"), 0);
  EXPECT_EQ((*row)->TextOf("webhook_id"), "msg_given_up") << "receivers drop a copy by its id";

  EXPECT_EQ(Call("POST", resend)["code"], 404) << "a pending post is the dispatcher's";
  EXPECT_EQ(Call("POST", "/api/v1/webhooks/deliveries/999999/resend")["code"], 404);
  EXPECT_EQ(Call("POST", "/api/v1/webhooks/deliveries/x1/resend")["code"], 400);
}

TEST_P(WebhookHealth, TheSigningSecretIsAnsweredOnceAndNeverReadBack) {
  StartServer();
  EXPECT_EQ(Call("GET", "/api/v1/webhooks")["data"]["signing_secret_set"], false);
  const auto rotated = Call("POST", "/api/v1/webhooks/signing-secret");
  const auto secret = rotated["data"]["signing_secret"].get<std::string>();
  EXPECT_EQ(secret.rfind("whsec_", 0), 0u);
  EXPECT_EQ(appsetting::GetString("webhook.signing_secret"), secret);
  const auto health = Call("GET", "/api/v1/webhooks");
  EXPECT_EQ(health["data"]["signing_secret_set"], true);
  EXPECT_EQ(health.dump().find(secret.substr(6)), std::string::npos);
  EXPECT_NE(Call("POST", "/api/v1/webhooks/signing-secret")["data"]["signing_secret"], secret);
}

TEST_P(WebhookHealth, ThePostLogKeepsTheNewestAttemptsOfEachReceiver) {
  const std::string busy = "http://busy.example/hook";
  const std::string quiet = "http://quiet.example/hook";
  postlog::Record({.receiver = quiet}, helper::HttpReply{204, ""}, 3);
  const auto attempts = postlog::kKeepPerReceiver + 3 * postlog::kPruneEvery;
  for (std::int64_t i = 0; i < attempts; ++i) {
    postlog::Record({.receiver = busy},
                    i + 1 == attempts ? helper::Result<helper::HttpReply>(
                                            helper::MakeError("timeout", "no answer within 15 s"))
                                      : helper::Result<helper::HttpReply>(helper::HttpReply{200, ""}),
                    i);
  }
  const auto kept = orm::Count(model::kWebhookPost, {{"url", orm::Text(busy)}});
  ASSERT_TRUE(kept.ok());
  EXPECT_LE(*kept, postlog::kKeepPerReceiver + postlog::kPruneEvery);
  EXPECT_GE(*kept, postlog::kKeepPerReceiver);
  auto health = postlog::Health({busy, quiet});
  ASSERT_TRUE(health.ok()) << health.error().text;
  EXPECT_EQ((*health)[0].recent.front().error, "no answer within 15 s") << "the newest attempt stays";
  EXPECT_EQ((*health)[0].recent.front().status_code, 0);
  EXPECT_EQ((*health)[0].failures, 1);
  EXPECT_EQ((*health)[1].posts, 1) << "one receiver's traffic never prunes another's log";

  // Whatever bytes a receiver answers with are logged as readable text, cut short.
  const std::string garbled = "\xff\xfe down " + std::string(5000, 'x');
  postlog::Record({.receiver = quiet}, helper::HttpReply{502, garbled}, 1);
  auto after = postlog::Health({quiet});
  ASSERT_TRUE(after.ok());
  ASSERT_EQ((*after)[0].posts, 2) << "the row was stored";
  const auto& error = (*after)[0].recent.front().error;
  EXPECT_NE(error.find(" down "), std::string::npos) << error;
  EXPECT_LT(error.size(), 400u);
  EXPECT_NO_THROW((void)nlohmann::json(error).dump());
}

INSTANTIATE_TEST_SUITE_P(Backends, WebhookHealth, ::testing::Values(Backend::kSqlite, Backend::kMysql),
                         BackendName);

}  // namespace
}  // namespace zelvora::testing
