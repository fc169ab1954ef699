// tests/unit/http/home_api_test.cpp: the home endpoints, engine commands and remote scan through the real
// chain over loopback HTTP.
#include <gtest/gtest.h>

#include <filesystem>

#include "dataapi_fixture.hpp"
#include "helper/timeutil.hpp"
#include "model/model.hpp"
#include "modules/apiauth/apiauth.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/orm/orm.hpp"
#include "modules/wamd/engine_internal.hpp"
#include "modules/wamd/wamd.hpp"
#include "state/state.hpp"
#include "support/temp_dir.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora::testing {
namespace {

using nlohmann::json;

// Exercises the home, command and remote scan endpoints over HTTP, with the database and settings
// as the other side of each check. A test seeds rows or settings, sends a request under a chosen
// identity (none, API key or session), then compares the JSON reply or reads back the setting the
// request should have written. Where an engine would normally supply a value, such as a link code
// or QR text, most tests write the setting themselves; the number check test runs an emulated
// engine instead.
class HomeApi : public DataApiFixture {};

// Inserts one delivery row; both times must be parseable because the parse results are
// dereferenced unchecked. The content is 200 characters long so that the device test can see it
// shortened. A failed ASSERT leaves only this helper, not the calling test.
void AddDelivery(const std::string& jid, const std::string& status, const std::string& send_after,
                 const std::string& updated_at = "") {
  orm::Values values = {{"jid", orm::Text(jid)},
                        {"delivery_status", orm::Text(status)},
                        {"content", orm::Text(std::string(200, 'x'))},
                        {"send_after", orm::Value{*orm::ParseDbTime(send_after)}}};
  // Without an explicit time the column is left out of the insert, and the feeds test expects such
  // a row to count as sent today.
  if (!updated_at.empty()) values.emplace_back("updated_at", orm::Value{*orm::ParseDbTime(updated_at)});
  ASSERT_TRUE(orm::Insert(model::kMessageDelivery, values).ok());
}

TEST_F(HomeApi, BareApiPathsAndOtherMethodsAnswerApiV1) {
  StartServer();
  for (const auto& [method, target, as] :
       std::vector<std::tuple<std::string, std::string, As>>{{"GET", "/api/", As::kAnonymous},
                                                             {"DELETE", "/api", As::kAnonymous},
                                                             {"PUT", "/api/v1/messages", As::kApiKey},
                                                             {"PATCH", "/api/feeds", As::kAnonymous},
                                                             {"GET", "/api/login", As::kAnonymous}}) {
    const auto reply = Call(method, target, "", as);
    EXPECT_EQ(reply, json({{"code", 200}, {"message", "Api v1"}})) << method << " " << target;
  }
  // Under /api/v1 the key check comes before the catch-all answer: the same request with a key got
  // "Api v1" above.
  EXPECT_EQ(Send("PUT", "/api/v1/messages", "", As::kAnonymous).status, 401);
}

TEST_F(HomeApi, PingNeedsTheDashboardSession) {
  StartServer();
  EXPECT_EQ(Call("GET", "/api/ping", "", As::kApiKey),
            json({{"code", 401}, {"message", "Not logged in"}, {"success", false}}));
  appsetting::Set("sender.is_online", "1");
  appsetting::Set("sender.phone_number", "6281234567890");
  const auto reply = Call("GET", "/api/ping", "", As::kSession);
  EXPECT_EQ(reply["code"], 200);
  EXPECT_EQ(reply["data"]["status"], "online");
  EXPECT_EQ(reply["data"]["phone"], "6281234567890");
  EXPECT_TRUE(reply["data"]["expired_unix_at"].is_number_integer());
  // The dashboard's pages send their web token, which holds the session; a junk header beside the
  // cookie is no session.
  appserver::Request page;
  page.remote_ip = "127.0.0.1";
  const auto ping = [&](std::vector<std::pair<std::string, std::string>> headers) {
    return json::parse(Fetch(port(), {.target = "/api/ping", .headers = std::move(headers)}).body)["code"];
  };
  EXPECT_EQ(ping({{"Authorization", "Bearer " + *apiauth::BuildWebToken(page)}}), 200);
  EXPECT_EQ(ping({{"Cookie", SessionCookie()}, {"Authorization", "Bearer junk"}}), 401);
}

TEST_F(HomeApi, FeedsCountDeliveriesAndRefuseWithoutKey) {
  // The rows share one send_after, so only updated_at can separate them. Two are sent, but the one
  // last updated in 2000 is not today's, which gives message_sent 2 and message_sent_today 1 of a
  // total of 4.
  AddDelivery("6281@s.whatsapp.net", "sent", "2026-12-01 10:00:00", "2000-01-01 10:00:00");  // sent long ago
  AddDelivery("6281@s.whatsapp.net", "sent", "2026-12-01 10:00:00");
  AddDelivery("6282@s.whatsapp.net", "pending", "2026-12-01 10:00:00");
  AddDelivery("6282@s.whatsapp.net", "error", "2026-12-01 10:00:00");
  StartServer();
  // The reverse of ping: this route takes the key and refuses a session.
  const auto refused = Send("GET", "/api/feeds", "", As::kSession);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(json::parse(refused.body)["message"], "Unauthorized");

  const auto feeds = Call("GET", "/api/feeds");
  EXPECT_EQ(feeds["message"], "Get feeds");
  EXPECT_EQ(feeds["data"]["stats"], json({{"contacts", 0},
                                          {"message_error", 1},
                                          {"message_pending", 1},
                                          {"message_sent", 2},
                                          {"message_sent_today", 1},
                                          {"message_total", 4}}));
  EXPECT_EQ(feeds["data"]["version"], "2.7.2");
  // The numeric form of the version above, two digits each for the later parts: 2.7.2 gives 2 07
  // 02. The two expectations have to change together.
  EXPECT_EQ(feeds["data"]["build_version"], 20702);
  EXPECT_TRUE(feeds["data"]["update_hash"].contains("online_status"));
}

TEST_F(HomeApi, DeviceInfoListsTheNewestDeliveryOfEachChat) {
  AddDelivery("6281@s.whatsapp.net", "sent", "2026-12-01 10:00:00");
  AddDelivery("6281@s.whatsapp.net", "sent", "2026-12-01 11:00:00");
  AddDelivery("6281@s.whatsapp.net", "pending", "2026-12-01 09:00:00");
  AddDelivery("6282@s.whatsapp.net", "error", "2026-12-01 12:00:00");
  appsetting::Set("sender.is_online", "true");  // read as a switch: online; as text: not "1"
  appsetting::Set("smtp.password", "do-not-send");
  appsetting::Set("app.upload_folder", "/not/the/folder/in/use");
  std::filesystem::create_directories(folder_.path() / "uploads");
  StartServer();
  const auto reply = Send("GET", "/api/v1/device");
  const auto info = json::parse(reply.body);
  EXPECT_EQ(info["message"], "Get device info");
  EXPECT_EQ(info["data"]["status"], "online");
  EXPECT_EQ(info["data"]["is_online"], false);
  EXPECT_EQ(info["data"]["total_pesan"], 4);
  EXPECT_EQ(info["data"]["settings"]["upload_dir"], (folder_.path() / "uploads").string())
      << "the folder files are stored in (the configuration key), not the setting's text";
  const auto& messages = info["data"]["messages"];
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["jid"], "6282@s.whatsapp.net");
  EXPECT_EQ(messages[1]["jid"], "6281@s.whatsapp.net");
  EXPECT_EQ(messages[1]["delivery_status"], "pending") << "the newest row of the chat, by id";
  EXPECT_EQ(messages[1]["message_content"].get<std::string>().size(), 128u);
  EXPECT_EQ(info["data"]["settings"]["smtp_password"], "");
  // The device settings keep their documented member order.
  EXPECT_LT(reply.body.find("\"login\""), reply.body.find("\"api_key\""));
  EXPECT_LT(reply.body.find("\"upload_dir\""), reply.body.find("\"is_ipv6\""));
}

