// app/modules/wamd/observers.hpp: what the engine tells receivers of other shapes (the Cloud API's
// webhooks): each processed inbound message and each change of a sent message's state. One observer of
// each kind, set once at start; without one nothing is done. Observers run on the engine's threads (the
// event thread, the delivery loop): they must not block beyond a database write.
// Thread: any.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "modules/wamd/wawebhook/webhook.hpp"

namespace zelvora::wamd {

// An inbound message after filtering: the bridge's event data and the payload our own webhooks got.
using InboundObserver =
    std::function<void(const nlohmann::json& event, const wawebhook::OutputWebhook& payload)>;

// A sent message's new state: "sent" (WhatsApp took it), "delivered", "read" (receipts), "failed" (given
// up, with why).
struct StatusChange {
  std::string message_id;  // the WhatsApp id the row is sent with
  std::string jid;         // the recipient
  std::string status;
  std::int64_t timestamp = 0;  // Unix seconds
  std::string error;           // "failed" only
};
using StatusObserver = std::function<void(const StatusChange& change)>;

void SetInboundObserver(InboundObserver observer);
void SetStatusObserver(StatusObserver observer);
void NotifyInbound(const nlohmann::json& event, const wawebhook::OutputWebhook& payload);
void NotifyStatus(const StatusChange& change);
bool StatusObserved();

}  // namespace zelvora::wamd
