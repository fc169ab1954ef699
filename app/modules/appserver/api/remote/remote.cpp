// app/modules/appserver/api/remote/remote.cpp: see remote.hpp.
#include "modules/appserver/api/remote/remote.hpp"

#include "helper/crypto.hpp"
#include "helper/random.hpp"
#include "helper/timeutil.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/reply.hpp"

namespace zelvora::appserver::api::remote {
namespace {

using nlohmann::json;

// Time a QR request stays open. RequestQRLogin stores the request id and the end of this window in
// the settings, and GetQRCode checks both on each poll, so the two handlers share state through
// the settings and not through variables here.
constexpr int kQrWindowSeconds = 50;
// Added to the current time when a key pair is issued; the sum is stored in `sender.expired`.
constexpr int kScanAccessSeconds = 3600;

void Refuse(Response& response, std::string message) {
  utils::SendJSON(response, utils::Envelope{.code = 400, .message = std::move(message), .success = false});
}

// Reads the loaded settings, so callers reload them first; otherwise a change of the flag could go
// unseen.
bool SenderOnline() {
  return appsetting::GetBool("sender.is_online");
}

}  // namespace

// Needs a non-empty `client` field but does not store its value. There is one set of settings for
// the pair, so each successful call replaces the keys issued before.
void RequestScanAccess(Request& request, Response& response) {
  auto fields = request.Fields();
  if (!fields || fields->Get("client").empty()) {
    utils::SendJSON(response, utils::Envelope{.code = 400, .message = "Invalid access"});
    return;
  }
  const auto public_key = "rpk-" + helper::GetMD5Hash(helper::RandomString());
  const auto secret_key = "rsk-" + helper::GetMD5Hash(helper::RandomString());
  // Despite its name, `sender.scan_uri` holds the public key that is returned to the client, not
  // an address.
  appsetting::Set("sender.scan_uri", public_key);
  appsetting::Set("sender.scan_secret_key", secret_key);
  appsetting::Set("sender.expired", helper::UnixTimestamp() + kScanAccessSeconds);
  appsetting::ReloadIfChanged();
  json data = {{"public_key", public_key}, {"secret_key", secret_key}};
  utils::SendJSON(response, utils::Envelope{.code = 200, .message = "Success", .data = std::move(data)});
}

// Opens one window for the whole application: the settings hold a single request id, so a second
// call replaces the first and the earlier client then gets "Invalid request id".
void RequestQRLogin(Request&, Response& response) {
  appsetting::ReloadIfChanged();
  if (!appconfig::GetBool("app.enable_remote_scan")) return Refuse(response, "Invalid access");
  if (SenderOnline()) return Refuse(response, "Sender already online");
  const auto id = helper::UUIDv4();
  // A window opened at 1000 gets expiry 1050. The number is stored for comparing, and the
  // formatted local time is stored beside it for display.
  const auto expiry = helper::UnixTimestamp() + kQrWindowSeconds;
  const auto human = helper::FormatLocalTime(expiry);
  appsetting::Set("sendermd.remote_qr_id", id);
  appsetting::Set("sendermd.qr_must_scan", "1");
  appsetting::Set("sendermd.qr_expired_date", expiry);
  appsetting::Set("sendermd.qr_expired_date_human", human);
  appsetting::ReloadIfChanged();
  json data = {
      {"request_id", id}, {"expired_at", human}, {"expired_timestamp", expiry}, {"created_at", human}};
  utils::SendJSON(
      response, utils::Envelope{.code = 200, .message = "Success", .success = true, .data = std::move(data)});
}

// Only reads settings, so a client may poll repeatedly without using up the request or extending
// its window. The checks run from general to specific: feature switch, sender state, request id,
// expiry.
void GetQRCode(Request& request, Response& response) {
  appsetting::ReloadIfChanged();
  logger::Log("Get QR code from API");
  if (!appconfig::GetBool("app.enable_remote_scan")) return Refuse(response, "Not enabled");
  if (SenderOnline()) return Refuse(response, "Sender already online");
  const auto expected = appsetting::GetString("sendermd.remote_qr_id");
  // An empty id (the engine empties it once online) matches no request.
  if (expected.empty() || expected == "<nil>" || request.Param("id") != expected)
    return Refuse(response, "Invalid request id");
  const auto expiry = appsetting::GetInt("sendermd.qr_expired_date");
  // The comparison is strict: with an expiry of 1050, a poll at 1050 is still answered and one at
  // 1051 is refused.
  if (expiry < helper::UnixTimestamp()) return Refuse(response, "Request expired");
  // The code is read afresh from the settings at each poll, so the client should draw the latest
  // answer. `expired_at` is formatted from the stored number, which keeps both fields in step.
  json data = {{"login_code", appsetting::GetString("sendermd.qr_code")},
               {"expired_at", helper::FormatLocalTime(expiry)},
               {"expired_timestamp", expiry}};
  utils::SendJSON(response, utils::Envelope{.code = 200, .message = "Success", .data = std::move(data)});
}

}  // namespace zelvora::appserver::api::remote
