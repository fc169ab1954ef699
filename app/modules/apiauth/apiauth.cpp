// app/modules/apiauth/apiauth.cpp: see apiauth.hpp.
#include "modules/apiauth/apiauth.hpp"
#include "helper/json_input.hpp"

#include <nlohmann/json.hpp>

#include "helper/encoding.hpp"
#include "helper/rsa.hpp"
#include "helper/web_request.hpp"
#include "modules/utils/access.hpp"

namespace zelvora::apiauth {
namespace {

// android_app / wp_plugin: the key must match; then the token's address must be the visitor's or one
// of the trusted hosts (each tested as a one-item list, so a CIDR item covers a range).
bool validateExternalApp(const DataOtorisasi& record, const appserver::Request& request,
                         const std::string& key) {
  if (!helper::SecretEquals(record.ApiKey, key)) return false;
  if (record.IP == request.remote_ip) return true;
  for (const auto& host : utils::GetRepoIP())
    if (utils::IpInSubnet(record.IP, host)) return true;
  return false;
}

}  // namespace

// Decrypt looks the four fields up by these key names, so a renamed key must change in both
// places; their order does not matter.
helper::Result<std::string> DataOtorisasi::Encrypt() const {
  const nlohmann::json json = {{"client", Client}, {"api_key", ApiKey}, {"ip", IP}, {"session", Session}};
  auto sealed = helper::RsaEncrypt(json.dump(), utils::SettingOrEmpty("app.rsa_public_key"));
  if (!sealed) return sealed.error();
  return helper::Base64Encode(*sealed);
}

helper::Result<DataOtorisasi> Decrypt(const std::string& token) {
  auto sealed = helper::Base64Decode(token);
  if (!sealed) return sealed.error();
  auto plain = helper::RsaDecrypt(*sealed, utils::SettingOrEmpty("app.rsa_private_key"));
  if (!plain) return plain.error();
  const auto json = helper::ParseJsonInput(*plain);
  // Without this check a token holding, say, a JSON array would come back as a successful record
  // of four empty strings instead of an error.
  if (!json.is_object()) return helper::MakeError("token", "access token is not a JSON object");
  // A missing or non-string field becomes empty text instead of throwing: an ip given as the
  // number 5 yields an empty IP, which then fails to match a visitor's address.
  const auto text = [&](const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string{};
  };
  return DataOtorisasi{text("client"), text("api_key"), text("ip"), text("session")};
}

bool DataOtorisasi::Validated(const appserver::Request& request) const {
  const auto key = utils::SettingOrEmpty("app.device_api_key");
  // With no key configured, an empty ApiKey would match it, so every token is refused before any
  // comparison.
  if (key.empty()) return false;
  if (Client == "web") {
    const auto session = utils::SettingOrEmpty("app.web_session");
    // An empty session means "signed out": no web token may stand in for it.
    return !session.empty() && helper::SecretEquals(ApiKey, key) && IP == request.remote_ip &&
           helper::SecretEquals(Session, session);
  }
  if (Client == "android_app" || Client == "wp_plugin") return validateExternalApp(*this, request, key);
  // Any other client kind, including the empty text Decrypt gives for a missing client, is
  // refused.
  return false;
}

helper::Result<std::string> BuildWebToken(const appserver::Request& request) {
  // The token is built even when the key or session setting is empty; Validated refuses it while
  // that setting stays empty, and later because the values no longer match.
  return DataOtorisasi{"web", utils::SettingOrEmpty("app.device_api_key"), request.remote_ip,
                       utils::SettingOrEmpty("app.web_session")}
      .Encrypt();
}

bool HoldsSession(const appserver::Request& request) {
  if (!request.HasHeader("Authorization")) return utils::IsLoggedIn(request);
  const auto token = helper::GetBearerToken(request);
  if (token.empty()) return false;
  auto record = Decrypt(token);
  return record && record->Client == "web" && record->Validated(request);
}

bool IsRequestAPIValidated(const appserver::Request& request) {
  if (utils::APIRequestIsAuthorized(request)) return true;
  const auto token = helper::GetBearerToken(request);
  if (token.empty()) return false;
  auto record = Decrypt(token);
  // A failed Decrypt ends here as false, and the && keeps record from being dereferenced without a
  // value.
  return record && record->Validated(request);
}

}  // namespace zelvora::apiauth
