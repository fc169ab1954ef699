// tests/unit/engine/autoreply_test.cpp: the auto-responder against a real SQLite file and loopback fakes
// of its outside services (a rule's remote-variables endpoint, Dialogflow's token and detect-intent
// endpoints), the beta engine's index, and receipts landing on delivery rows.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "engine_fixture.hpp"
#include "helper/encoding.hpp"
#include "helper/urlescape.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/wamd/autorespond.hpp"
#include "modules/wamd/dialogflow.hpp"
#include "modules/wamd/inbound.hpp"
#include "support/loopback_http.hpp"

namespace zelvora::wamd::testing {
namespace {

using nlohmann::json;
using testsupport::LoopbackHttpServer;

// This is the bare number, as {phone} and the remote request show it; MessageFrom adds the server
// part to make it a jid.
constexpr const char* kAna = "6281111111111";

// The values are positional and must follow the field order of InboxEntry; a field inserted in the
// middle would shift those after it.
InboxEntry MessageFrom(const std::string& text, bool from_me = false) {
  return InboxEntry{"M1",  from_me, false, std::string(kAna) + "@s.whatsapp.net",
                    "Ana", "text",  text,  std::chrono::system_clock::now()};
}

// The texts of the queued deliveries, in row order; the table is emptied for the next case.
std::vector<std::string> TakeQueued() {
  // Reading also clears, so a second call without a new answer in between returns an empty list.
  // Tests use that to show that a message was not answered.
  std::vector<std::string> out;
  auto rows = orm::FindWhere(model::kMessageDelivery, {});
  EXPECT_TRUE(rows.ok());
  if (rows) {
    for (const auto& row : *rows) out.push_back(row.TextOf("content"));
  }
  (void)orm::Exec("DELETE FROM " + orm::QuoteName(orm::TableName(model::kMessageDelivery)), {});
  return out;
}

// Returns 0 when the insert fails; the failure is already recorded by then, and the caller goes on
// with an id that names no rule.
std::uint64_t InsertRule(const orm::Values& values) {
  auto id = orm::Insert(model::kAutoResponse, values);
  EXPECT_TRUE(id.ok());
  return id.ok() ? *id : 0;
}

// ---- remote variables ----

class RemoteVariables : public EngineFixture {
 protected:
  // Runs one full round: sets the allow list, stores a new rule that points at the loopback
  // endpoint, and answers with it. Repeated calls pile up rules with the same trigger, which does
  // no harm because DoResponse is given the id of the newest one.
  void Answer(const std::string& allowed) {
    LoadConfig({{std::string(kRemoteVarsAllowKey), allowed}});
    // The local values know {phone} but not {total}, so the text that gets queued shows whether
    // the remote values arrived.
    const auto rule = InsertRule({{"trigger_text", orm::Text("total?")},
                                  {"response_template", orm::Text("Total {total} for {phone}")},
                                  {"recipient", orm::Text("sender")},
                                  {"webhook_url", orm::Text(endpoint_.Url("/vars"))},
                                  {"webhook_headers", orm::Text(R"({"x-token":"t1"})")}});
    DoResponse(rule, {}, MessageFrom("total?"));
  }

