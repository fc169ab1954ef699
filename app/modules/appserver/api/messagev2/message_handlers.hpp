// app/modules/appserver/api/messagev2/message_handlers.hpp: queuing one normalised structured message
// (text, image or document) for its recipient.
// Thread: request workers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helper/result.hpp"
#include "modules/appserver/api/messagev2/delivery_payload.hpp"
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
  intake::WriteRequest write;
};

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

}  // namespace zelvora::appserver::api::messagev2
