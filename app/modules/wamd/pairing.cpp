// app/modules/wamd/pairing.cpp: linking the account, by QR code or by phone link code.
// The dashboard opens a request through settings (sendermd.qr_must_scan, command.walogin_with_otp); this
// loop polls them every 2 s while no device is linked, shows codes through settings (and, in sender mode,
// on the terminal) and reports errors back through settings. A finished QR pairing ends the pass (the next
// pass finds the linked device); a finished link-code pairing ends the process with status 1.
// Thread: engine.
#include <qrencode.h>

#include "helper/json_input.hpp"
#include "modules/appflag/appflag.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/applog.hpp"
#include "modules/logger/console.hpp"
#include "modules/wamd/engine_internal.hpp"
#include "modules/wamd/pairing_hint.hpp"
#include "modules/wamd/wamd.hpp"
#include "state/state.hpp"

namespace zelvora::wamd {
namespace {

using detail::NowUnix;
using detail::ReloadSettings;
using detail::SetSetting;
using nlohmann::json;

// How long a QR window stays open, in seconds.
constexpr int kQrWindowSeconds = 50;
// Codes shown before the request is given up ("Ulangi scan QR"): the operator is not at the phone.
constexpr int kMaxQrCodes = 6;
// Seconds a link code is shown as valid, and seconds we wait for the phone to confirm it.
constexpr int kLinkCodeValiditySeconds = 30;
constexpr int kLinkCodeWaitSeconds = 58;
// The longest wait for the next QR item; a bridge quiet for longer has lost the QR session.
constexpr double kQrItemWaitSeconds = 60;

struct ClientState {
  bool reachable = false;
  bool connected = false;
  bool logged_in = false;
};

ClientState QueryState(BridgeClient& client) {
  auto status = client.Call("status");
  if (!status || !status->is_object()) return {};
  return {true, helper::BoolMember(*status, "connected"), helper::BoolMember(*status, "logged_in")};
}

void ClearQrRequest(std::string_view error_text) {
  SetSetting("sendermd.qr_error_sender", error_text);
  SetSetting("sendermd.qr_must_scan", "0");
  SetSetting("sendermd.qr_expired_date", "0");
  SetSetting("sendermd.qr_expired_date_human", "");
  ReloadSettings();
}

// Draws the code as a QR symbol with half blocks, two modules per character row, with a quiet zone.
void DrawQr(const std::string& code) {
  QRcode* qr = QRcode_encodeString(code.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
  if (qr == nullptr) return;
  const int quiet = 2;
  const int size = qr->width + 2 * quiet;
  auto dark = [&](int x, int y) {
    x -= quiet, y -= quiet;
    if (x < 0 || y < 0 || x >= qr->width || y >= qr->width) return false;
    return (qr->data[y * qr->width + x] & 1) != 0;
  };
  for (int y = 0; y < size; y += 2) {
    std::string row;
    for (int x = 0; x < size; ++x) {
      const bool top = dark(x, y), bottom = dark(x, y + 1);
      // Light modules are drawn as blocks so the code reads on dark terminals.
      row += !top && !bottom ? "\u2588" : (!top ? "\u2580" : (!bottom ? "\u2584" : " "));
    }
    logger::WriteStdout(row);
  }
  QRcode_free(qr);
}

// Events of an earlier QR request (its last codes, its qr_closed) must not end or feed the new one.
void DropStaleEvents(BridgeClient& client) {
  int dropped = 0;
  while (client.NextEvent(std::chrono::milliseconds(0))) ++dropped;
  if (dropped > 0) logger::Log("Dropped", dropped, "events of an earlier pairing request");
}

enum class QrOutcome { kPaired, kStopped, kClosed, kBridgeGone };

// Reads the QR items of one pair_qr request.
QrOutcome ReadQrItems(BridgeClient& client) {
  int shown = 0;
  for (;;) {
    if (Stopping()) return QrOutcome::kBridgeGone;
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(Timing().second * kQrItemWaitSeconds);
    auto event = client.NextEvent(wait);
    if (!event) return client.Usable() ? QrOutcome::kClosed : QrOutcome::kBridgeGone;
    if (event->name != "qr" && event->name != "paired" && event->name != "qr_closed") continue;
    if (event->name == "qr_closed") return QrOutcome::kClosed;
    logger::Log("Request new QR Code");
    logger::Info("Request scan QR", "sendermd", "modules/wamd/inbox_handler:I1");
    // A scan that lands after the sixth code still linked the device: it wins over the code counter.
    if (event->name != "paired" && shown > kMaxQrCodes - 1) {
      logger::Log("Stop request code");
      ClearQrRequest("Ulangi scan QR");
      (void)client.Call("disconnect");  // stop the codes nobody is going to scan
      return QrOutcome::kStopped;
    }
    if (event->name == "qr") {
      const auto code = helper::TextMember(event->data, "code");
      // The code text links a device: it stays out of the log (the dashboard shows it; sender mode draws it).
      logger::Print("QR code: a new code is ready to scan");
      if (appflag::Get().mode == "sender") DrawQr(code);
      const auto expires = NowUnix() + kQrWindowSeconds;
      SetSetting("sendermd.qr_expired_date_human", detail::HumanTime(expires));
      SetSetting("sendermd.qr_expired_date", std::to_string(expires));
      SetSetting("sendermd.qr_error_sender", "");
      SetSetting("sendermd.qr_code", code);
      ReloadSettings();
      logger::Info("New QR code shown to the operator", "sendermd", "modules/wamd/scan:I2");
      ++shown;
      if (!SleepSeconds(1)) return QrOutcome::kBridgeGone;
      continue;
    }
    // paired
    SetSetting("sendermd.qr_code", "");
    SetSetting("sendermd.qr_error_sender", "");
    SetSetting("sendermd.qr_must_scan", "0");
    SetSetting("sendermd.qr_expired_date", "0");
    SetSetting("sendermd.qr_expired_date_human", "");
    SetSetting("sender.is_online", "1");
    ReloadSettings();
    return QrOutcome::kPaired;
  }
}

enum class Turn { kReturn, kSleep };

Turn QrTurn(BridgeClient& client) {
  logger::Log("Scan command sent");
  const auto state = QueryState(client);
  if (!state.reachable) return Turn::kReturn;
  if (state.logged_in) {
    SetSetting("sender.is_online", "1");
    ReloadSettings();
    return Turn::kReturn;
  }
  SetSetting("sender.is_online", "0");
  logger::WriteStdout("\r" + detail::HumanTime(NowUnix()) + " Listen to command scan.");
  ReloadSettings();
  if (appsetting::GetInt("sendermd.qr_expired_date") <= NowUnix()) {
    logger::Log("Expired scan request");
    const auto window = NowUnix() + kQrWindowSeconds;
    SetSetting("sendermd.qr_error_sender", "Scan request expired");
    SetSetting("sendermd.qr_expired_date", std::to_string(window));
    SetSetting("sendermd.qr_expired_date_human", detail::HumanTime(window));
    ReloadSettings();
    return Turn::kReturn;
  }
  logger::Log("Connect to whatsapp.net");
  SetSetting("sendermd.qr_error_sender", "");
  if (!state.connected) {
    auto connected = client.Call("connect");
    if (!connected) {
      logger::Log("Error connecting to WhatsApp server", connected.error().text);
      ClearQrRequest(connected.error().text);
      return client.Usable() ? Turn::kSleep : Turn::kReturn;
    }
  }
  DropStaleEvents(client);
  auto requested = client.Call("pair_qr");
  if (!requested) {
    logger::Log("Scan error:", requested.error().text);
    return client.Usable() ? Turn::kSleep : Turn::kReturn;
  }
  switch (ReadQrItems(client)) {
    case QrOutcome::kPaired:
    case QrOutcome::kBridgeGone:
      return Turn::kReturn;
    case QrOutcome::kStopped:
    case QrOutcome::kClosed:
      return Turn::kSleep;
  }
  return Turn::kSleep;
}

}  // namespace

void CheckPairing() {
  const auto& flags = appflag::Get();
  if (flags.login_with_otp && !flags.phone.empty()) {
    loginWithOTP(flags.phone);
    return;
  }
  cekCommandLogin();
}

void cekCommandLogin() {
  PrintPairingHintOnce();
  // The poll runs every 2 s while nobody pairs: its line once per wait, every repeat only with --verbose.
  bool polled = false;
  for (;;) {
    auto client = Wa();
    if (!client || !client->Usable() || Stopping()) return;
    if (appsetting::GetBool("sendermd.qr_must_scan")) {
      if (QrTurn(*client) == Turn::kReturn) return;
    } else if (appsetting::GetBool("command.walogin_with_otp")) {
      const auto phone = appsetting::GetString("whatsapp.set_phone");
      if (phone.empty() || phone == "<nil>") {
        SetSetting("command.walogin_with_otp", "0");
        return;
      }
      loginWithOTP(phone);
    } else {
      if (polled) {
        logger::Verbose("Cek command SCAN");
      } else {
        logger::Log("Cek command SCAN");
        polled = true;
      }
      if (state::SenderIsOnline || appsetting::GetBool("sender.is_online")) {
        state::SenderIsOnline = false;
        state::SetSenderStatus("offline");
        SetSetting("sender.is_online", "0");
        SetSetting("sender.status", "offline");
      }
    }
    if (!SleepSeconds(2)) return;
    ReloadSettings();  // the dashboard's request may come from another process
  }
}

void loginWithOTP(const std::string& phone) {
  auto client = Wa();
  if (!client) return;
  SetSetting("whatsapp.walogin_otp_code", "");
  logger::Log("Cek WA Is logged in", QueryState(*client).logged_in);
  if (phone.empty()) {
    logger::Log("Phone number empty");
    SetSetting("whatsapp.set_phone_error", "phone number empty");
    SleepSeconds(5);
    return;
  }
  for (int attempt = 1;; ++attempt) {
    const auto state = QueryState(*client);
    if (!state.reachable || state.connected) return;
    auto connected = client->Call("connect");
    if (!connected) {
      logger::Log("Error connecting to WhatsApp server", connected.error().text);
      return;
    }
    logger::Log("Phone JID:", phone + "@s.whatsapp.net");
    auto paired = client->Call("pair_code", {{"phone", phone},
                                             {"show_push_notification", true},
                                             {"client_type", "chrome"},
                                             {"display_name", "Chrome (Linux)"}});
    if (!paired) {
      logger::Log(paired.error().text);
      SetSetting("whatsapp.set_phone_error", paired.error().text);
      return;
    }
    // The code itself goes to the dashboard only: whoever reads it may link a device to the account.
    logger::Log("Linking code: issued (attempt", std::to_string(attempt) + ")");
    SetSetting("whatsapp.walogin_otp_code", paired->value("code", std::string()));
    SetSetting("whatsapp.otp_code_expired_date", std::to_string(NowUnix() + kLinkCodeValiditySeconds));
    for (int i = 0; i < kLinkCodeWaitSeconds; ++i) {
      logger::Log("Waiting for pairing");
      const auto now = QueryState(*client);
      if (!now.reachable) return;
      if (now.logged_in) {
        logger::Log("logged in");
        SetSetting("whatsapp.walogin_otp_code", "");
        SetSetting("whatsapp.otp_code_expired_date", "");
        SetSetting("command.walogin_with_otp", "0");
        ExitProcess(1);
      }
      if (!SleepSeconds(1)) return;
    }
  }
}

}  // namespace zelvora::wamd
