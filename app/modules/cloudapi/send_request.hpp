// app/modules/cloudapi/send_request.hpp: the body of POST "/{version}/{phone-number-id}/messages" turned
// into what our structured intake queues (a messagev2 message for one recipient), or into a mark-read.
// Kinds a linked device cannot send (templates, interactive buttons and lists) and bodies that break the
// Cloud API's own rules are refused with the Cloud API's error for that fault; nothing is queued for them.
// Thread: any (pure).
#pragma once

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "modules/appserver/api/messagev2/message_entity.hpp"
#include "modules/cloudapi/errors.hpp"

namespace zelvora::cloudapi {

// {"status":"read","message_id":...}: the inbound message to mark read (and show typing when asked).
struct MarkRead {
  std::string message_id;
  bool typing = false;  // typing_indicator {type:"text"}
};

// One message to queue. `entity.to` holds the recipient as our intake reads it (digits, or a group address).
struct Outgoing {
  std::string input;  // `to` as the caller wrote it, echoed in contacts[].input
  appserver::api::messagev2::MessageEntity entity;
};

using SendRequest = std::variant<MarkRead, Outgoing, CloudError>;

// Bounds the Cloud API itself sets (characters).
inline constexpr std::size_t kMaxTextChars = 4096;
inline constexpr std::size_t kMaxCaptionChars = 1024;

SendRequest ParseSendRequest(const nlohmann::json& body);

// The reply of a queued message: {"messaging_product":"whatsapp","contacts":[{"input","wa_id"}],
// "messages":[{"id"}]}; `wa_id` is the recipient's digits (a group's address for groups).
std::string SentReplyJson(const std::string& input, const std::string& wa_id, const std::string& message_id);
// The reply of a mark-read: {"success":true}.
std::string SuccessJson();

}  // namespace zelvora::cloudapi
