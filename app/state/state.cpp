// app/state/state.cpp: see state.hpp.
#include "state/state.hpp"

#include <atomic>
#include <chrono>
#include <mutex>

namespace zelvora::state {
namespace {

// Reads the wall clock in whole Unix seconds, so the value can step back when the system time is
// changed.
std::int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::atomic<std::int64_t> ws_timestamp_home{0};

std::mutex publication_mutex;
// guards: publication
Publication publication{.WsTimestamp = NowUnix(), .WsMessageType = {}, .WsMessageData = nullptr, .frame = {}};

}  // namespace

void RequestHomeRefresh() {
  ws_timestamp_home.store(NowUnix());
}
std::int64_t WsTimestampHome() {
  return ws_timestamp_home.load();
}
void SetWsTimestampHome(std::int64_t unix_seconds) {
  ws_timestamp_home.store(unix_seconds);
}

// The return value is copied before the guard is destroyed, so the copy is finished while the
// mutex is still held.
Publication CurrentPublication() {
  std::lock_guard lock(publication_mutex);
  return publication;
}

void Publish(std::int64_t unix_seconds, std::string type, nlohmann::json data) {
  Publication next{.WsTimestamp = unix_seconds,
                   .WsMessageType = std::move(type),
                   .WsMessageData = std::move(data),
                   .frame = {}};
  // Built from next because type and data were already moved from. Serializing here, before the
  // lock, keeps readers waiting only for the move below. Both pairs start with a string, so
  // nlohmann::json makes an object of them, not an array.
  next.frame = nlohmann::json{{"data", next.WsMessageData}, {"type", next.WsMessageType}}.dump();
  std::lock_guard lock(publication_mutex);
  publication = std::move(next);
}

void ResetForTest() {
  ws_timestamp_home.store(0);
  std::lock_guard lock(publication_mutex);
  publication =
      Publication{.WsTimestamp = NowUnix(), .WsMessageType = {}, .WsMessageData = nullptr, .frame = {}};
}

}  // namespace zelvora::state
