// app/modules/appserver/api/commands/scan_controller.cpp: POST "/api/command".
#include <filesystem>

#include "helper/json_input.hpp"
#include "helper/timeutil.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appflag/appflag.hpp"
#include "modules/appserver/api/commands/commands.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/reply.hpp"
#include "modules/wamd/wamd.hpp"

namespace zelvora::appserver::api::commands {
namespace {

using nlohmann::json;

// Seconds a QR window requested here stays open.
constexpr int kQrWindowSeconds = 50;
// Phone lengths the link-code request accepts.
constexpr std::size_t kMinPhoneLength = 9, kMaxPhoneLength = 15;

// True when this process runs in "server" mode. doCommand then skips the wamd client and, for the
// two stop commands, the exit as well, leaving just the stored flag.
bool ServerOnly() {
  return appflag::Get().mode == "server";
}

// The same text appears twice, as the one-element list errors.phone and as message.
// doCommandLoginWaOTP returns this object as the whole reply, so the code is a member of the JSON
// itself.
json PhoneError(const std::string& text) {
  return {{"code", 400}, {"errors", {{"phone", json::array({text})}}}, {"message", text}};
}

}  // namespace

helper::Status deleteSessionFile() {
  const auto path = appsetting::GetString("whatsapp.sessionmd_path");
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return helper::MakeError("not_found", "session file not found");
  logger::Log("deleting session file");
  return wamd::RemoveSessionStore(path);  // only where a session store may live
}

json doCommand(const std::string& command) {
  logger::Log("Command:", command);
  const auto send_at = helper::FormatLocalTime(helper::UnixTimestamp());
  if (appconfig::GetBool("devel.server_can_disconnect") && command == "disconnect_sender") {
    logger::Log("Instant disconnect");
    if (!ServerOnly()) {
      if (auto client = wamd::Wa(); client) {
        auto status = client->Call("status");
        if (status && helper::BoolMember(*status, "logged_in")) {
          logger::Log("Sender is online. Disconnect first.");
          (void)client->Call("logout");
        }
      }
    }
    (void)deleteSessionFile();
    wamd::ExitProcess(1);
  }
  if (command == "reset") appsetting::Set("command.sender", "reset");
  if (command == "stop_sender" || command == "stop_server") {
    appsetting::Set(command == "stop_sender" ? "command.close_app_sender" : "command.close_app_server", "1");
    if (!ServerOnly()) wamd::ExitProcess(1);
  }
  if (command == "pause_sender") appsetting::Set("sender.pause", "1");
  if (command == "start_sender") {
    appsetting::Set("sender.pause", "0");
    wamd::ClearConnectionHold();  // resuming is the operator's word to connect again after a final close
  }
  if (command == "disconnect_sender") {
    (void)deleteSessionFile();
    appsetting::Set("command.signout", "1");
    wamd::ExitProcess(1);
  }
  return {{"send_at", send_at}};
}

json doScanQRMD() {
  const auto now = helper::UnixTimestamp();
  // The stored number, its readable form and the reply all derive from this one value, so they
  // cannot disagree: a request at second 1000 gives 1050 everywhere.
  const auto expiry = now + kQrWindowSeconds;
  appsetting::Set("sendermd.qr_must_scan", "1");
  appsetting::Set("sendermd.qr_expired_date", expiry);
  appsetting::Set("sendermd.qr_expired_date_human", helper::FormatLocalTime(expiry));
  appsetting::ReloadIfChanged();
  return {{"send_at", helper::FormatLocalTime(now)},
          {"expired_at", helper::FormatLocalTime(expiry)},
          {"expired_unix_at", std::to_string(expiry)}};
}

json doCommandLoginWaOTP(const json& body) {
  const auto phone = body.find("phone");
  if (phone == body.end() || !phone->is_string()) return PhoneError("Phone empty");
  const auto text = phone->get<std::string>();
  // The length is counted in bytes and both limits are inclusive: 9 and 15 pass, 8 and 16 do not.
  if (text.size() < kMinPhoneLength || text.size() > kMaxPhoneLength)
    return PhoneError("invalid phone number");
  appsetting::Set("whatsapp.set_phone", text);
  // An error left by an earlier attempt is cleared before the new request is raised, so it is not
  // taken for the outcome of this one.
  appsetting::Set("whatsapp.set_phone_error", "");
  // Raised last, so an engine that polls this flag finds the phone already stored.
  appsetting::Set("command.walogin_with_otp", "1");
  return json::object();
}

void CommandListenerController(Request& request, Response& response) {
  appsetting::ReloadIfChanged();
  auto body = request.Json();
  if (!body || !body->is_object()) {
    utils::SendJSON(response, utils::Envelope{.code = 400, .message = "Invalid request"});
    return;
  }
  const auto command = body->find("command");
  if (command == body->end() || !command->is_string()) {
    utils::SendJSON(response, utils::Envelope{.code = 400, .message = "Command invalid"});
    return;
  }
  const auto name = command->get<std::string>();
  json data = {{"command", name}};
  if (name == "reset" || name == "stop_sender" || name == "stop_server" || name == "pause_sender" ||
      name == "start_sender" || name == "disconnect_sender") {
    // For the stop and sign-out commands the process may end inside doCommand, before the reply
    // below is sent.
    data["send_at"] = doCommand(name)["send_at"];
  } else if (name == "scanmd") {
    const auto window = doScanQRMD();
    data["expired_at"] = window["expired_at"];
    data["expired_unix_at"] = window["expired_unix_at"];
  } else if (name == "walogin_otp") {
    // This reply bypasses the envelope used by the other commands: the client gets either the
    // phone error object or a bare {}.
    utils::SendJSON(response, doCommandLoginWaOTP(*body));
    return;
  }
  utils::SendJSON(response, utils::Envelope{.code = 200, .message = "Command sent", .data = std::move(data)});
}

}  // namespace zelvora::appserver::api::commands