TEST_F(HomeApi, PendingLinkCodeCheck) {
  StartServer();
  // Read once, so the expiry written below and the formatted date expected at the end come from
  // the same second.
  const auto now = helper::UnixTimestamp();
  appsetting::Set("whatsapp.walogin_otp_code", "");
  // No code yet but time left means the caller should keep waiting, answered with 400. Once the
  // time has passed, the empty code is returned with 200, which ends the wait.
  appsetting::Set("whatsapp.otp_code_expired_date", now + 60);
  EXPECT_EQ(Call("GET", "/api/v1/check-waotp"),
            json({{"code", 400}, {"message", "Get OTP Code"}, {"success", false}}));
  appsetting::Set("whatsapp.otp_code_expired_date", now - 60);
  auto reply = Call("GET", "/api/v1/check-waotp");
  EXPECT_EQ(reply["code"], 200);
  EXPECT_EQ(reply["data"]["code"], "");
  appsetting::Set("whatsapp.walogin_otp_code", "ABCD-1234");
  appsetting::Set("whatsapp.otp_code_expired_date", now + 60);
  reply = Call("GET", "/api/v1/check-waotp");
  EXPECT_EQ(reply["data"]["code"], "ABCD-1234");
  EXPECT_EQ(reply["data"]["expire_date"], helper::FormatLocalTime(now + 60));
}

