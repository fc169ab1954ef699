// app/modules/appserver/api/messagev2/delivery_payload.cpp
#include "modules/appserver/api/messagev2/delivery_payload.hpp"

namespace zelvora::appserver::api::messagev2 {
namespace {

using ordered_json = nlohmann::ordered_json;

ordered_json MapOrNull(const std::optional<StringMap>& map) {
  if (!map) return nullptr;
  ordered_json object = ordered_json::object();
  for (const auto& [key, value] : *map) object[key] = value;
  return object;
}

std::string Dump(const ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string GenericPayloadJson(const MessageEntity& entity) {
  ordered_json payload;
  payload["context_id"] = entity.context;
  payload["variables"] = MapOrNull(entity.variables);
  payload["hook"] = {{"webhook_url", entity.hook.webhook_url}, {"header", MapOrNull(entity.hook.header)}};
  return Dump(payload);
}

std::vector<DeliveryMeta> DeliveryMetadata(const MessageEntity& entity) {
  std::vector<DeliveryMeta> rows;
  if (!entity.context.empty()) rows.push_back({"context_id", entity.context, "string"});
  if (!entity.quote.empty()) rows.push_back({"quote", entity.quote, "string"});
  if (entity.has_var) rows.push_back({"has_var", "true", "bool"});
  if (entity.variables && !entity.variables->empty()) {
    rows.push_back({"variables", Dump(MapOrNull(entity.variables)), "string"});
  }
  return rows;
}

std::string SentReplyJson(const std::vector<MessageResponse>& entries) {
  ordered_json messages = ordered_json::array();
  for (const auto& entry : entries) {
    messages.push_back(ordered_json{{"id", entry.id},
                                    {"type", entry.type},
                                    {"to", entry.to},
                                    {"recipient_type", entry.recipient_type},
                                    {"tag", entry.tag}});
  }
  return Dump(ordered_json{{"code", 200}, {"messages", std::move(messages)}});
}

std::string NothingQueuedReplyJson() {
  return Dump(ordered_json{{"code", 400}, {"errors", {{"message", "Invalid input message"}}}});
}

}  // namespace zelvora::appserver::api::messagev2
