// app/modules/appserver/api/adapters/clickatel_reply.cpp
#include "modules/appserver/api/adapters/clickatel_reply.hpp"

#include <nlohmann/json.hpp>

namespace zelvora::appserver::api::adapters {

// Builds the Clickatell-style reply, one accepted message per queued entry, with the numeric id
// written as text.
std::string ClickatelReplyJson(const std::vector<intake::IntakeEntry>& queued) {
  // The first push_back turns this null into an array, so an empty `queued` yields
  // "messages":null.
  nlohmann::ordered_json messages = nullptr;
  for (const auto& entry : queued) {
    messages.push_back(nlohmann::ordered_json{
        {"apiMessageId", std::to_string(entry.id)}, {"accepted", true}, {"to", entry.phone}});
  }
  return nlohmann::ordered_json{{"messages", std::move(messages)}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zelvora::appserver::api::adapters