// Replaces the process exit with an exception, so a command that ends the program can be tested
// without ending the test binary. The handler throws rather than returns, so the code after the
// exit call does not run, as with a real exit.
class CommandApi : public DataApiFixture {
 protected:
  void SetUp() override {
    DataApiFixture::SetUp();
    wamd::SetExitHandler(
        [](int status) -> void { throw std::runtime_error("exit " + std::to_string(status)); });
  }
  void TearDown() override {
    // Removed before the base teardown, so the throwing handler does not stay behind for later
    // tests.
    wamd::SetExitHandler(nullptr);
    DataApiFixture::TearDown();
  }
};

TEST_F(CommandApi, MalformedCommandsAreRefused) {
  StartServer();
  EXPECT_EQ(Call("POST", "/api/command", "not json", As::kSession),
            json({{"code", 400}, {"message", "Invalid request"}}));
  // The body is valid JSON but the command is a number, which gets a different message from a body
  // that cannot be parsed.
  EXPECT_EQ(Call("POST", "/api/command", R"({"command":5})", As::kSession),
            json({{"code", 400}, {"message", "Command invalid"}}));
  EXPECT_EQ(Send("POST", "/api/command", R"({"command":"reset"})", As::kAnonymous).status, 401);
  // An unknown name is echoed and acknowledged like a known one, so "Command sent" does not show
  // that anything acted on it. That is why the next test reads the settings.
  const auto unknown = Call("POST", "/api/command", R"({"command":"dance"})", As::kSession);
  EXPECT_EQ(unknown, json({{"code", 200}, {"data", {{"command", "dance"}}}, {"message", "Command sent"}}));
}

TEST_F(CommandApi, PauseResumeResetAndScanWriteTheirSettings) {
  StartServer();
  auto reply = Call("POST", "/api/command", R"({"command":"pause_sender"})");
  EXPECT_EQ(reply["message"], "Command sent");
  EXPECT_TRUE(reply["data"].contains("send_at"));
  EXPECT_EQ(appsetting::GetString("sender.pause"), "1");
  Call("POST", "/api/command", R"({"command":"start_sender"})");
  EXPECT_EQ(appsetting::GetString("sender.pause"), "0");
  Call("POST", "/api/command", R"({"command":"reset"})");
  EXPECT_EQ(appsetting::GetString("command.sender"), "reset");

  reply = Call("POST", "/api/command", R"({"command":"scanmd"})");
  EXPECT_EQ(appsetting::GetString("sendermd.qr_must_scan"), "1");
  const auto expiry = appsetting::GetInt("sendermd.qr_expired_date");
  // The scan window is 50 seconds; the tolerance of 2 covers clock ticks between the request and
  // this line.
  EXPECT_NEAR(static_cast<double>(expiry), static_cast<double>(helper::UnixTimestamp() + 50), 2.0);
  // The reply carries the expiry as a string, while the setting is read as an integer.
  EXPECT_EQ(reply["data"]["expired_unix_at"], std::to_string(expiry));
}

TEST_F(CommandApi, LinkCodeRequestValidatesThePhone) {
  StartServer();
  EXPECT_EQ(Call("POST", "/api/command", R"({"command":"walogin_otp"})"),
            json({{"code", 400}, {"errors", {{"phone", {"Phone empty"}}}}, {"message", "Phone empty"}}));
  // Sixteen digits are refused; the thirteen-digit number below is accepted.
  EXPECT_EQ(
      Call("POST", "/api/command", R"({"command":"walogin_otp","phone":"6281234567890123"})")["message"],
      "invalid phone number");
  EXPECT_NE(appsetting::GetString("command.walogin_with_otp"), "1") << "a refused request writes nothing";
  // Success is an empty object here, without the "Command sent" message other commands return.
  EXPECT_EQ(Call("POST", "/api/command", R"({"command":"walogin_otp","phone":"6281234567890"})"),
            json::object());
  EXPECT_EQ(appsetting::GetString("command.walogin_with_otp"), "1");
  EXPECT_EQ(appsetting::GetString("whatsapp.set_phone"), "6281234567890");
}

