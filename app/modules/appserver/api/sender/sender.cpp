// app/modules/appserver/api/sender/sender.cpp: see sender.hpp.
#include "modules/appserver/api/sender/sender.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "helper/json_input.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/reply.hpp"
#include "modules/wamd/wamd.hpp"
#include "state/state.hpp"

namespace zelvora::appserver::api::sender {
namespace {

using nlohmann::json;

// Numbers confirmed as registered are remembered here for the life of the process and shared by
// all request workers. CheckNumbers adds to the list after a positive answer, and PhoneOnWACached
// reads it; nothing in this code removes an entry. Both sides take the lock for their whole
// search.
std::mutex phones_mutex;  // guards PhonesOnWA
std::vector<std::string> PhonesOnWA;

// Count the digits without the leading "+", which CheckNumbers adds only after this check.
constexpr std::size_t kMinDigits = 9, kMaxDigits = 16;

// The search and the insert happen under one lock, so two workers confirming the same number at
// once cannot store it twice.
void RememberPhone(const std::string& number) {
  std::lock_guard lock(phones_mutex);
  if (std::find(PhonesOnWA.begin(), PhonesOnWA.end(), number) == PhonesOnWA.end())
    PhonesOnWA.push_back(number);
}

// The client's status, or nullopt when there is no usable client.
std::optional<json> ClientStatus(const std::shared_ptr<wamd::BridgeClient>& client) {
  // A null client, an unusable one, a failed call and a reply that is not an object all give
  // nullopt, so callers have one case to handle.
  if (!client || !client->Usable()) return std::nullopt;
  auto status = client->Call("status");
  if (!status || !status->is_object()) return std::nullopt;
  return *status;
}

}  // namespace

// Compares the exact text, and numbers are stored with a leading "+", so callers must pass that
// form: "6281234567890" does not match "+6281234567890".
bool PhoneOnWACached(const std::string& number) {
  std::lock_guard lock(phones_mutex);
  return std::find(PhonesOnWA.begin(), PhonesOnWA.end(), number) != PhonesOnWA.end();
}

void CheckNumbers(Request& request, Response& response) {
  utils::Envelope reply{.code = 400, .message = "Check user phone", .success = false};
  auto client = wamd::Wa();
  const auto status = ClientStatus(client);
  if (!status || !status->value("connected", false)) {
    reply.message = "whatsapp client not connected";
    return utils::SendJSON(response, reply);
  }
  auto input = request.Query("phone_number");
  if (input.empty()) {
    if (auto fields = request.Fields(); fields) input = fields->Get("phone_number");
  }
  if (input.size() < kMinDigits || input.size() > kMaxDigits ||
      !std::all_of(input.begin(), input.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    reply.message = "Invalid input";
    reply.data = json{{"phone_number", input}};
    return utils::SendJSON(response, reply);
  }
  const auto number = "+" + input;
  logger::Log("Check phone number:", number);
  json data = {{"phone_number", number}};
  if (PhoneOnWACached(number)) {
    logger::Log("Check phone from cache:", number);
    data["has_account"] = true;
    return utils::SendJSON(
        response, utils::Envelope{.code = 200, .message = reply.message, .success = true, .data = data});
  }
  auto answer = client->Call("is_on_whatsapp", {{"numbers", json::array({number})}});
  if (!answer) {
    reply.message = answer.error().text;
    reply.data = data;
    return utils::SendJSON(response, reply);
  }
  bool registered = false;
  if (const auto results = answer->find("results"); results != answer->end() && results->is_array()) {
    for (const auto& item : *results)
      if (helper::BoolMember(item, "registered")) registered = true;
  }
  if (registered) {
    logger::Log("Phone: ", number, "is on WhatsApp", registered);
    RememberPhone(number);
    data["has_account"] = true;
    return utils::SendJSON(
        response, utils::Envelope{.code = 200, .message = reply.message, .success = true, .data = data});
  }
  logger::Log("Phone: ", number, "is NOT on WhatsApp", registered);
  data["has_account"] = false;
  utils::SendJSON(response, utils::Envelope{.code = 404,
                                            .message = "Phone number is not registered on whatsapp",
                                            .success = false,
                                            .data = data});
}

void SenderInfo(Request&, Response& response) {
  const auto status = ClientStatus(wamd::Wa());
  json data = {{"is_connected", status ? status->value("connected", false) : false},
               {"is_logged_in", status ? status->value("logged_in", false) : false},
               {"last_online", nullptr},
               {"connection", state::ConnectionJson()}};
  if (status) {
    if (const auto at = status->find("last_connected_at"); at != status->end() && at->is_string())
      data["last_online"] = *at;
  }
  utils::SendJSON(response,
                  utils::Envelope{.code = 200, .message = "Get sender info", .data = std::move(data)});
}

}  // namespace zelvora::appserver::api::sender
