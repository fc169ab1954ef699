// Pairing through the settings the dashboard writes: QR codes and phone link codes, with the emulator as
// the phone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "engine_fixture.hpp"
#include "modules/appflag/appflag.hpp"
#include "modules/appsetting/appsetting.hpp"

namespace zelvora::wamd::testing {
namespace {

using nlohmann::json;
using testing_support::WaitFor;

// Drives pairing from both sides: the test writes the request settings a dashboard would write
// and, through control_, plays the phone. A request must be stored before StartPass, after which
// the test waits for a code in the settings, answers it and checks how the pass ended. An outcome
// of nullopt means startWa returned, and a number is the exit status. The session file then shows
// which account, if any, was linked.
class Pairing : public EngineFixture {
 protected:
  void RequestQr(std::int64_t expires_at) {
    appsetting::Set("sendermd.qr_must_scan", "1");
    appsetting::Set("sendermd.qr_expired_date", std::to_string(expires_at));
    // Code and error are emptied so that a later non-empty value must come from the pass under
    // test.
    appsetting::Set("sendermd.qr_code", "");
    appsetting::Set("sendermd.qr_error_sender", "");
  }
  std::string SessionJid() {
    std::ifstream in(dir_.File("session.json"));
    // With exceptions off, a missing, empty or half-written file parses to a discarded value,
    // which is not an object and so gives an empty string.
    auto stored = json::parse(in, nullptr, false);
    return stored.is_object() ? stored.value("jid", std::string()) : "";
  }
};

TEST_F(Pairing, AScannedQrCodeLinksTheAccountAndTheNextPassGoesOnline) {
  RequestQr(std::time(nullptr) + 50);
  auto pass = StartPass();
  // The scan command has to wait until the engine has published a code.
  ASSERT_TRUE(WaitFor([&] { return !Setting("sendermd.qr_code").empty(); }));
  EXPECT_GT(std::stoll(Setting("sendermd.qr_expired_date")), std::time(nullptr));
  EXPECT_EQ(Setting("sender.is_online"), "0");
  control_.Call({{"cmd", "scan"}});
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Pairing by QR code returns normally, unlike the confirmed link code below, which exits with 1.
  EXPECT_EQ(pass.get(), std::nullopt);
  EXPECT_EQ(Setting("sendermd.qr_must_scan"), "0");
  EXPECT_EQ(Setting("sendermd.qr_code"), "");
  EXPECT_EQ(Setting("sender.is_online"), "1");
  EXPECT_EQ(SessionJid(), std::string(kAccountPhone) + ":7@s.whatsapp.net");

  // The second pass starts from the session file the first one left, so it needs no request.
  RunPassUntil([&] { return Setting("sender.status") == "active"; });
  EXPECT_EQ(Setting("sender.phone_number"), kAccountPhone);
  EXPECT_EQ(Setting("sender.type"), "sendermd");
  EXPECT_EQ(JID(), std::string(kAccountPhone) + "@s.whatsapp.net");
}

TEST_F(Pairing, SenderModeDrawsTheCodeOnTheTerminal) {
  auto flags = appflag::Get();
  flags.mode = "sender";
  appflag::Set(flags);
  RequestQr(std::time(nullptr) + 50);
  ::testing::internal::CaptureStdout();
  RunPassUntil([&] { return !Setting("sendermd.qr_code").empty(); });
  const auto out = ::testing::internal::GetCapturedStdout();
  flags.mode = "default";
  appflag::Set(flags);
  const auto code = Setting("sendermd.qr_code");
  ASSERT_FALSE(code.empty());
  EXPECT_NE(out.find("QR code:"), std::string::npos);
  EXPECT_EQ(out.find(code), std::string::npos) << "the code text never reaches the log";
  // A drawn symbol: rows of full and half blocks after the code line.
  EXPECT_NE(out.find("\u2588\u2588\u2588\u2588"), std::string::npos);
  EXPECT_NE(out.find("\u2580"), std::string::npos);
}

TEST_F(Pairing, AnExpiredQrRequestGetsAFreshWindowOnTheNextPass) {
  // An expiry of 0 lies in the past, so the pass ends by itself. It keeps the request switched on
  // with a new expiry, ready for the next pass.
  RequestQr(0);
  auto pass = StartPass();
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(pass.get(), std::nullopt);
  EXPECT_EQ(Setting("sendermd.qr_error_sender"), "Scan request expired");
  EXPECT_EQ(Setting("sendermd.qr_must_scan"), "1");
  const auto window = std::stoll(Setting("sendermd.qr_expired_date")) - std::time(nullptr);
  // The new window is at most 50 seconds; the lower bound allows 5 seconds for the pass to end and
  // the settings to be read.
  EXPECT_GE(window, 45);
  EXPECT_LE(window, 50);
}

TEST_F(Pairing, SixUnscannedCodesEndTheRequest) {
  RequestQr(std::time(nullptr) + 50);
  // Codes change every 20 ms, so six are used up in about 120 ms, long before the 50-second expiry
  // could end the request.
  RunPassUntil([&] { return Setting("sendermd.qr_error_sender") == "Ulangi scan QR"; });
  // Repeated because RunPassUntil gives no sign when it stops at its limit.
  EXPECT_EQ(Setting("sendermd.qr_error_sender"), "Ulangi scan QR");
  EXPECT_EQ(Setting("sendermd.qr_must_scan"), "0");
  EXPECT_EQ(Setting("sendermd.qr_expired_date"), "0");
  EXPECT_EQ(SessionJid(), "");
}

// A scan that lands after the sixth code, before the phone's window closes, still linked the device: the
// request ends paired, not with "Ulangi scan QR".
TEST_F(Pairing, AScanAfterTheSixthCodeStillLinksTheAccount) {
  // Codes slow enough to count from here, within the engine's wait for the next one (60 of its seconds,
  // 300 ms here), and more of them than the engine shows.
  SetEmulatorOptions("--qr-interval-ms 200 --qr-count 8");
  RequestQr(std::time(nullptr) + 50);
  std::set<std::string> codes;
  bool scanned = false;
  const auto outcome = RunPassUntil([&] {
    if (const auto code = Setting("sendermd.qr_code"); !scanned && !code.empty()) codes.insert(code);
    if (!scanned && codes.size() == 6) {
      control_.Call({{"cmd", "scan"}});
      scanned = true;
    }
    return false;  // the pass ends by itself once the request is over
  });
  ASSERT_TRUE(scanned) << codes.size() << " codes seen";
  EXPECT_EQ(outcome, std::nullopt);
  EXPECT_NE(Setting("sendermd.qr_error_sender"), "Ulangi scan QR");
  EXPECT_EQ(Setting("sender.is_online"), "1");
  EXPECT_EQ(SessionJid(), std::string(kAccountPhone) + ":7@s.whatsapp.net");
}

TEST_F(Pairing, AConnectErrorIsShownToTheOperator) {
  // The failure is in the scenario file so that it is in place when the emulator starts; a control
  // call could arrive after the connect. json::array keeps the outer level a list, while the inner
  // pairs form one object.
  SetScenario(json::array({{{"cmd", "fail"},
                            {"command", "connect"},
                            {"code", "wa_503"},
                            {"message", "service unavailable"},
                            {"times", -1}}}));
  RequestQr(std::time(nullptr) + 50);
  RunPassUntil([&] { return Setting("sendermd.qr_must_scan") == "0"; });
  // The operator sees the message, not the code wa_503.
  EXPECT_EQ(Setting("sendermd.qr_error_sender"), "service unavailable");
  EXPECT_EQ(Setting("sendermd.qr_must_scan"), "0");
}

TEST_F(Pairing, AConfirmedLinkCodeEndsTheProcessWithStatusOne) {
  appsetting::Set("command.walogin_with_otp", "1");
  appsetting::Set("whatsapp.set_phone", "628555000111");
  appsetting::Set("whatsapp.walogin_otp_code", "");
  auto pass = StartPass();
  ASSERT_TRUE(WaitFor([&] { return !Setting("whatsapp.walogin_otp_code").empty(); }));
  EXPECT_EQ(Setting("whatsapp.walogin_otp_code").size(), 8u);
  EXPECT_GT(std::stoll(Setting("whatsapp.otp_code_expired_date")), std::time(nullptr));
  control_.Call({{"cmd", "confirm_link_code"}});
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The exit handler throws EngineExit with status 1, and StartPass turns it into this value.
  EXPECT_EQ(pass.get(), 1);
  // The request is cleared before the exit, so a restarted process would not begin pairing again.
  EXPECT_EQ(Setting("command.walogin_with_otp"), "0");
  EXPECT_EQ(Setting("whatsapp.walogin_otp_code"), "");
  // The linked number is the one from whatsapp.set_phone, not kAccountPhone.
  EXPECT_EQ(SessionJid(), "628555000111:7@s.whatsapp.net");
}

TEST_F(Pairing, ALinkCodeRequestWithoutPhoneIsOnlyCleared) {
  appsetting::Set("command.walogin_with_otp", "1");
  appsetting::Set("whatsapp.set_phone", "");
  auto pass = StartPass();
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(pass.get(), std::nullopt);
  EXPECT_EQ(Setting("command.walogin_with_otp"), "0");
  // A zero wait asks just once; a reply without ok counts as false.
  EXPECT_EQ(control_.Raw({{"cmd", "status"}}, std::chrono::milliseconds(0)).value("ok", false), false)
      << "the bridge of the finished pass is gone";
}

TEST_F(Pairing, WithoutARequestTheEnginePublishesItselfOffline) {
  // SetUp stores 0, so starting from 1 shows that the engine itself wrote the 0.
  appsetting::Set("sender.is_online", "1");
  RunPassUntil([&] { return Setting("sender.status") == "offline"; });
  EXPECT_EQ(Setting("sender.is_online"), "0");
  EXPECT_EQ(Setting("sender.status"), "offline");
}

TEST_F(Pairing, ABridgeThatCannotStartEndsThePassQuietly) {
  // Replaces only the bridge command; the other keys keep the fixture's defaults.
  LoadConfig({{"whatsapp.bridge_command", "/nonexistent/bridge"}});
  auto pass = StartPass();
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(pass.get(), std::nullopt);
}

}  // namespace
}  // namespace zelvora::wamd::testing