TEST_F(CommandApi, StopSenderEndsTheCombinedProcess) {
  StartServer();
  const auto reply = Send("POST", "/api/command", R"({"command":"stop_sender"})");
  EXPECT_NE(reply.status, 200) << "the process ends before a reply is written";
  // The setting has to be written before the exit, since the throwing handler skips whatever
  // follows it.
  EXPECT_EQ(appsetting::GetString("command.close_app_sender"), "1");
}

TEST_F(HomeApi, LinkCodeEndpointNeedsTheApiKeyAndServesTheEnginesCode) {
  StartServer();
  EXPECT_EQ(Send("GET", "/api/v1/otp-link-code", "", As::kSession).status, 401);
  appsetting::Set("whatsapp.walogin_otp_code", "");
  // The expiry lies ahead, so the missing code alone causes the refusal. Unlike check-waotp, which
  // reads the same settings, this reply has no success member.
  appsetting::Set("whatsapp.otp_code_expired_date", helper::UnixTimestamp() + 30);
  EXPECT_EQ(Call("GET", "/api/v1/otp-link-code"), json({{"code", 400}, {"message", "Code not found"}}));
  appsetting::Set("whatsapp.walogin_otp_code", "WXYZ-9876");
  EXPECT_EQ(Call("GET", "/api/v1/otp-link-code")["data"]["code"], "WXYZ-9876");
}

// The steps build on each other: each one removes the reason for the previous refusal, and the id
// from the accepted request is used until the end.
TEST_F(HomeApi, RemoteScanFlow) {
  StartServer();
  EXPECT_EQ(Call("POST", "/api/v1/remote-scan")["message"], "Invalid access") << "remote scan is off";
  appconfig::Set("app.enable_remote_scan", true);
  appsetting::Set("sender.is_online", "1");
  EXPECT_EQ(Call("POST", "/api/v1/remote-scan")["message"], "Sender already online");
  appsetting::Set("sender.is_online", "0");
  const auto request = Call("POST", "/api/v1/remote-scan");
  ASSERT_EQ(request["code"], 200) << request.dump();
  EXPECT_EQ(request["success"], true);
  const auto id = request["data"]["request_id"].get<std::string>();
  // A remote request raises the same flag as the scanmd command.
  EXPECT_EQ(appsetting::GetString("sendermd.qr_must_scan"), "1");

  EXPECT_EQ(Call("GET", "/api/v1/remote-scan/other-id")["message"], "Invalid request id");
  // Plays the engine's part by publishing the QR text that the poll should return.
  appsetting::Set("sendermd.qr_code", "2@qr-text");
  auto code = Call("GET", "/api/v1/remote-scan/" + id);
  EXPECT_EQ(code["data"]["login_code"], "2@qr-text");
  // Polling reports the expiry fixed by the request and does not extend it.
  EXPECT_EQ(code["data"]["expired_timestamp"], request["data"]["expired_timestamp"]);
  appsetting::Set("sendermd.qr_expired_date", helper::UnixTimestamp() - 1);
  EXPECT_EQ(Call("GET", "/api/v1/remote-scan/" + id)["message"], "Request expired");
  // With the stored id empty, an empty id in the path would compare equal to it, so the route
  // itself must not match.
  appsetting::Set("sendermd.remote_qr_id", "");
  EXPECT_EQ(Call("GET", "/api/v1/remote-scan/")["code"], 404) << "no id: not this route";
  appconfig::Set("app.enable_remote_scan", false);
  // The stored id is gone and the time has passed, yet the reply is "Not enabled": the switch is
  // checked first.
  EXPECT_EQ(Call("GET", "/api/v1/remote-scan/" + id)["message"], "Not enabled");
}

TEST_F(HomeApi, ScanAccessKeys) {
  StartServer();
  EXPECT_EQ(Call("POST", "/api/remote-access", R"({"client":""})")["message"], "Invalid access");
  const auto reply = Call("POST", "/api/remote-access", R"({"client":"android"})");
  ASSERT_EQ(reply["code"], 200);
  EXPECT_TRUE(reply["data"]["public_key"].get<std::string>().starts_with("rpk-"));
  EXPECT_EQ(reply["data"]["secret_key"].get<std::string>().size(), 36u);
  // The public key handed to the client is also what gets stored as the scan URI.
  EXPECT_EQ(appsetting::GetString("sender.scan_uri"), reply["data"]["public_key"]);
}

