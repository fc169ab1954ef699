// app/modules/wamd/engine_internal.hpp: small helpers shared by the engine's source files (not a public
// surface): typed settings writes, clocks, the client of the current pass, the group-name cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "modules/wamd/bridge_client.hpp"

namespace zelvora::wamd::detail {

// Writes one setting as text (booleans are written "1"/"0" by the callers, as the dashboard reads them).
void SetSetting(std::string_view key, std::string_view value);
void ReloadSettings();
// The remote-scan and QR window keys emptied, the command keys reset (a connection, going online).
void ClearCommandSettings();

std::int64_t NowUnix();
// Local time as "YYYY-MM-DD hh:mm:ss" (the human companion of Unix-second settings).
std::string HumanTime(std::int64_t unix_seconds);

// The client of the current pass (set by startWa, cleared when the pass ends).
void SetWa(std::shared_ptr<BridgeClient> client);
void SetIdentity(const std::string& phone);

// The user part of a WhatsApp address: "62812:7@s.whatsapp.net" -> "62812".
std::string UserPart(std::string_view jid);

// The group-name cache (guarded; shared with the inbound path).
std::optional<std::string> CachedGroupName(const std::string& jid);
void CacheGroupName(const std::string& jid, const std::string& name);
void ClearGroupNames();

// Starts the event thread of a pass: it hands events of `client` to the connection handling and the
// message handler until the client fails or the pass ends (the returned guard joins it).
class EventPump {
 public:
  explicit EventPump(std::shared_ptr<BridgeClient> client);
  ~EventPump();
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;

 private:
  std::shared_ptr<BridgeClient> client_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The linked device is gone (a send answered "the store doesn't contain a device", or WhatsApp logged the
// device out): disconnect, delete the session files and end the process so that the next start pairs.
[[noreturn]] void ForgetDeviceAndExit(BridgeClient& client);

// Handles one event of the bridge (connection part here; messages go to the message handler).
void EventHandler(const BridgeEvent& event);

}  // namespace zelvora::wamd::detail