  LoopbackHttpServer endpoint_;
};

TEST_F(RemoteVariables, TheAnswerRendersTheRemoteValuesOrFallsBackToLocalOnes) {
  // The two blanks are intended: without a remote value {total} renders as nothing, and the blanks
  // on both sides of it remain.
  const std::string fallback = std::string("Total  for ") + kAna;
  // An empty queued list means that no answer at all may be stored, which is different from the
  // fallback text.
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> queued;
  };
  // A filled response_text is used as it is, so Ready {total} keeps its braces, while an empty one
  // lets the template render. The no_reply flag wins even when shortcodes are present. The
  // oversized body is valid JSON with 2 << 20 = 2097152 digits, so only its length can be the
  // reason for the fallback.
  const std::vector<Case> cases{
      {"shortcodes",
       R"({"success":true,"data":{"shortcodes":{"total":3},"response_text":"","no_reply":false}})",
       {std::string("Total 3 for ") + kAna}},
      {"ready answer", R"({"success":true,"data":{"response_text":"Ready {total}"}})", {"Ready {total}"}},
      {"no reply", R"({"success":true,"data":{"no_reply":true,"shortcodes":{"total":3}}})", {}},
      {"not JSON", "<html>bad gateway</html>", {fallback}},
      {"data not an object", R"({"success":true,"data":[1,2]})", {fallback}},
      {"oversized",
       R"({"data":{"shortcodes":{"total":")" + std::string(2 << 20, '9') + R"("}}})",
       {fallback}},
  };
  for (const auto& c : cases) {
    // The endpoint is asked while DoResponse runs, so the reply has to be in place before Answer
    // is called.
    endpoint_.SetReply(200, c.body, "application/json");
    Answer("127.0.0.1");
    EXPECT_EQ(TakeQueued(), c.queued) << c.name;
  }
  // The server keeps the requests of all cases, and the first one belongs to the shortcodes case.
  const auto request = endpoint_.Requests().front();
  // The rule stores the header as x-token; HTTP header names do not depend on case, so it is
  // looked up as X-Token here.
  EXPECT_EQ(request.Header("X-Token"), "t1");
  const auto sent = json::parse(request.body);
  EXPECT_EQ(sent["phone"], kAna);
  EXPECT_EQ(sent["body"], "total?");
  // The flag is sent as the text false, not as a JSON boolean, and an endpoint has to compare it
  // as text.
  EXPECT_EQ(sent["is_group"], "false");
}

TEST_F(RemoteVariables, AHangingEndpointEndsAtTheTimeLimitWithTheLocalAnswer) {
  // The server takes the request but holds back its reply, so Answer returns only once the
  // client's own time limit has passed.
  endpoint_.SetStall(true);
  Answer("127.0.0.1");
  EXPECT_EQ(TakeQueued(), std::vector<std::string>{std::string("Total  for ") + kAna});
  endpoint_.SetStall(false);
}

// The rule's URL comes from a caller: an internal address is reached only when the operator lists it.
TEST_F(RemoteVariables, AnInternalEndpointIsNotAskedUnlessTheOperatorAllowsIt) {
  // This body has no success field, yet the second half of the test expects its value 3: the data
  // alone is enough.
  endpoint_.SetReply(200, R"({"data":{"shortcodes":{"total":3}}})", "application/json");
  Answer("");
  EXPECT_EQ(TakeQueued(), std::vector<std::string>{std::string("Total  for ") + kAna});
  // The fallback text alone would also fit a failed request; the empty list shows that the
  // endpoint was not contacted.
  EXPECT_TRUE(endpoint_.Requests().empty());
  Answer("10.0.0.0/8,127.0.0.0/8");
  EXPECT_EQ(TakeQueued(), std::vector<std::string>{std::string("Total 3 for ") + kAna});
}

// ---- Dialogflow ----

std::string Base64UrlDecode(std::string text) {
  // Turns the URL alphabet back into the standard one and restores the padding that a JWT leaves
  // out. The 256-byte signature of a 2048-bit key, for example, arrives as 342 characters and
  // needs two equals signs to reach 344. A text that can't be decoded gives an empty result, which
  // makes the later parse or signature check fail.
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (text.size() % 4 != 0) text += '=';
  auto bytes = helper::Base64Decode(text);
  return bytes ? *bytes : "";
}

class Dialogflow : public EngineFixture {
 protected:
  void SetUp() override {
    // The base fixture goes first, because the steps below use its folder and its LoadConfig.
    EngineFixture::SetUp();
    // A new key pair is made for each test, so no private key has to be kept with the sources. A
    // failed ASSERT in SetUp also keeps the test body from running.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
    ASSERT_TRUE(key);
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), &BIO_free);
    // The null cipher argument writes the key unencrypted, so it can be read from the account file
    // without a passphrase.
    ASSERT_EQ(PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
    char* data = nullptr;
    // The pointer leads into the buffer owned by the BIO, so the text is copied into a string
    // while pem is still alive.
    const auto length = BIO_get_mem_data(pem.get(), &data);
    const std::string private_pem(data, static_cast<std::size_t>(length));
    key_ = std::move(key);
    // The stream is a temporary that ends with this statement, so the file is flushed and closed
    // before anything reads it.
    std::ofstream(dir_.File("service-account.json")) << json{
        {"type", "service_account"}, {"client_email", "bot@p1.example"}, {"private_key", private_pem}};
    // Both service addresses point at the loopback servers, so the token and intent requests stay
    // on this machine.
    LoadConfig({{"with_dialogflow.enabled", "true"},
                {"with_dialogflow.project_id", "p1"},
                {"with_dialogflow.language", "id"},
                {"with_dialogflow.credentials_path", dir_.File("service-account.json")},
                {"with_dialogflow.token_url", token_.Url("/token")},
                {"with_dialogflow.api_url", api_.Url("")}});
    // Cached tokens outlive a fixture. One left by an earlier test would be used again, and the
    // expected token request would not be made.
    ForgetDialogflowTokens();
  }

