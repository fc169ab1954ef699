// app/modules/appserver/api/messagev2/message_handlers.hpp: queuing one normalised structured message
// (text, image, document or one of the newer kinds) for its recipients.
// Thread: request workers.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helper/result.hpp"
#include "modules/appserver/api/messagev2/delivery_payload.hpp"
#include "modules/appserver/api/messagev2/kind_media.hpp"
#include "modules/appserver/api/messagev2/message_entity.hpp"
#include "modules/appserver/api/messagev2/recipients.hpp"
#include "modules/intake/delivery_queue.hpp"
#include "modules/utils/media_intake.hpp"

namespace zelvora::appserver::api::messagev2 {

// A recipient refused by the number check (printed, never replied).
struct RefusedEntry {
  std::string address;
  std::string recipient_type;
};

struct HandlerResult {
  std::vector<MessageResponse> queued;
  std::vector<RefusedEntry> refused;
};

// What one request shares between its messages: the day's folder, media already stored for an earlier
// message (so a message to a hundred recipients stores its image once), and the rows the request will
// commit, in the order of the queued reply entries.
struct RequestContext {
  std::optional<utils::UploadDay> day;  // made on first use: text messages never need the folder
  std::map<std::string, utils::MediaRecord> media;
  std::map<std::string, KindMedia> kind_media;  // videos, audio, stickers, ready to send
  intake::WriteRequest write;
};

// The kind-specific fields a destination's row stores (`details`; an empty object stores none), or why the
// message cannot go to that destination.
using DetailsFor = std::function<helper::Result<nlohmann::json>(const std::string& address)>;

// What every recipient of one message receives.
struct Outgoing {
  std::string message_type;
  std::string content;
  std::string registration_text;
  std::optional<std::string> attachment;
  std::optional<std::string> attachment_name;
  DetailsFor details;  // null: no details
};

// Plans the rows of one message, one per valid destination, into `context.write`. Every destination is
// checked first: an error plans nothing of this message.
helper::Result<HandlerResult> QueueForRecipients(const MessageEntity& entity,
                                                 const std::vector<Destination>& destinations,
                                                 const Outgoing& out, RequestContext& context);

// A reply's details for the row to `address`: {"context": {"message_id", "target"}}; an empty object for a
// message that is no reply. Errors: the context's id is malformed or names no message.
helper::Result<nlohmann::json> ReplyDetails(const MessageEntity& entity, const std::string& address);

// A reply's target checked for every destination, before a message's file is fetched: a refused message
// leaves no file behind. Success for a message that is no reply.
helper::Status CheckReplyTargets(const MessageEntity& entity, const std::vector<Destination>& destinations);

// Plans one message for each of its destinations into `context.write`; the queued entries carry the
// row's `sid` as id until the caller has committed. A message without a usable tag gets a random one per
// destination. An error ends the request with "An error occured: <text>".
helper::Result<HandlerResult> HandleTextMessage(const MessageEntity& entity,
                                                const std::vector<Destination>& destinations,
                                                RequestContext& context);
helper::Result<HandlerResult> HandleImageMessage(const MessageEntity& entity,
                                                 const std::vector<Destination>& destinations,
                                                 RequestContext& context);
helper::Result<HandlerResult> HandleDocumentMessage(const MessageEntity& entity,
                                                    const std::vector<Destination>& destinations,
                                                    RequestContext& context);
// The kinds beyond those three (video, audio, sticker, location, contacts, reaction, poll, edit, revoke):
// checked, their media fetched and converted, their targets found, then planned like the others.
helper::Result<HandlerResult> HandleKindMessage(const MessageEntity& entity,
                                                const std::vector<Destination>& destinations,
                                                RequestContext& context);

}  // namespace zelvora::appserver::api::messagev2
