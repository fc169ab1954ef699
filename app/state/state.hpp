// app/state/state.hpp: process-wide state shared by the engine, the intake handlers and the live-update
// channel.
//
// Four pieces:
// - The engine's in-process view (typing simulation switches, online flag, status word); the dashboard sees
//   the engine through settings, these are for code in the same process.
// - The connection state (below): what the engine knows of the link to WhatsApp, under its own mutex.
// - WsTimestampHome: the Unix time of the latest refresh request. Writers (intake, delivery loop) only
//   stamp it; only its latest value matters, so it is a single atomic.
// - The publication: WsTimestamp, WsMessageType and WsMessageData, written by the one publisher and read
//   by every live connection. They are replaced and read together under one mutex, so a reader never
//   pairs one publication's type with another's payload.
// Thread: any.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <string>

namespace zelvora::state {

// Simulate typing before each send, at TypeSpeed characters per second.
extern std::atomic<bool> IsHumanoid;
extern std::atomic<double> TypeSpeed;

// The engine is online (after warm-up, while the delivery loop runs).
extern std::atomic<bool> SenderIsOnline;

// "syncronize" while warming up, "active" when online, "offline" when waiting for pairing.
std::string SenderStatus();
void SetSenderStatus(std::string status);

// The WhatsApp connection as the engine of this process sees it (the dashboard's device card shows it).
// state: "unknown" (no engine in this process, or it has not started), "connecting" (a pass starts),
// "online" (linked and online), "reconnecting" (the connection dropped or a pass failed: `next_attempt_unix`
// says when the next try is, 0 when the bridge did not say), "not_linked" (waiting for pairing),
// "logged_out" (the phone removed the device), and the final closes, which the engine does not retry until
// the operator acts: "replaced" (another session took over), "banned" (WhatsApp refused the account),
// "refused" (WhatsApp refused this companion device). `reason` is a text for people.
struct Connection {
  std::string state = "unknown";
  std::string reason;
  std::int64_t next_attempt_unix = 0;
  std::int64_t since_unix = 0;  // when this state began
};
Connection CurrentConnection();
// Replaces the state (since_unix = now when the state word changes) and asks for a home refresh.
void SetConnection(std::string state, std::string reason = {}, std::int64_t next_attempt_unix = 0);
// {state, reason, next_attempt_at, since} as the device reply and the live channel carry it (times RFC 3339
// UTC, null when unknown).
nlohmann::json ConnectionJson();

// Sets WsTimestampHome to now: "the dashboard counters changed".
void RequestHomeRefresh();
std::int64_t WsTimestampHome();
void SetWsTimestampHome(std::int64_t unix_seconds);

struct Publication {
  std::int64_t WsTimestamp = 0;  // Unix seconds of the publication (process start before the first)
  std::string WsMessageType;     // "" before the first publication, then "updates"
  nlohmann::json WsMessageData;  // the payload
  std::string frame;             // {"data":payload,"type":type} as sent to browsers, built once
};

// A copy of the current publication, taken under the lock.
Publication CurrentPublication();
// Replaces the publication as one unit; WsTimestamp = unix_seconds.
void Publish(std::int64_t unix_seconds, std::string type, nlohmann::json data);

// Tests: back to the start values.
void ResetForTest();

}  // namespace zelvora::state