  void TearDown() override {
    ForgetDialogflowTokens();
    EngineFixture::TearDown();
  }

  // The lifetime is in seconds and decides whether the next detection can use the cached token or
  // has to ask again.
  void AnswerToken(std::int64_t expires_in) {
    token_.SetReply(200, json{{"access_token", "tok-1"}, {"expires_in", expires_in}}.dump(),
                    "application/json");
  }

  // Only the name and the fallback mark vary between tests; the text Checking. is there to show
  // that the rule's answer is queued and not the service's.
  void AnswerIntent(const std::string& name, bool fallback) {
    api_.SetReply(
        200,
        json{{"queryResult",
              {{"fulfillmentText", "Checking."},
               {"intent",
                {{"displayName", name}, {"name", "projects/p1/agent/intents/7"}, {"isFallback", fallback}}},
               {"parameters", {{"number", "A7"}}}}}}
            .dump(),
        "application/json");
  }

  // The assertion of a token request is an RS256 JWT signed with the service account's key.
  void ExpectSignedAssertion(const testsupport::RecordedRequest& request) {
    // The check needs the assertion to be the last form field, since everything after the equals
    // sign is taken as the token. Its characters need no escaping in a form body, so no unescape
    // step is required.
    const auto at = request.body.find("assertion=");
    ASSERT_NE(at, std::string::npos) << request.body;
    EXPECT_NE(request.body.find("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer"),
              std::string::npos)
        << request.body;
    const auto jwt = request.body.substr(at + std::string("assertion=").size());
    const auto first = jwt.find('.');
    const auto second = jwt.find('.', first + 1);
    // Checking the second dot is enough. With no dot at all, first is npos, first + 1 wraps to 0,
    // and the second search fails as well.
    ASSERT_NE(second, std::string::npos);
    // The signature covers the encoded header and claims with the dot between them, so these bytes
    // are used as received and not decoded first.
    const auto signed_part = jwt.substr(0, second);
    const auto signature = Base64UrlDecode(jwt.substr(second + 1));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // RS256 is RSA with PKCS#1 v1.5 padding over SHA-256. That padding is OpenSSL's default for an
    // RSA key, so only the digest has to be named.
    ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                               signature.size(), reinterpret_cast<const unsigned char*>(signed_part.data()),
                               signed_part.size()),
              1)
        << "the signature verifies with the account's public key";
    EXPECT_EQ(json::parse(Base64UrlDecode(jwt.substr(0, first)))["alg"], "RS256");
    // The claims lie between the two dots, which gives the length second - first - 1.
    const auto claims = json::parse(Base64UrlDecode(jwt.substr(first + 1, second - first - 1)));
    EXPECT_EQ(claims["iss"], "bot@p1.example");
    // The audience has to be the configured token address, here the loopback one, and not a fixed
    // public address.
    EXPECT_EQ(claims["aud"], token_.Url("/token"));
    EXPECT_EQ(claims["scope"], "https://www.googleapis.com/auth/dialogflow");
    EXPECT_GT(claims["exp"].get<std::int64_t>(), claims["iat"].get<std::int64_t>());
  }

  // A function pointer as deleter has no usable default, so it is given even while the pointer is
  // null. The key stays here so that the signature can be checked against the same pair that
  // signed it.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
  LoopbackHttpServer token_;
  LoopbackHttpServer api_;
};

