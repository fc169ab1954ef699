// tests/unit/http/settings_api_test.cpp: the settings API and the auto-response rules API through the real
// chain over loopback HTTP.
#include <gtest/gtest.h>

#include "dataapi_fixture.hpp"
#include "helper/password.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appserver/api/autoresponse/autoresponse.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::testing {
namespace {

using nlohmann::json;

// Adds nothing to the shared fixture except a name that groups the settings tests. The tests seed
// values with appsetting::Set or send them over HTTP, then compare both the JSON reply and the
// stored text, because a setting is kept as a string even when the API shows it as a number or a
// boolean.
class SettingsApi : public DataApiFixture {};

// The form as the dashboard sends it back: the path members carry the values in effect.
json ValidForm() {
  return {{"app__name", "Zelvora"},
          {"app__timezone", "Asia/Makassar"},
          {"app__telegramlog_enabled", false},
          {"srv__assets_url", "https://cdn.example.com/"},
          {"srv__assets_dir", appsetting::GetString("server.assets_dir")},
          {"srv__port", 3000},
          {"srv__attachment_size", 4096},
          {"srv__base_url", "https://wa.example.com"},
          {"srv__socket_server_url", "wss://wa.example.com"},
          {"srv__cors_origin", "*"},
          {"srv__ip_whitelist", "   "},
          {"srv__ip_blacklist", "10.0.0.1"},
          {"srv__adapter_woowa", true},
          {"wa__version_major", 2},
          {"wa__version_minor", 3000},
          {"wa__version_patch", 7},
          {"wa__max_sleep", 5},
          {"wa__min_sleep", 1},
          {"wa__session_path", appsetting::GetString("whatsapp.sessionmd_path")},
          {"wbh__enabled", false},
          {"dev__enabled", "1"}};
}

TEST_F(SettingsApi, ReadOutGroupsTypedValues) {
  appsetting::Set("telegramlog.enabled", "true");  // only "1" reads true here
  // Stored as text, yet the reply must carry the JSON number 3100, so the read side converts by
  // field.
  appsetting::Set("server.port", "3100");
  StartServer();
  const auto reply = Call("GET", "/api/setting", "", As::kSession);
  EXPECT_EQ(reply["message"], "Get settings success");
  EXPECT_EQ(reply["data"]["application"]["telegramlog_enabled"], false);
  EXPECT_EQ(reply["data"]["server"]["port"], 3100);
  EXPECT_TRUE(reply["data"]["whatsapp"].contains("session_path"));
  EXPECT_EQ(reply["data"]["security"]["api_key"], ApiKey());
  EXPECT_EQ(Send("GET", "/api/setting", "", As::kAnonymous).status, 401);
}

TEST_F(SettingsApi, FormIsTypedValidatedAndWritten) {
  StartServer();
  auto form = ValidForm();
  form["srv__port"] = "3000";
  auto reply = Call("POST", "/api/setting", form.dump());
  EXPECT_EQ(reply["message"], "Invalid input data");
  EXPECT_TRUE(reply["error_message"].is_string()) << reply.dump();

  form = ValidForm();
  form["app__name"] = "";
  form["wa__max_sleep"] = 0;
  form["wbh__enabled"] = true;
  form["wbh__url"] = "not a url";
  reply = Call("POST", "/api/setting", form.dump());
  EXPECT_EQ(reply["errors"], json({{"app_name", "Application name empty"},
                                   {"webhook_url", "Webhook URL invalid"},
                                   {"whatsapp_max_sleep", "Input invalid"}}));
  EXPECT_NE(appsetting::GetString("app.name"), "") << "a refused form writes nothing";

  form = ValidForm();
  form["wbh__enabled"] = true;
  form["wbh__url"] = "https://a.example.com/hook | https://b.example.com/hook|not a url";
  EXPECT_EQ(Call("POST", "/api/setting", form.dump())["errors"],
            json({{"webhook_url", "Webhook URL invalid"}}));
  form["wbh__url"] = "https://a.example.com/hook | https://b.example.com/hook";
  EXPECT_EQ(Call("POST", "/api/setting", form.dump())["code"], 200)
      << "a list of receivers, as the dispatch reads it";

  form = ValidForm();
  form["app__timezone"] = "Mars/Olympus";
  reply = Call("POST", "/api/setting", form.dump());
  ASSERT_EQ(reply, json({{"code", 200}, {"message", "Settings updated"}}));
  EXPECT_EQ(appsetting::GetString("app.timezone"), "Asia/Jakarta");
  EXPECT_EQ(appconfig::GetString("app.timezone"), "Asia/Jakarta");
  EXPECT_EQ(appsetting::GetString("server.port"), "3000");
  EXPECT_EQ(appsetting::GetString("server.use_ip_whitelist"), "0");
  EXPECT_EQ(appsetting::GetString("server.use_ip_blacklist"), "1");
  EXPECT_EQ(appsetting::GetString("api_adapter.woowa"), "1");
  EXPECT_EQ(appsetting::GetString("dev_mode.enabled"), "1");
}

// A caller with the API key must not choose what "/assets/" serves nor what sign-out deletes.
TEST_F(SettingsApi, PathMembersOtherThanTheValuesInEffectAreRefusedAndNothingIsWritten) {
  const auto assets = appsetting::GetString("server.assets_dir");
  const auto session = appsetting::GetString("whatsapp.sessionmd_path");
  StartServer();
  struct Case {
    const char* member;
    std::string value;
    json errors;
  };
  const json assets_error = {{"server_assets_dir", "Assets directory is set in the configuration file"}};
  const json session_error = {{"whatsapp_session_path", "Session path is set in the configuration file"}};
  const Case cases[] = {
      {"srv__assets_dir", "/etc/.", assets_error},         {"srv__assets_dir", assets + "/..", assets_error},
      {"srv__assets_dir", assets + "/", assets_error},     {"wa__session_path", "/etc/passwd", session_error},
      {"wa__session_path", session + ".x", session_error},
  };
  for (const auto& c : cases) {
    auto form = ValidForm();
    form["app__name"] = "Changed";
    form[c.member] = c.value;
    const auto reply = Call("POST", "/api/setting", form.dump());
    EXPECT_EQ(reply["message"], "Invalid input data") << c.value;
    EXPECT_EQ(reply["errors"], c.errors) << c.value;
  }
  EXPECT_EQ(appsetting::GetString("server.assets_dir"), assets);
  EXPECT_EQ(appsetting::GetString("whatsapp.sessionmd_path"), session);
  EXPECT_NE(appsetting::GetString("app.name"), "Changed") << "a refused form writes nothing";

  // A configured session path is the one in effect: the form carries it back.
  appconfig::Set("app.wamd_session_path", "/srv/wa/session.db");
  auto form = ValidForm();
  form["wa__session_path"] = "/srv/wa/session.db";
  EXPECT_EQ(Call("POST", "/api/setting", form.dump())["code"], 200);
  EXPECT_EQ(appsetting::GetString("whatsapp.sessionmd_path"), session) << "the API writes no path";
  appconfig::Set("app.wamd_session_path", "");
}

TEST_F(SettingsApi, ApiKeyNeedsFiveCharactersAndTakesEffectAtOnce) {
  StartServer();
  // Four characters, one below the minimum. The numeric key in the next request fails earlier, on
  // its type, and so gets the other message.
  EXPECT_EQ(Call("POST", "/api/setting/api-key", R"({"api_key":"abcd"})")["message"],
            "Api key should be at least 5 characters long");
  EXPECT_EQ(Call("POST", "/api/setting/api-key", R"({"api_key":5})")["message"], "Invalid input data");
  const auto reply = Call("POST", "/api/setting/api-key", R"({"api_key":"new-key-12345"})");
  EXPECT_EQ(reply["data"]["api_key"], "new-key-12345");
  EXPECT_EQ(ApiKey(), "new-key-12345");
  EXPECT_EQ(Send("GET", "/api/v1/device").status, 200) << "the next call uses the new key";
}

TEST_F(SettingsApi, LoginChangeHashesANewPassword) {
  StartServer();
  // Both faults come back in one reply. The password has seven characters, one short of the limit,
  // and the accepted one further down has exactly eight.
  EXPECT_EQ(Call("POST", "/api/setting/login", R"({"login":"","password":"1234567"})")["errors"],
            json({{"login", "Login required"}, {"password", "Minimum password length 8 characters"}}));
  // Taken after the refused request and before the blank one. A blank password means keep the
  // current one, so the stored hash must stay identical, not merely remain a valid hash.
  const auto old_hash = appsetting::GetString("app.password");
  auto reply = Call("POST", "/api/setting/login", R"({"login":"boss","password":""})");
  EXPECT_EQ(reply["data"], json({{"login", "boss"}, {"new_password", false}}));
  EXPECT_EQ(appsetting::GetString("app.password"), old_hash);
  reply = Call("POST", "/api/setting/login", R"({"login":"boss","password":"12345678"})");
  EXPECT_EQ(reply["data"]["new_password"], true);
  // Only a hash is stored, so the new password is checked by verifying it against the hash rather
  // than by comparing text.
  EXPECT_TRUE(helper::CheckPasswordHash("12345678", appsetting::GetString("app.password")));
}

TEST_F(SettingsApi, V2ReadsNumbersLenientlyAndSwitchesStrictly) {
  // Sets the lower bound that the submitted maximum collides with: 3 is below 5, so the maximum
  // ends up as 6, one above the minimum.
  appsetting::Set("whatsapp.min_sleep", "5");
  StartServer();
  // Valid JSON, but an array has no setting names to read.
  EXPECT_EQ(Call("POST", "/api/v2/setting", "[1,2]")["message"], "Setting format invalid");
  const auto reply = Call("POST", "/api/v2/setting", R"({"wa_max_sleep":3,"wa_time_correction_plus":0,
      "wa_version_patch":0,"wa_typing_speed":"12s","wa_time_correction_minus":-3,"wa_warmup_seconds":2.5,
      "wa_pause":"on","webhook_enabled":"yes","app_name":"Shop","smtp_password":"","unknown":1})");
  EXPECT_EQ(reply["code"], 200);
  EXPECT_EQ(appsetting::GetString("whatsapp.max_sleep"), "6");
  // Zero is lifted to 1 for this field, while version_patch in the same request keeps its 0, so
  // the lower limit depends on the field.
  EXPECT_EQ(appsetting::GetString("whatsapp.time_correction_plus"), "1");
  EXPECT_EQ(appsetting::GetString("whatsapp.version_patch"), "0");
  // The results match keeping the digits and dropping everything else: "12s" gives 12, -3 gives 3
  // and 2.5 gives 25, not 2 or 3.
  EXPECT_EQ(appsetting::GetString("whatsapp.typing_speed"), "12");
  EXPECT_EQ(appsetting::GetString("whatsapp.time_correction_minus"), "3");
  EXPECT_EQ(appsetting::GetString("whatsapp.warmup_seconds"), "25");
  // Switches accept only certain words: "on" is not one of them and reads as off, while "yes"
  // turns the webhook on.
  EXPECT_EQ(appsetting::GetString("sender.pause"), "0");
  EXPECT_EQ(appsetting::GetString("webhook.enabled"), "1");
  EXPECT_EQ(appsetting::GetString("app.name"), "Shop");
  EXPECT_EQ(reply["data"]["wa_pause"], "0");
  // The reply reports the adjusted value, not the submitted 3, so a client sees what was really
  // stored.
  EXPECT_EQ(reply["data"]["wa_max_sleep"], 6);
  EXPECT_FALSE(reply["data"].contains("unknown"));
}

