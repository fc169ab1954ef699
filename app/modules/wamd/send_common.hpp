// app/modules/wamd/send_common.hpp: the steps the three senders share.
// Thread: engine.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "modules/wamd/delivery.hpp"

namespace zelvora::wamd::detail {

// Parses the row's address; on failure records "Phone number not recognized <address>", marks the row
// "error", stores it and returns the error "jid: invalid jid args".
helper::Result<ParsedJid> ParseOrReject(Delivery& row);

// One send of `row` through the current client, with the row's own message id: {message_id, timestamp,
// acked} -> SendResponse. A reply with acked:false (no server ack in time) is a send: the message left.
helper::Result<SendResponse> CallSend(const std::string& cmd, nlohmann::json args, const Delivery& row);

// The account is offline (the bridge is reconnecting): nothing was sent and nothing is charged.
bool IsOffline(const helper::Error& error);
// WhatsApp refused the message (`wa_<code>`): trying again changes nothing, the row is given up at once.
bool IsRefusal(const helper::Error& error);

}  // namespace zelvora::wamd::detail