// A token is reused until it is about to expire (renewed a minute early), then fetched anew.
TEST_F(Dialogflow, TheTokenIsSignedWithTheAccountsKeyAndCachedUntilItExpires) {
  struct Case {
    std::int64_t expires_in;
    std::size_t token_requests;  // for two detections
  };
  // With 3600 seconds the token counts as valid for 3540, so the second detection uses it again
  // and one request is enough. With 60 seconds nothing is left after the early minute, so each of
  // the two detections fetches its own.
  for (const auto& c : {Case{3600, 1}, Case{60, 2}}) {
    // Without this the long-lived token of the first case would also serve the second, which would
    // then count 0 requests instead of 2.
    ForgetDialogflowTokens();
    // The server counts over the whole test, so each case is measured as a difference.
    const auto before = token_.Requests().size();
    AnswerToken(c.expires_in);
    AnswerIntent("order.status", false);
    for (int i = 0; i < 2; ++i) {
      auto result = DetectIntentText("p1", "session-1", "where is my order", "id");
      ASSERT_TRUE(result.ok()) << result.error().text;
      EXPECT_EQ(result->intent_display_name, "order.status");
      EXPECT_EQ(result->parameters.at("number"), "A7");
    }
    EXPECT_EQ(token_.Requests().size() - before, c.token_requests) << "expires_in " << c.expires_in;
  }
  ExpectSignedAssertion(token_.Requests().front());
  const auto detect = api_.Requests().front();
  // Project and session are part of the path, while the text and its language travel in the body.
  EXPECT_EQ(detect.target, "/v2/projects/p1/agent/sessions/session-1:detectIntent");
  EXPECT_EQ(detect.Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(json::parse(detect.body)["queryInput"]["text"],
            json({{"text", "where is my order"}, {"languageCode", "id"}}));
}

// The rule whose trigger is the detected intent answers; a fallback intent answers nothing; exact-text
// rules still work when the service fails.
TEST_F(Dialogflow, TheDetectedIntentPicksTheRuleAndItsAnswerIsQueued) {
  InsertRule({{"trigger_text", orm::Text("order.status")},
              {"response_template", orm::Text("Your order is on its way, {phone}")},
              {"recipient", orm::Text("sender")}});
  InsertRule({{"trigger_text", orm::Text("menu")},
              {"response_template", orm::Text("Menu: 1, 2, 3")},
              {"recipient", orm::Text("sender")}});
  // The triggers are cached, so rules inserted directly into the table are not seen until this
  // reload.
  utils::ReloadAutoresponseTriggers();
  AnswerToken(3600);

  AnswerIntent("order.status", false);
  HandleAutorespond(MessageFrom("where is my order"));
  EXPECT_EQ(TakeQueued(), std::vector<std::string>{std::string("Your order is on its way, ") + kAna});
  // Two rules are stored, so one detection per rule would have made 2 requests.
  EXPECT_EQ(api_.Requests().size(), 1u) << "one detection per message, not per rule";

  // The intent name still matches a rule; only the fallback mark has changed, so the mark alone
  // has to stop the answer.
  AnswerIntent("order.status", true);
  HandleAutorespond(MessageFrom("where is my order"));
  EXPECT_TRUE(TakeQueued().empty()) << "a fallback intent answers nothing";

  // The service now fails, and menu is answered because it equals a rule's trigger text, without
  // any detected intent.
  api_.SetReply(500, "oops");
  HandleAutorespond(MessageFrom("menu"));
  EXPECT_EQ(TakeQueued(), std::vector<std::string>{"Menu: 1, 2, 3"});
}

// ---- the beta engine ----

class BetaEngine : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The flag has to be on before the migration, so that the schema is brought up to date with
    // the beta engine enabled.
    LoadConfig({{"app.with_autoreply_beta", "true"}});
    ASSERT_TRUE(orm::MigrateSchema().ok());
  }
  void TearDown() override {
    // The index outlives the test. The configuration is reset first, then the index is reloaded,
    // and the base fixture is torn down last, while the reload no longer needs it.
    LoadConfig();
    ReloadAutoreplyIndex();
    EngineFixture::TearDown();
  }

  // A rule whose one reply action answers with `answer` (a published text template).
  std::uint64_t Rule(const std::string& trigger, const std::string& answer, std::int64_t enabled = 1,
                     const std::string& status = "active") {
    // Three rows make up one rule: the trigger, the template with the answer, and the action that
    // joins their ids. The returned id is the trigger's, the one that the index reports.
    auto rule = orm::Insert(model::kAutoReply, {{"trigger_text", orm::Text(trigger)},
                                                {"enabled", orm::Int(enabled)},
                                                {"message_status", orm::Text(status)}});
    auto reply = orm::Insert(model::kMessageTemplate, {{"content", orm::Text(answer)},
                                                       {"message_type", orm::Text("text")},
                                                       {"template_status", orm::Text("publish")}});
    EXPECT_TRUE(rule.ok() && reply.ok());
    EXPECT_TRUE(
        orm::Insert(model::kAutoReplyAction, {{"trigger_id", orm::Int(static_cast<std::int64_t>(*rule))},
                                              {"reply_id", orm::Int(static_cast<std::int64_t>(*reply))}})
            .ok());
    return *rule;
  }

  std::vector<std::uint64_t> IndexIds() {
    std::vector<std::uint64_t> ids;
    // The ids are taken in the order of the index, so comparing the list also checks the sorting.
    for (const auto& trigger : *AutoreplyIndex()) ids.push_back(trigger.id);
    return ids;
  }
};

