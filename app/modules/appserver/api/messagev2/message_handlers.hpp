// app/modules/appserver/api/messagev2/message_handlers.hpp: queuing one normalised structured message
// (text, image or document) for its recipient.
// Thread: request workers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "helper/result.hpp"
#include "modules/appserver/api/messagev2/delivery_payload.hpp"
#include "modules/appserver/api/messagev2/message_entity.hpp"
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

// What one request shares between its messages: the day's folder, and media already stored for an
// earlier recipient of the same message, so a message to a hundred recipients stores its image once.
struct RequestContext {
  utils::UploadDay day;
  std::map<std::string, utils::MediaRecord> media;
};

// An error ends the request with "An error occured: <text>"; rows queued before it stay.
helper::Result<HandlerResult> HandleTextMessage(const MessageEntity& entity, RequestContext& context);
helper::Result<HandlerResult> HandleImageMessage(const MessageEntity& entity, RequestContext& context);
helper::Result<HandlerResult> HandleDocumentMessage(const MessageEntity& entity, RequestContext& context);

}  // namespace zelvora::appserver::api::messagev2
