// app/modules/wamd/send_common.hpp: the steps the senders share.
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
// A reply (the row's details hold a `context`) carries the quoted message as `quoted`.
helper::Result<SendResponse> CallSend(const std::string& cmd, nlohmann::json args, const Delivery& row);

// The row's `details` as an object (an empty one for rows that have none or hold something else).
nlohmann::json DetailsOf(const Delivery& row);

// Whether the row needs the bridge's protocol version 2: a kind beyond text, image and document, or a reply.
// `what` gets the kind's name for the refusal text ("poll", "reply").
bool NeedsProtocol2(const Delivery& row, std::string& what);

// The message a row refers to (details.target of a reaction, edit or revoke; details.context.target of a
// reply), as the bridge names it.
struct Target {
  std::string id;
  std::string chat;
  bool from_me = true;
  std::string participant;
  std::string text;
};
enum class TargetState {
  kNone,     // the row refers to no message
  kReady,    // `target` is filled
  kWaiting,  // it is a row of ours still pending: this row waits for it (it has no WhatsApp id yet)
  kGone,     // it is a row of ours that failed or was withdrawn: this row cannot be sent
};
TargetState ReadTarget(const nlohmann::json& stored, Target& target);
// The state of everything the row refers to (its target and the message it quotes).
TargetState TargetsOf(const Delivery& row);
// The bridge's form of a target: {id, from_me, participant} (participant only when known).
nlohmann::json TargetArgs(const Target& target);

// What a failed send leaves on the row: given up ("error" with a "delivery" record "Error sending message:
// <text>") after the last attempt or at once for a permanent refusal, else still pending; the row is stored.
// Offline errors are not failures and must not reach it.
void RecordSendFailure(Delivery& row, const helper::Error& error);

// A contact card of the intake's shape ({name, phones, emails, org, urls}) as a vCard 3.0 text.
std::string WriteVcard(const nlohmann::json& card);

// The account is offline (the bridge is reconnecting): nothing was sent and nothing is charged.
bool IsOffline(const helper::Error& error);
// WhatsApp refused the message (`wa_<code>`): trying again changes nothing, the row is given up at once.
bool IsRefusal(const helper::Error& error);
// The same for a row of the newer kinds, whose commands also refuse for good with bad_request, not_found,
// too_old, not_admin, not_in_group and invalid_jid (the text, image and document rows keep their rule).
bool IsPermanentFailure(const helper::Error& error, const Delivery& row);

}  // namespace zelvora::wamd::detail