TEST_F(BetaEngine, TheIndexHoldsActiveRulesByIdAndIsReloadedWithTheClassicCache) {
  const auto first = Rule("hi", "Hello {name}");
  // The same trigger as the first rule, so that the order of the index decides which one answers.
  const auto second = Rule("hi", "Second hello");
  Rule("off", "never", 0);
  Rule("draft", "never", 1, "inactive");
  const auto promo = Rule("promo", "Promo for {phone}");
  // This is the reload of the classic rules; the beta index has to follow it without a call of its
  // own.
  utils::ReloadAutoresponseTriggers();
  EXPECT_EQ(IndexIds(), (std::vector<std::uint64_t>{first, second, promo}));

  HandleAutoreplyBeta(MessageFrom("hi"));
  EXPECT_EQ(TakeQueued(), std::vector<std::string>{"Hello Ana"}) << "the lowest id answers";
  HandleAutoreplyBeta(MessageFrom("hi", true));
  EXPECT_TRUE(TakeQueued().empty()) << "the account's own messages are not answered";
  HandleAutoreplyBeta(MessageFrom("off"));
  EXPECT_TRUE(TakeQueued().empty()) << "a disabled rule is not in the index";

  // Changes the row directly in the database, past any code that might reload the index, so the
  // next message still meets the old state.
  ASSERT_TRUE(orm::Exec("UPDATE " + orm::QuoteName(orm::TableName(model::kAutoReply)) +
                            " SET message_status = 'inactive' WHERE id = ?",
                        {orm::Int(static_cast<std::int64_t>(first))})
                  .ok());
  HandleAutoreplyBeta(MessageFrom("hi"));
  EXPECT_EQ(TakeQueued(), std::vector<std::string>{"Hello Ana"}) << "the index changes only on reload";
  utils::ReloadAutoresponseTriggers();
  EXPECT_EQ(IndexIds(), (std::vector<std::uint64_t>{second, promo}));
  // With the first rule gone from the index, the second one with the same trigger moves up and
  // answers.
  HandleAutoreplyBeta(MessageFrom("hi"));
  EXPECT_EQ(TakeQueued(), std::vector<std::string>{"Second hello"});
}

