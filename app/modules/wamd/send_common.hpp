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

// One send through the current client: {message_id, timestamp} -> SendResponse.
helper::Result<SendResponse> CallSend(const std::string& cmd, nlohmann::json args);

}  // namespace zelvora::wamd::detail
