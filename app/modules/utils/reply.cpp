// app/modules/utils/reply.cpp: see reply.hpp.
#include "modules/utils/reply.hpp"

namespace zelvora::utils {

// Only "code" is always present. A field that is not set is left out rather than sent as null,
// while one set to false or to an empty text still appears.
nlohmann::json ToJson(const Envelope& envelope) {
  nlohmann::json out = nlohmann::json::object();
  out["code"] = envelope.code;
  if (envelope.message) out["message"] = *envelope.message;
  if (envelope.success) out["success"] = *envelope.success;
  if (envelope.data) out["data"] = *envelope.data;
  if (envelope.error) out["error"] = *envelope.error;
  if (envelope.errors) out["errors"] = *envelope.errors;
  return out;
}

// Walks the path one key at a time and creates what is missing. Anything on the way that is not an
// object is replaced: setting "a.b" to 2 in {"a":1} gives {"a":{"b":2}}, and the 1 is lost. Other
// keys of existing objects stay.
void SetPath(nlohmann::json& document, std::string_view dotted_path, nlohmann::json value) {
  nlohmann::json* node = &document;
  for (;;) {
    if (!node->is_object()) *node = nlohmann::json::object();
    const auto dot = dotted_path.find('.');
    // Without a dot, find returns npos and substr takes the whole rest, which is then the last
    // key.
    const std::string key(dotted_path.substr(0, dot));
    if (dot == std::string_view::npos) {
      (*node)[key] = std::move(value);
      return;
    }
    // For a missing key, operator[] inserts null, which the next round turns into an object.
    node = &(*node)[key];
    dotted_path.remove_prefix(dot + 1);
  }
}

// Sets headers and body but leaves the status alone, so a caller that wants another status sets it
// on the response itself. The body is sent as given, without a check that it is valid JSON.
void SendJSONFromString(appserver::Response& response, std::string body) {
  response.SetHeader("Access-Control-Allow-Origin", "*");
  response.SetHeader("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE");
  response.SetHeader("Access-Control-Allow-Headers", "Authorization");
  response.SetHeader("Content-Type", "application/json");
  response.body = std::move(body);
}

void SendJSONFromByte(appserver::Response& response, std::string_view bytes) {
  SendJSONFromString(response, std::string(bytes));
}

void SendJSON(appserver::Response& response, const nlohmann::json& body) {
  // Replace invalid UTF-8 instead of throwing: a stored text must never turn a reply into a 500.
  SendJSONFromString(response, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void SendJSON(appserver::Response& response, const nlohmann::ordered_json& body) {
  SendJSONFromString(response, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Goes through text to get from the sorted to the ordered type. Invalid UTF-8 is replaced while
// dumping, so the parser does not reject a stored text with broken bytes.
nlohmann::ordered_json ToOrderedJson(const Envelope& envelope) {
  // A sorted document iterates in ascending key order, which the ordered copy keeps.
  return nlohmann::ordered_json::parse(
      ToJson(envelope).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void SendJSON(appserver::Response& response, const Envelope& envelope) {
  SendJSON(response, ToJson(envelope));
}

// Fills the response directly instead of through SendJSON, so the Access-Control headers are not
// added here. The plain dump cannot throw on bad UTF-8, as the message is a fixed ASCII text.
void ResApiUnauthorized(appserver::Response& response) {
  response.status = 401;
  response.SetHeader("Content-Type", "application/json");
  response.body = ToJson(Envelope{.code = 401, .message = "Unauthorized", .success = false}).dump();
}

void ResApiRemoteIPNotAllowed(appserver::Response& response) {
  response.SetHeader("Content-Type", "application/json");
  response.body = ToJson(Envelope{.code = 401, .message = "IP not allowed"}).dump();
}

nlohmann::ordered_json DeliveryDetails(std::string_view stored) {
  if (stored.empty()) return nullptr;
  auto parsed = nlohmann::ordered_json::parse(stored, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return nullptr;
  return parsed;
}

}  // namespace zelvora::utils