// Split mode: a rule edited through a server process renews the rules stamp in the shared settings; the
// sender's routine jobs see it and refill their cache.
TEST_F(EngineFixture, RulesChangedByAnotherProcessReachTheCacheAtTheNextRoutineJobs) {
  utils::ReloadAutoresponseTriggers();
  ASSERT_TRUE(utils::AutoresponseMessages()->empty());
  InsertRule({{"trigger_text", orm::Text("halo")},
              {"response_template", orm::Text("Hi")},
              {"recipient", orm::Text("sender")}});
  doRoutineJobs();
  EXPECT_TRUE(utils::AutoresponseMessages()->empty()) << "no change announced: the cache is kept";
  // What the other process's rules API writes (here through this store, as its row would arrive).
  appsetting::Set(utils::kRulesStampKey, "changed elsewhere");
  doRoutineJobs();
  ASSERT_EQ(utils::AutoresponseMessages()->size(), 1u);
  EXPECT_EQ(utils::AutoresponseMessages()->front().trigger_text, "halo");
}

// ---- receipts ----

TEST_F(EngineFixture, ReceiptsLandOnTheDeliveriesTheyName) {
  // The expected values apply to both W1 and W2, and changed is the number of rows that
  // HandleReceipt reports.
  struct Case {
    json receipt;
    std::int64_t changed;
    std::string status;  // of W1 and W2 after the receipt
    bool read;
    bool delivered;
    std::vector<std::string> errors;
  };
  // A read receipt also fills delivered_at, although no delivered receipt came before it, and both
  // kinds leave the status at sent. An error changes the status, leaves both times null and adds
  // one error entry per row. An unknown id, the type inactive and an empty id list each change 0
  // rows.
  const std::vector<Case> cases{
      {{{"type", "delivered"}, {"message_ids", {"W1", "W2"}}}, 2, "sent", false, true, {}},
      {{{"type", "read"}, {"message_ids", {"W1", "W2"}}, {"timestamp", 1700000000}},
       2,
       "sent",
       true,
       true,
       {}},
      {{{"type", "error"}, {"message_ids", {"W1", "W2"}}, {"code", 463}},
       2,
       "error",
       false,
       false,
       {"delivery: WhatsApp refused the message: 463"}},
      {{{"type", "error"}, {"message_ids", {"NOPE"}}, {"code", 463}}, 0, "sent", false, false, {}},
      {{{"type", "inactive"}, {"message_ids", {"W1"}}}, 0, "sent", false, false, {}},
      {{{"type", "read"}, {"message_ids", json::array()}}, 0, "sent", false, false, {}},
  };
  for (const auto& c : cases) {
    (void)orm::Exec("DELETE FROM " + orm::QuoteName(orm::TableName(model::kMessageDelivery)), {});
    // The table was just emptied, so each case starts with three fresh rows in the state sent, and
    // nothing from the previous receipt can leak into it.
    std::vector<std::uint64_t> ids;
    for (const char* token : {"W1", "W2", "W3"}) {
      ids.push_back(InsertDelivery({{"token", orm::Text(token)}, {"delivery_status", orm::Text("sent")}}));
    }
    EXPECT_EQ(HandleReceipt(c.receipt), c.changed) << c.receipt.dump();
    // Only the first two ids are checked against the case; W3 is named by no receipt and serves as
    // the control row below.
    for (std::size_t i = 0; i < 2; ++i) {
      const auto row = Delivery(ids[i]);
      EXPECT_EQ(row.TextOf("delivery_status"), c.status) << c.receipt.dump();
      EXPECT_EQ(!row.IsNull("read_at"), c.read) << c.receipt.dump();
      EXPECT_EQ(!row.IsNull("delivered_at"), c.delivered) << c.receipt.dump();
      EXPECT_EQ(ErrorContents(ids[i]), c.errors) << c.receipt.dump();
    }
    // Read again after the receipt, because a change that reached too many rows would show here
    // and not on W1 or W2.
    const auto untouched = Delivery(ids[2]);
    EXPECT_EQ(untouched.TextOf("delivery_status"), "sent") << "a row the receipt does not name";
    EXPECT_TRUE(untouched.IsNull("delivered_at") && untouched.IsNull("read_at"));
  }
}

}  // namespace
}  // namespace zelvora::wamd::testing
