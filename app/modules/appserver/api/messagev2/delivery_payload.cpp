// app/modules/appserver/api/messagev2/delivery_payload.cpp
#include "modules/appserver/api/messagev2/delivery_payload.hpp"

#include <algorithm>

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

// Appends `text` as a JSON string, exactly as Dump writes it. Texts of printable ASCII without quote or
// backslash (identifiers, numbers, tags) need no escape and are copied; any other goes through Dump.
void AppendJsonText(std::string& out, const std::string& text) {
  const bool plain = std::all_of(text.begin(), text.end(),
                                 [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  if (!plain) {
    out += Dump(ordered_json(text));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

std::string GenericPayloadJson(const MessageEntity& entity) {
  const auto build = [](const MessageEntity& from) {
    ordered_json payload;
    payload["context_id"] = from.context;
    payload["variables"] = MapOrNull(from.variables);
    payload["hook"] = {{"webhook_url", from.hook.webhook_url}, {"header", MapOrNull(from.hook.header)}};
    return Dump(payload);
  };
  // Most messages carry none of these: their payload is always the same text.
  const bool bare =
      entity.context.empty() && !entity.variables && entity.hook.webhook_url.empty() && !entity.hook.header;
  if (!bare) return build(entity);
  static const std::string bare_payload = build(MessageEntity{});
  return bare_payload;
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
  // Written out rather than built as a document: this is every accepted request's reply.
  std::string out = R"({"code":200,"messages":[)";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MessageResponse& entry = entries[i];
    out += i == 0 ? R"({"id":)" : R"(,{"id":)";
    AppendJsonText(out, entry.id);
    out += R"(,"type":)";
    AppendJsonText(out, entry.type);
    out += R"(,"to":)";
    AppendJsonText(out, entry.to);
    out += R"(,"recipient_type":)";
    AppendJsonText(out, entry.recipient_type);
    out += R"(,"tag":)";
    AppendJsonText(out, entry.tag);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string NothingQueuedReplyJson() {
  return Dump(ordered_json{{"code", 400}, {"errors", {{"message", "Invalid input message"}}}});
}

}  // namespace zelvora::appserver::api::messagev2
