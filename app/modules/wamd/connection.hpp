// app/modules/wamd/connection.hpp: what the engine knows about the bridge's connection to WhatsApp, and the
// pacing of engine passes after failures.
//
// The bridge owns the connection once `connect` succeeded: it reconnects by itself after a retryable close
// and tells the engine through events. The engine only follows:
//   connect ok / `connected`            -> kOnline
//   `disconnected` retryable:true       -> kReconnecting (sends wait; nothing is charged)
//   `disconnected` retryable:false      -> kClosed (the pass ends; a fresh bridge follows after back-off)
//   `logged_out`                        -> kLoggedOut (the session is deleted and the process ends)
// Final closes (440 replaced by another session, 403 banned or blocked, 411 device refused) are kClosed and
// put the engine on hold: the hold is stored (settings `sender.hold`, `sender.hold_reason`, so a restart
// does not reconnect either), the operator hears once (notice and log row), and no pass connects again until
// the operator resumes the sender (command "start_sender" clears the hold) or unlinks the device.
// Reconnecting after those would only fight the other session or hammer a refusing server.
// Every change is published to state::SetConnection for the dashboard.
// A failed pass (bridge gone, connect refused, connection closed for good, an exception) backs the next pass
// off: 5 s doubling to 10 minutes; a pass that connected resets it. The operator hears once per outage.
// Thread: the link is written by the event thread and read by the engine thread; everything here is guarded.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "modules/wamd/bridge_client.hpp"

namespace zelvora::wamd::detail {

enum class Link { kOnline, kReconnecting, kClosed, kLoggedOut };

// A new pass starts online-to-be (the pass connects before it sends anything).
void ResetLink();
// Applies a connection event ("connected", "disconnected", "logged_out"); false for other events.
bool ApplyConnectionEvent(const BridgeEvent& event);
Link CurrentLink();
std::string LinkReason();  // the close reason of kClosed / kLoggedOut / kReconnecting

// Waits until the link is back online, or closed for good, or the client failed, or the engine stops.
// Routine jobs keep running while it waits (engine commands must still reach a disconnected engine).
Link WaitUntilOnline(BridgeClient& client);

// ---- the hold after a final close ----
struct Hold {
  std::string state;   // "replaced", "banned", "refused" (state::Connection's words)
  std::string reason;  // for people
};
// The final close a WhatsApp close code means; nullopt for the others.
std::optional<Hold> FinalCloseOf(int code);
// The stored hold, nullopt when the engine may connect.
std::optional<Hold> StoredHold();
void ClearHold();
// Thread: engine. Tells the operator (notice and log row) of a final close this process saw, once; the end
// of the pass it closed calls it, whether or not the operator resumed meanwhile.
void AnnounceNewHold();
// Thread: engine. Keeps running the routine jobs (engine commands, restarts) and publishing the hold until
// the hold is cleared or the engine stops.
void HoldUntilOperatorActs();

// ---- pass outcomes and back-off ----
void BeginPass();
void NotePassFailure(const std::string& reason);  // the current pass failed (first reason wins)
void NotePassHealthy();                           // the current pass reached WhatsApp
// The pause before the next pass, after `failed_passes` consecutive failed passes (0: the normal 5 s).
std::chrono::seconds PassDelay(int failed_passes);
// Ends a pass: updates the failure count, sends the outage notice on the first failure, returns the pause.
std::chrono::seconds EndPass();

}  // namespace zelvora::wamd::detail
