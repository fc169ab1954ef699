// app/modules/wamd/observers.cpp: see observers.hpp.
#include "modules/wamd/observers.hpp"

#include <mutex>

#include "modules/logger/console.hpp"

namespace zelvora::wamd {
namespace {

std::mutex observers_mutex;  // guards: inbound_observer, status_observer
InboundObserver inbound_observer;
StatusObserver status_observer;

}  // namespace

void SetInboundObserver(InboundObserver observer) {
  std::lock_guard lock(observers_mutex);
  inbound_observer = std::move(observer);
}

void SetStatusObserver(StatusObserver observer) {
  std::lock_guard lock(observers_mutex);
  status_observer = std::move(observer);
}

void NotifyInbound(const nlohmann::json& event, const wawebhook::OutputWebhook& payload) {
  InboundObserver observer;
  {
    std::lock_guard lock(observers_mutex);
    observer = inbound_observer;
  }
  if (!observer) return;
  try {
    observer(event, payload);
  } catch (const std::exception& e) {
    logger::Log("Inbound observer failed:", e.what());
  }
}

void NotifyStatus(const StatusChange& change) {
  StatusObserver observer;
  {
    std::lock_guard lock(observers_mutex);
    observer = status_observer;
  }
  if (!observer) return;
  try {
    observer(change);
  } catch (const std::exception& e) {
    logger::Log("Status observer failed:", e.what());
  }
}

bool StatusObserved() {
  std::lock_guard lock(observers_mutex);
  return static_cast<bool>(status_observer);
}

}  // namespace zelvora::wamd
