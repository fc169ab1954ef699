// app/modules/appserver/api/messagev2/delivery_payload.hpp: what a structured message stores beside its
// delivery row (the payload JSON and the metadata rows the engine reads at send time) and the reply shapes.
// Thread: any (pure).
#pragma once

#include <string>
#include <vector>

#include "modules/appserver/api/messagev2/message_entity.hpp"
#include "modules/intake/delivery_queue.hpp"

namespace zelvora::appserver::api::messagev2 {

// The `payload` column: {"context_id":...,"variables":{...}|null,"hook":{"webhook_url":...,"header":...}}.
std::string GenericPayloadJson(const MessageEntity& entity);

using intake::DeliveryMeta;

// "context_id", "quote", "has_var" and "variables", each only when the entity carries it.
std::vector<DeliveryMeta> DeliveryMetadata(const MessageEntity& entity);

// One queued row of the reply (members in this order: id, type, to, recipient_type, tag).
struct MessageResponse {
  std::string id;
  std::string type;
  std::string to;
  std::string recipient_type;
  std::string tag;
};

// {"code":200,"messages":[...]}.
std::string SentReplyJson(const std::vector<MessageResponse>& entries);
// {"code":400,"errors":{"message":"Invalid input message"}}.
std::string NothingQueuedReplyJson();

}  // namespace zelvora::appserver::api::messagev2
