// app/modules/appserver/api/home/home.cpp: see home.hpp.
#include "modules/appserver/api/home/home.hpp"

#include "helper/timeutil.hpp"
#include "modules/apiauth/apiauth.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/utils/access.hpp"
#include "modules/utils/reply.hpp"
#include "modules/utils/urls.hpp"

namespace zelvora::appserver::api::home {
namespace {

using nlohmann::json;
using utils::SetPath;

// Answers status requests by gathering settings and delivery counters into one JSON reply. Most
// handlers read the settings, DoPing and GetFeeds after a reload so that changes stored by another
// process are seen, while counters, latest messages and the settings object come from the helpers
// in stats.cpp. Access differs by handler: DoPing requires a login, GetFeeds a validated API
// request, and the other three make no check of their own. The handlers keep no state in memory
// between requests.
constexpr std::string_view kVersion = "2.7.2";
constexpr int kBuildVersion = 20702;

// Shared by three handlers, so the same setting is shown with the same two words in each of them.
std::string OnlineText() {
  return appsetting::GetBool("sender.is_online") ? "online" : "offline";
}

}  // namespace

void GetHomeRoute(Request&, Response& response) {
  utils::SendJSON(response, utils::Envelope{.code = 200, .message = "Api v1"});
}

void DoPing(Request& request, Response& response) {
  appsetting::ReloadIfChanged();
  if (!apiauth::HoldsSession(request)) {
    utils::SendJSON(response, utils::Envelope{.code = 401, .message = "Not logged in", .success = false});
    return;
  }
  json data = json::object();
  data["status"] = OnlineText();
  data["phone"] = appsetting::GetString("sender.phone_number");
  data["sender_status"] = appsetting::GetString("sender.status");
  data["qr_code"] = appsetting::GetString("sendermd.qr_code");
  data["expired_unix_at"] = appsetting::GetInt("sendermd.qr_expired_date");
  data["expired_at"] = appsetting::GetString("sendermd.qr_expired_date_human");
  utils::SendJSON(response, utils::Envelope{.code = 200, .message = "Api v1", .data = std::move(data)});
}

void GetFeeds(Request& request, Response& response) {
  appsetting::ReloadIfChanged();
  if (!apiauth::IsRequestAPIValidated(request)) {
    utils::ResApiUnauthorized(response);
    return;
  }
  json data = json::object();
  data["status"] = OnlineText();
  data["phone"] = appsetting::GetString("sender.phone_number");
  data["sender_status"] = appsetting::GetString("sender.status");
  data["sender_pause"] = appsetting::GetBool("sender.pause");
  data["is_multidevice"] = appsetting::GetBool("sender.is_multidevice");
  data["api_url"] = utils::GetSenderAPIUrl();
  data["id1"] = appsetting::GetString("app.instance_id");
  data["id2"] = appsetting::GetString("app2.instance_id");
  data["version"] = kVersion;
  data["build_version"] = kBuildVersion;
  data["api_key"] = appsetting::GetString("app.device_api_key");
  data["sender_type"] = appsetting::GetString("sender.type");
  data["dashboard_warning"] = appsetting::GetString("app.dashboard_warning");
  // Each name is both the argument of getStats and the end of the dotted path, so a name that
  // getStats does not know would be published as 0 without an error. Each of these five costs one
  // count query per request.
  for (const auto* name :
       {"message_sent", "message_sent_today", "message_pending", "message_error", "message_total"})
    SetPath(data, std::string("stats.") + name, getStats(name));
  SetPath(data, "stats.contacts", 0);
  // The names here must also stand in the list inside getUpdateHash; one that is missing there
  // would be sent as an empty string.
  for (const auto* name : {"messages", "contacts", "settings", "online_status"})
    SetPath(data, std::string("update_hash.") + name, getUpdateHash(name));
  utils::SendJSON(response, utils::Envelope{.code = 200, .message = "Get feeds", .data = std::move(data)});
}

void GetDeviceInfo(Request&, Response& response) {
  // Fetched up front but kept out of data: copying it into a plain json object would sort the
  // members of every entry.
  auto messages = GetContactsWithLatestMessage();
  json data = json::object();
  data["status"] = OnlineText();
  data["phone"] = appsetting::GetString("sender.phone_number");
  data["version"] = appsetting::GetString("app.version");
  data["build_version"] = appsetting::GetString("app.build_version");
  data["uptime_unix"] = 0;
  data["total_pesan"] = getStats("message_total");
  data["pesan_terkirim"] = getStats("message_sent");
  data["pesan_pending"] = getStats("message_pending");
  data["pesan_error"] = getStats("message_error");
  data["rest_api_url"] = appsetting::GetString("server.rest_api_url");
  // True only for the exact text "1", whereas status above goes through GetBool.
  data["is_online"] = appsetting::GetString("sender.is_online") == "1";
  // Both nulls hold a place. Plain json sorts its keys, so after the conversion messages and
  // settings already have their positions, and the assignments to body fill them in. Without the
  // nulls, ordered_json would append the two members at the end.
  data["messages"] = nullptr;
  data["settings"] = nullptr;
  auto body = utils::ToOrderedJson(utils::Envelope{.code = 200, .message = "Get device info", .data = data});
  body["data"]["messages"] = std::move(messages);
  // Done just before getSettings so that the settings block reflects what is stored now.
  appsetting::ReloadIfChanged();
  body["data"]["settings"] = getSettings();
  utils::SendJSON(response, body);
}

void GetWaOTPController(Request&, Response& response) {
  const auto code = appsetting::GetString("whatsapp.walogin_otp_code");
  const auto expires = appsetting::GetInt("whatsapp.otp_code_expired_date");
  // An unset key reads "<nil>": no code yet.
  const bool no_code = code.empty() || code == "<nil>";
  if (no_code && expires > helper::UnixTimestamp()) {
    utils::SendJSON(response, utils::Envelope{.code = 400, .message = "Get OTP Code", .success = false});
    return;
  }
  json data = json::object();
  // The "<nil>" marker is an internal reading of an unset key, so the client receives an empty
  // string in its place.
  data["code"] = no_code ? std::string() : code;
  data["expire_date"] = helper::FormatLocalTime(expires);
  utils::SendJSON(
      response,
      utils::Envelope{.code = 200, .message = "Success", .success = false, .data = std::move(data)});
}

// Names outside the fixed list return "" without a lookup, so a caller cannot use this to read
// other keys. The check has to be extended whenever a new hash is published.
std::string getUpdateHash(std::string_view name) {
  if (name != "contacts" && name != "messages" && name != "settings" && name != "online_status") return "";
  return appsetting::GetString(std::string("update_hash.") + std::string(name));
}

}  // namespace zelvora::appserver::api::home
