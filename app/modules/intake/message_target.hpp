// app/modules/intake/message_target.hpp: the message a reaction, an edit, a revoke or a reply refers to,
// found by the id a caller gives: one of our queued rows (by the WhatsApp id it was sent with, or by its
// sid) or a received message (by its WhatsApp id, from the inbox).
// The target is stored with the new row as `details.target`:
//   ours:     {"row_id": <our row's id>, "chat": <its jid>, "from_me": true, "text": <its content>}
//             (the WhatsApp id is read from the row when the new row is sent: a row still pending has none)
//   received: {"id": <WhatsApp id>, "chat": <the chat>, "from_me": <bool>, "participant": <the sender, in
//             groups>, "text": <its text>}
// Thread: request workers (reads the database).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "helper/result.hpp"

namespace zelvora::intake {

// What the referring message needs of its target.
enum class TargetUse {
  kReaction,  // ours or received, in the same chat
  kEdit,      // our own text, in the same chat
  kRevoke,    // ours or received, in the same chat
  kReply,     // ours or received, any chat
};

// The target of `message_id` for a message to `chat` (a full address). Errors (code "invalid_message",
// text naming `field`): no such message, a row of ours that failed or was withdrawn, another chat, an edit
// of something that is not our text; code "db" when the lookup failed.
helper::Result<nlohmann::json> ResolveTarget(std::string_view message_id, std::string_view chat,
                                             TargetUse use, std::string_view field);

// What a new row referring to rows of ours must not overtake: it goes out after each of them (the loop holds
// back a row whose target has no WhatsApp id yet; a row that cannot overtake its targets never blocks the
// queue waiting). `details` as stored; ours are found by their `row_id`.
struct SendOrder {
  // A priority number at least this (larger numbers go later); the lowest there is without targets.
  std::int64_t min_priority = std::numeric_limits<std::int64_t>::min();
  std::int64_t min_send_after_unix = 0;
};
helper::Result<SendOrder> OrderAfterTargets(const nlohmann::json& details);

}  // namespace zelvora::intake
