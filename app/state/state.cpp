// app/state/state.cpp: see state.hpp.
#include "state/state.hpp"
#include "helper/timeutil.hpp"

#include <atomic>
#include <chrono>
#include <mutex>

namespace zelvora::state {

std::atomic<bool> IsHumanoid{false};
std::atomic<double> TypeSpeed{6.0};
std::atomic<bool> SenderIsOnline{false};

namespace {

std::mutex status_mutex;  // guards: sender_status
std::string sender_status;

std::atomic<std::int64_t> ws_timestamp_home{0};

std::mutex publication_mutex;
// guards: publication
Publication publication{
    .WsTimestamp = helper::UnixTimestamp(), .WsMessageType = {}, .WsMessageData = nullptr, .frame = {}};

}  // namespace

std::string SenderStatus() {
  std::lock_guard lock(status_mutex);
  return sender_status;
}

void SetSenderStatus(std::string status) {
  std::lock_guard lock(status_mutex);
  sender_status = std::move(status);
}

void RequestHomeRefresh() {
  ws_timestamp_home.store(helper::UnixTimestamp());
}
std::int64_t WsTimestampHome() {
  return ws_timestamp_home.load();
}
void SetWsTimestampHome(std::int64_t unix_seconds) {
  ws_timestamp_home.store(unix_seconds);
}

Publication CurrentPublication() {
  std::lock_guard lock(publication_mutex);
  return publication;
}

void Publish(std::int64_t unix_seconds, std::string type, nlohmann::json data) {
  Publication next{.WsTimestamp = unix_seconds,
                   .WsMessageType = std::move(type),
                   .WsMessageData = std::move(data),
                   .frame = {}};
  next.frame = nlohmann::json{{"data", next.WsMessageData}, {"type", next.WsMessageType}}.dump();
  std::lock_guard lock(publication_mutex);
  publication = std::move(next);
}

void ResetForTest() {
  ws_timestamp_home.store(0);
  std::lock_guard lock(publication_mutex);
  publication = Publication{
      .WsTimestamp = helper::UnixTimestamp(), .WsMessageType = {}, .WsMessageData = nullptr, .frame = {}};
}

}  // namespace zelvora::state