TEST_F(HomeApi, EngineQuestionsWithoutAnEngine) {
  StartServer();
  EXPECT_EQ(Call("GET", "/api/v1/check-number?phone_number=6281234567890")["message"],
            "whatsapp client not connected");
  const auto info = Call("GET", "/api/device");
  EXPECT_EQ(info["message"], "Get sender info");
  EXPECT_EQ(info["data"]["is_connected"], false);
  EXPECT_EQ(info["data"]["connection"]["state"], "unknown");
}

TEST_F(HomeApi, TheDeviceReplyCarriesTheConnectionAsTheEngineSeesIt) {
  StartServer();
  state::SetConnection("reconnecting", "connection closed (428)", 1893456000);
  const auto info = Call("GET", "/api/device");
  EXPECT_EQ(info["data"]["connection"]["state"], "reconnecting");
  EXPECT_EQ(info["data"]["connection"]["reason"], "connection closed (428)");
  EXPECT_EQ(info["data"]["connection"]["next_attempt_at"], "2030-01-01T00:00:00Z");
  EXPECT_TRUE(info["data"]["connection"]["since"].is_string());

  state::SetConnection("replaced", "replaced by another session");
  EXPECT_EQ(Call("GET", "/api/device")["data"]["connection"]["next_attempt_at"], nullptr);
  state::ResetForTest();
}

TEST_F(HomeApi, NumberChecksAskTheEngineOnceAndThenTheCache) {
  testsupport::TempDir bridge_dir;
  // The control object and the emulator process are given the same port file, which is how they
  // find each other.
  testing_support::EmulatorControl control(bridge_dir.File("control.port"));
  wamd::BridgeOptions options;
  options.argv = testing_support::EmulatorCommand(bridge_dir.File("control.port"));
  auto started = wamd::BridgeClient::Start(std::move(options));
  ASSERT_TRUE(started.ok()) << started.error().text;
  std::shared_ptr<wamd::BridgeClient> client = std::move(*started);
  // The session is opened first, then a pairing code is requested, and confirming it through the
  // control channel completes the link. The is_logged_in check at the end depends on all three.
  ASSERT_TRUE(client->Call("open", {{"session_path", bridge_dir.File("session.json")}}).ok());
  ASSERT_TRUE(client->Call("pair_code", {{"phone", "628111222333"}}).ok());
  control.Call({{"cmd", "confirm_link_code"}});
  // Only this number is marked unregistered; the emulator reports the other one queried below as
  // having an account.
  control.Call({{"cmd", "register"}, {"number", "6285555555555"}, {"registered", false}});
  wamd::detail::SetWa(client);
  StartServer();

  // Seventeen digits, and below a letter among the digits, are both refused as invalid input.
  EXPECT_EQ(Call("GET", "/api/v1/check-number?phone_number=12345678901234567"),
            json({{"code", 400},
                  {"data", {{"phone_number", "12345678901234567"}}},
                  {"message", "Invalid input"},
                  {"success", false}}));
  EXPECT_EQ(Call("GET", "/api/v1/check-number?phone_number=62812x4567890")["message"], "Invalid input");
  const auto missing = Call("GET", "/api/v1/check-number?phone_number=6285555555555");
  EXPECT_EQ(missing["code"], 404);
  EXPECT_EQ(missing["message"], "Phone number is not registered on whatsapp");
  EXPECT_EQ(missing["data"], json({{"has_account", false}, {"phone_number", "+6285555555555"}}));

  // Counts the lookups the emulator has received, which shows whether a reply came from the engine
  // or from the cache.
  const auto asked = [&] {
    return control.Call({{"cmd", "requests"}, {"command", "is_on_whatsapp"}})["requests"].size();
  };
  // The unregistered number may already have caused a lookup, so the checks compare against this
  // count and not against zero.
  const auto before = asked();
  EXPECT_EQ(Call("GET", "/api/v1/check-number?phone_number=6281234567890")["data"]["has_account"], true);
  EXPECT_EQ(asked(), before + 1);
  const auto cached = Call("GET", "/api/v1/check-number?phone_number=6281234567890");
  EXPECT_EQ(cached["code"], 200);
  EXPECT_EQ(cached["success"], true);
  EXPECT_EQ(asked(), before + 1) << "a known number is answered from the cache";

  const auto info = Call("GET", "/api/device", "", As::kSession);
  EXPECT_EQ(info["data"]["is_connected"], true);
  EXPECT_EQ(info["data"]["is_logged_in"], true);
  // Takes the engine out again, so that tests expecting none do not find this one.
  wamd::detail::SetWa(nullptr);
}

}  // namespace
}  // namespace zelvora::testing