// The durable switch reaches the table from the whole form (only when the form names it), from v2 and from
// the read-out; a form from before the switch leaves it alone.
TEST_F(SettingsApi, TheDurableSwitchIsReachableFromTheFormAndFromV2) {
  StartServer();
  auto form = ValidForm();
  form["wbh__durable"] = true;
  ASSERT_EQ(Call("POST", "/api/setting", form.dump())["code"], 200);
  EXPECT_EQ(appsetting::GetString("webhook.durable"), "1");
  EXPECT_EQ(Call("GET", "/api/setting", "", As::kSession)["data"]["webhook"]["durable"], true);
  ASSERT_EQ(Call("POST", "/api/setting", ValidForm().dump())["code"], 200);
  EXPECT_EQ(appsetting::GetString("webhook.durable"), "1") << "a form without the member keeps it";
  form["wbh__durable"] = "yes";
  EXPECT_EQ(Call("POST", "/api/setting", form.dump())["message"], "Invalid input data");

  const auto reply =
      Call("POST", "/api/v2/setting", R"({"webhook_durable":false,"webhook_send_receipt_hook":true})");
  EXPECT_EQ(reply["data"]["webhook_durable"], "0");
  EXPECT_EQ(appsetting::GetString("webhook.durable"), "0");
  EXPECT_EQ(appsetting::GetString("webhook.send_receipt_hook"), "1");
  EXPECT_EQ(Call("GET", "/api/setting", "", As::kSession)["data"]["webhook"]["send_receipt_hook"], true);
}

