// app/state/state.cpp: see state.hpp.
#include "state/state.hpp"
#include "helper/timeutil.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>

namespace zelvora::state {

std::atomic<bool> IsHumanoid{false};
std::atomic<double> TypeSpeed{6.0};
std::atomic<bool> SenderIsOnline{false};

namespace {

std::mutex status_mutex;  // guards: sender_status
std::string sender_status;

std::atomic<std::int64_t> ws_timestamp_home{0};

std::mutex connection_mutex;  // guards: connection
Connection connection;

// RFC 3339 in UTC, as the bridge reports times: the browser shows it in its own zone.
nlohmann::json TimeOrNull(std::int64_t unix_seconds) {
  if (unix_seconds <= 0) return nullptr;
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text);
}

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

Connection CurrentConnection() {
  std::lock_guard lock(connection_mutex);
  return connection;
}

void SetConnection(std::string state, std::string reason, std::int64_t next_attempt_unix) {
  {
    std::lock_guard lock(connection_mutex);
    if (connection.state != state) connection.since_unix = helper::UnixTimestamp();
    connection.state = std::move(state);
    connection.reason = std::move(reason);
    connection.next_attempt_unix = next_attempt_unix;
  }
  RequestHomeRefresh();
}

nlohmann::json ConnectionJson() {
  const auto now = CurrentConnection();
  return {{"state", now.state},
          {"reason", now.reason},
          {"next_attempt_at", TimeOrNull(now.next_attempt_unix)},
          {"since", TimeOrNull(now.since_unix)}};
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
  {
    std::lock_guard lock(connection_mutex);
    connection = Connection{};
  }
  ws_timestamp_home.store(0);
  std::lock_guard lock(publication_mutex);
  publication = Publication{
      .WsTimestamp = helper::UnixTimestamp(), .WsMessageType = {}, .WsMessageData = nullptr, .frame = {}};
}

}  // namespace zelvora::state
