// app/modules/appserver/api/home/home.hpp: the read-only home endpoints: ping, feeds, device info, the
// pending link code, and the fixed "Api v1" reply of bare API paths. Nothing here writes.
// Thread: handlers run on workers, any number at once.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::home {

void GetHomeRoute(Request& request, Response& response);
void DoPing(Request& request, Response& response);
void GetFeeds(Request& request, Response& response);
void GetDeviceInfo(Request& request, Response& response);
void GetWaOTPController(Request& request, Response& response);

// Counts of deliveries: "message_sent", "message_sent_today", "message_pending", "message_error",
// "message_total"; any other name, or a failing query, gives 0.
std::int64_t getStats(std::string_view name);
// The setting update_hash.<name> for "contacts", "messages", "settings", "online_status"; else "".
std::string getUpdateHash(std::string_view name);
// The device settings object, members in their documented order.
nlohmann::ordered_json getSettings();
// The newest delivery of each JID, newest send time first, at most 25; null when there are none.
nlohmann::ordered_json GetContactsWithLatestMessage();

}  // namespace zelvora::appserver::api::home