// The Telegram token, the webhook's header value and the SMTP password are write-only: replies say set
// or unset, a form sending the shown placeholder back keeps the stored value, and the log never has them.
TEST_F(SettingsApi, SecretsAreWriteOnlyAndStayOutOfTheLog) {
  appsetting::Set("telegramlog.bot_token", "123:BOT-SECRET");
  appsetting::Set("webhook.header_value", "HEADER-SECRET");
  StartServer();
  auto read = Call("GET", "/api/setting", "", As::kSession);
  EXPECT_EQ(read["data"]["application"]["telegramlog_token"], "********");
  EXPECT_EQ(read["data"]["webhook"]["header_value"], "********");

  ::testing::internal::CaptureStderr();  // log lines go to stderr
  auto form = ValidForm();
  form["app__telegramlog_token"] = read["data"]["application"]["telegramlog_token"];
  form["wbh__header_value"] = "";
  ASSERT_EQ(Call("POST", "/api/setting", form.dump())["code"], 200);
  EXPECT_EQ(appsetting::GetString("telegramlog.bot_token"), "123:BOT-SECRET") << "the placeholder keeps it";
  EXPECT_EQ(appsetting::GetString("webhook.header_value"), "") << "an empty value clears it";
  EXPECT_EQ(Call("GET", "/api/setting", "", As::kSession)["data"]["webhook"]["header_value"], "");

  const auto reply =
      Call("POST", "/api/v2/setting", R"({"telegram_bot_token":"********","smtp_password":"SMTP-SECRET",
      "webhook_header_value":"V2-SECRET","webhook_url":"https://user:URL-PASS@hooks.example.com/in?token=URL-TOKEN"})");
  logger::Flush();
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply["data"],
            json({{"smtp_password", "********"},
                  {"telegram_bot_token", "********"},
                  {"webhook_header_value", "********"},
                  {"webhook_url", "https://user:URL-PASS@hooks.example.com/in?token=URL-TOKEN"}}));
  EXPECT_EQ(appsetting::GetString("telegramlog.bot_token"), "123:BOT-SECRET");
  EXPECT_EQ(appsetting::GetString("smtp.password"), "SMTP-SECRET");
  EXPECT_EQ(appsetting::GetString("webhook.header_value"), "V2-SECRET");
  for (const auto* secret : {"BOT-SECRET", "SMTP-SECRET", "V2-SECRET", "URL-PASS", "URL-TOKEN"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
  EXPECT_NE(log.find("https://hooks.example.com/in?token=***"), std::string::npos) << log;
}

// Through either form, a webhook receiver on an internal address is refused and nothing is written.
TEST_F(SettingsApi, WebhookReceiversOnInternalAddressesAreRefused) {
  appsetting::Set("webhook.url", "https://hooks.example.com/old");
  StartServer();
  auto form = ValidForm();
  form["wbh__enabled"] = true;
  form["wbh__url"] = "http://169.254.169.254/latest";
  form["app__name"] = "Changed";
  EXPECT_EQ(Call("POST", "/api/setting", form.dump())["errors"],
            json({{"webhook_url", "Webhook URL points to an internal address"}}));
  const auto v2 =
      Call("POST", "/api/v2/setting", R"({"app_name":"Changed","webhook_url":"http://[::1]:8080/x"})");
  EXPECT_EQ(v2, json({{"code", 400}, {"message", "Webhook URL points to an internal address"}}));
  EXPECT_EQ(appsetting::GetString("webhook.url"), "https://hooks.example.com/old");
  EXPECT_NE(appsetting::GetString("app.name"), "Changed");

  EXPECT_EQ(Call("POST", "/api/v2/setting", R"({"webhook_url":"https://hooks.example.com/new"})")["code"],
            200);
  EXPECT_EQ(appsetting::GetString("webhook.url"), "https://hooks.example.com/new");
}

class RulesApi : public DataApiFixture {
 protected:
  // Complete rule that passes validation. The trigger is a parameter because two rules may not
  // share one.
  json Rule(const std::string& trigger) {
    return {{"title", "Greeting"},
            {"description", "says hi"},
            {"trigger_text", trigger},
            {"response_action", "auto_reply"},
            {"response_template", "Hi {name}"},
            {"recipient", "sender"},
            {"status", "active"}};
  }
};

TEST_F(RulesApi, CreationIsValidated) {
  StartServer();
  auto reply = Send("POST", "/api/v1/autoresponse", "{}");
  // Compared as raw text because parsing would lose the key order; position 0 means the body
  // starts with exactly this prefix.
  EXPECT_EQ(reply.body.find("{\"code\":400,\"errors\":"), 0u) << reply.body;
  const auto errors = json::parse(reply.body)["errors"];
  // A missing action fails two checks, and both messages are kept, in this order.
  EXPECT_EQ(errors["response_action"], json({"Response Action empty", "Invalid action"}));
  for (const auto* key : {"title", "description", "response_template", "recipient", "trigger_text", "status"})
    EXPECT_TRUE(errors.contains(key)) << key;

  auto form = Rule("halo");
  form["response_action"] = "reply";
  form["allowed_jid"] = "6281234";
  // The star is accepted in the next test beside a full address, so "x" is what spoils this list.
  // The field is sent as disallow_jid but reported as disallowed_jid.
  form["disallow_jid"] = "*, x";
  EXPECT_EQ(Call("POST", "/api/v1/autoresponse", form.dump())["errors"],
            json({{"allowed_jid", {"Invalid parameter"}},
                  {"disallowed_jid", {"Invalid parameter"}},
                  {"response_action", {"Invalid action"}}}));
  EXPECT_EQ(orm::Count(model::kAutoResponse).value(), 0);
}

// A number typed into a rule's recipients is stored as its address, on creation and on update, so one
// number never gives two recipient or contact rows; "sender" and full addresses stay as typed.
TEST_F(RulesApi, RecipientNumbersAreStoredAsAddresses) {
  StartServer();
  struct Case {
    std::string typed;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"081234567890", "6281234567890@s.whatsapp.net"},
      {"6281234567890", "6281234567890@s.whatsapp.net"},
      {"sender, +62 812-3456-7890", "sender, 6281234567890@s.whatsapp.net"},
      {"120363000000000001", "120363000000000001@g.us"},
      {"sender, 120363000000000000@g.us", "sender, 120363000000000000@g.us"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto form = Rule("rule" + std::to_string(++n));
    form["recipient"] = c.typed;
    const auto created = Call("POST", "/api/v1/autoresponse", form.dump());
    ASSERT_EQ(created["message"], "Save data success") << created.dump();
    const auto id = created["data"]["id"].get<int>();
    auto row = orm::FindById(model::kAutoResponse, static_cast<std::uint64_t>(id));
    ASSERT_TRUE(row.ok() && row->has_value());
    EXPECT_EQ((*row)->TextOf("recipient"), c.stored) << "created";
    ASSERT_EQ(Call("POST", "/api/v1/autoresponse/" + std::to_string(id),
                   json({{"recipient", "sender"}}).dump())["message"],
              "Data Updated");
    Call("POST", "/api/v1/autoresponse/" + std::to_string(id), json({{"recipient", c.typed}}).dump());
    row = orm::FindById(model::kAutoResponse, static_cast<std::uint64_t>(id));
    EXPECT_EQ((*row)->TextOf("recipient"), c.stored) << "updated";
  }
}

TEST_F(RulesApi, CreateListUpdateDelete) {
  int reloads = 0;
  // The handler holds a reference to the local counter, so it is removed at the end of the test,
  // before that counter goes out of scope.
  appserver::api::autoresponse::SetRulesChangedHandler([&reloads] { ++reloads; });
  StartServer();
  auto form = Rule("halo");
  form["allowed_jid"] = "*, 6281234567890@s.whatsapp.net";
  form["enabled"] = false;
  form["quote_message"] = true;
  const auto created = Call("POST", "/api/v1/autoresponse", form.dump());
  ASSERT_EQ(created["message"], "Save data success") << created.dump();
  const auto id = created["data"]["id"].get<int>();
  EXPECT_EQ(reloads, 1);
  // The blanks are trimmed before the duplicate check, so "  halo " collides with the stored
  // "halo".
  EXPECT_EQ(Call("POST", "/api/v1/autoresponse", Rule("  halo ").dump())["errors"],
            json({{"trigger_text", {"Trigger text exists"}}}));

  auto list = Call("GET", "/api/v1/autoresponse");
  ASSERT_EQ(list["data"].size(), 1u);
  EXPECT_EQ(list["data"][0]["enabled"], true) << "false takes the column default";
  EXPECT_EQ(list["data"][0]["quote_message"], true);
  EXPECT_EQ(list["data"][0]["response_type"], "text");

  const auto target = "/api/v1/autoresponse/" + std::to_string(id);
  EXPECT_EQ(Call("POST", target, R"({"status":"gone"})")["errors"],
            json({{"status", {"Parameter invalid"}}}));
  EXPECT_EQ(Call("POST", target, R"({"webhook_url":"no url here"})")["message"], "Webhook URL invalid");
  // Unlike creation, an update stores an explicit false. The bad recipient list is skipped without
  // failing the request, whereas the bad status and URL above were refused outright, and the title
  // loses its outer blanks.
  auto updated = Call("POST", target, R"({"enabled":false,"recipient":"sender, word","title":" New "})");
  EXPECT_EQ(updated["message"], "Data Updated");
  list = Call("GET", "/api/v1/autoresponse");
  EXPECT_EQ(list["data"][0]["enabled"], false);
  EXPECT_EQ(list["data"][0]["recipient"], "sender") << "an invalid list keeps the old value";
  EXPECT_EQ(list["data"][0]["title"], "New");
  // With a full group address as the second entry the list is valid, and its text is stored
  // unchanged.
  Call("POST", target, R"({"recipient":"sender, 120363000000000000@g.us"})");
  EXPECT_EQ(Call("GET", "/api/v1/autoresponse")["data"][0]["recipient"], "sender, 120363000000000000@g.us");
  EXPECT_EQ(Call("POST", "/api/v1/autoresponse/999", "{}")["message"], "Save data failed");

  EXPECT_EQ(Call("DELETE", target),
            json({{"code", 200}, {"data", {{"id", id}, {"title", "New"}}}, {"message", "Data deleted"}}));
  EXPECT_EQ(Call("DELETE", target)["message"], "Data not found");
  EXPECT_EQ(Call("DELETE", "/api/v1/autoresponse/abc")["message"], "Data not found");
  // With no rules left, data is null rather than an empty array.
  EXPECT_TRUE(Call("GET", "/api/v1/autoresponse")["data"].is_null());
  appserver::api::autoresponse::SetRulesChangedHandler(nullptr);
}

TEST_F(RulesApi, WebhookUrlGetsHashedKeyHeaders) {
  StartServer();
  const auto id = Call("POST", "/api/v1/autoresponse", Rule("hook").dump())["data"]["id"].get<int>();
  appsetting::Set("webhook.header_value", "");
  EXPECT_EQ(Call("POST", "/api/v1/autoresponse/" + std::to_string(id),
                 R"({"webhook_url":"https://hooks.example.com/in"})")["message"],
            "Data Updated");
  // The headers are a JSON document stored as a string inside the reply, hence the second parse.
  const auto headers =
      json::parse(Call("GET", "/api/v1/autoresponse")["data"][0]["webhook_headers"].get<std::string>());
  ASSERT_TRUE(headers.is_object());
  const auto value = headers.begin().value().get<std::string>();
  // Any of the three bcrypt version letters will do, but the cost must be 14.
  EXPECT_TRUE(value.starts_with("$2a$14$") || value.starts_with("$2b$14$") || value.starts_with("$2y$14$"))
      << value;
}

// The test box: the auto-responder's own match (whole text, exact, case-sensitive), the answer rendered,
// the near misses explained, and nothing queued.
TEST_F(RulesApi, TheTestBoxShowsWhichRuleAnswersAndWhyOthersDoNot) {
  StartServer();
  auto greeting = Rule("Halo");
  greeting["response_template"] = "Hi {phone}";
  const auto id = Call("POST", "/api/v1/autoresponse", greeting.dump())["data"]["id"].get<int>();
  auto draft = Rule("promo");
  draft["status"] = "draft";
  ASSERT_EQ(Call("POST", "/api/v1/autoresponse", draft.dump())["code"], 200);
  auto regex = Rule("menu");
  regex["is_regex"] = true;
  ASSERT_EQ(Call("POST", "/api/v1/autoresponse", regex.dump())["code"], 200);

  const auto hit = Call("POST", "/api/v1/autoresponse/test", R"({"text":"Halo"})");
  ASSERT_EQ(hit["code"], 200) << hit.dump();
  EXPECT_EQ(hit["data"]["matched"], true);
  EXPECT_EQ(hit["data"]["rule"]["id"], id);
  EXPECT_EQ(hit["data"]["rule"]["answer"], "Hi 6281234567890");

  struct Miss {
    const char* text;
    const char* reason;
  };
  for (const auto& [text, reason] :
       {Miss{"halo", "case"}, Miss{"Halo ", "blanks"}, Miss{"promo", "draft"}, Miss{"menu", "regex"}}) {
    const auto reply = Call("POST", "/api/v1/autoresponse/test", json{{"text", text}}.dump());
    EXPECT_EQ(reply["data"]["matched"], false) << text;
    ASSERT_EQ(reply["data"]["near_misses"].size(), 1u) << text << reply.dump();
    EXPECT_EQ(reply["data"]["near_misses"][0]["reason"], reason) << text;
  }
  EXPECT_EQ(Call("POST", "/api/v1/autoresponse/test", R"({"text":1})")["code"], 400);
  EXPECT_EQ(orm::Count(model::kMessageDelivery).value(), 0) << "the test box never queues an answer";
  EXPECT_EQ(Call("GET", "/api/v1/autoresponse")["data"][0]["hit_count"], 0);
}

}  // namespace
}  // namespace zelvora::testing
