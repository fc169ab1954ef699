// app/modules/appserver/api/fleet/fleet.cpp: the fleet's accounts with their state.
#include "modules/appserver/api/fleet/fleet.hpp"

#include "modules/appconfig/appconfig.hpp"
#include "modules/fleet/fleet.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/reply.hpp"

namespace zelvora::appserver::api::fleet {

using nlohmann::json;

void GetFleetAccounts(Request&, Response& response) {
  // The configuration file, not a setting, names the fleet: a dashboard user cannot point it anywhere.
  const auto dir = appconfig::GetString("app.fleet_dir");
  if (dir.empty()) {
    return utils::SendJSON(response, utils::Envelope{.code = 404, .message = "No fleet on this machine"});
  }
  auto accounts = zelvora::fleet::ListAccounts(dir);
  if (!accounts) {
    logger::Log("Fleet account list:", accounts.error().text);
    return utils::SendJSON(response,
                           utils::Envelope{.code = 500, .message = "The fleet registry cannot be read"});
  }
  json list = json::array();
  for (const auto& account : *accounts) {
    list.push_back({{"name", account.name},
                    {"port", account.port},
                    {"url", account.url},
                    {"state", account.state},
                    {"jid", account.jid.empty() ? json(nullptr) : json(account.jid)},
                    {"last_connected_at",
                     account.last_connected_at.empty() ? json(nullptr) : json(account.last_connected_at)}});
  }
  utils::SendJSON(response, utils::Envelope{.code = 200,
                                            .message = "Success",
                                            .data = json::object({{"accounts", std::move(list)}})});
}

}  // namespace zelvora::appserver::api::fleet
