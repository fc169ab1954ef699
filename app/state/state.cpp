// app/state/state.cpp
#include "state/state.hpp"

#include <mutex>

namespace zelvora::state {

std::atomic<bool> IsHumanoid{false};
std::atomic<double> TypeSpeed{6.0};
std::atomic<bool> SenderIsOnline{false};
std::atomic<std::int64_t> WsTimestampHome{0};

namespace {
std::mutex status_mutex;  // guards: sender_status
std::string sender_status;
}  // namespace

std::string SenderStatus() {
  std::lock_guard lock(status_mutex);
  return sender_status;
}

void SetSenderStatus(std::string status) {
  std::lock_guard lock(status_mutex);
  sender_status = std::move(status);
}

}  // namespace zelvora::state
