// app/state/state.hpp: process-wide state shared by the engine, the intake handlers and the live-update
// channel.
//
// Two pieces:
// - WsTimestampHome: the Unix time of the latest refresh request. Writers (intake, delivery loop) only
//   stamp it; only its latest value matters, so it is a single atomic.
// - The publication: WsTimestamp, WsMessageType and WsMessageData, written by the one publisher and read
//   by every live connection. They are replaced and read together under one mutex, so a reader never
//   pairs one publication's type with another's payload.
// Thread: any.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace zelvora::state {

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
