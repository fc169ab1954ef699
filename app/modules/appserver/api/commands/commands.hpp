// app/modules/appserver/api/commands/commands.hpp: engine commands from the dashboard, and the link code.
// Commands are stored as settings that the engine polls (so they work across split processes); the
// stop and sign-out commands end this process, which its supervisor starts again.
// Thread: handlers run on workers, any number at once.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "helper/result.hpp"
#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::commands {

void CommandListenerController(Request& request, Response& response);
void GetOtpCode(Request& request, Response& response);

// Stores one engine command; returns {"send_at"}. May end the process (stop_*, disconnect_sender).
nlohmann::json doCommand(const std::string& command);
// Opens a 50-second QR window; returns {"send_at", "expired_at", "expired_unix_at"}.
nlohmann::json doScanQRMD();
// Asks the engine for a phone link code; returns the whole reply (an error envelope or {}).
nlohmann::json doCommandLoginWaOTP(const nlohmann::json& body);
// Removes the file named by whatsapp.sessionmd_path; "session file not found" when there is none, "refused"
// when it is no session store path (wamd::IsSessionStorePath).
helper::Status deleteSessionFile();

}  // namespace zelvora::appserver::api::commands
