// app/modules/utils/access.cpp: see access.hpp.
#include "modules/utils/access.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <sstream>

#include "helper/netaddr.hpp"
#include "helper/rsa.hpp"
#include "helper/trim.hpp"
#include "helper/web_request.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"

namespace zelvora::utils {

// Maps the stored text "<nil>" to empty, so the callers' emptiness checks treat it as unset
// instead of accepting it as a session, key or list.
std::string SettingOrEmpty(std::string_view key) {
  auto value = appsetting::GetString(key);
  return value == "<nil>" ? std::string{} : value;
}

bool IsLoggedIn(const appserver::Request& request) {
  // A request that carries an Authorization header is judged by that header alone: a junk or foreign one
  // must not let the cookie the browser attached authenticate it (apiauth::HoldsSession reads the header).
  if (request.HasHeader("Authorization")) return false;
  auto token = request.Cookie("_rivoza_token");
  auto fingerprint = request.Cookie("_rivoza_fp");
  if (token.empty()) token = "__";
  if (fingerprint.empty()) fingerprint = "__";
  logger::Verbose("cookie:", "(read)");
  logger::Verbose("fp:", "(read)");
  const auto session = SettingOrEmpty("app.web_session");
  const auto expected_fingerprint = SettingOrEmpty("app.web_fingerprint");
  if (session.empty() || expected_fingerprint.empty()) return false;
  // Both compared without short-circuit so the timing does not reveal which one failed.
  const bool token_ok = helper::SecretEquals(token, session);
  const bool fingerprint_ok = helper::SecretEquals(fingerprint, expected_fingerprint);
  return token_ok && fingerprint_ok;
}

bool APIRequestIsAuthorized(const appserver::Request& request) {
  const auto key = SettingOrEmpty("app.device_api_key");
  // The emptiness test comes first so that an unset key refuses every request, even one whose
  // bearer token is empty too.
  return !key.empty() && helper::SecretEquals(helper::GetBearerToken(request), key);
}

bool IpInSubnet(std::string_view address, std::string_view list) {
  const auto parsed = helper::ParseIpAddress(helper::TrimSpace(address));
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto item = helper::TrimSpace(list.substr(0, comma));
    // Drops the entry just taken before any continue can run, so blank entries, as in "a,,b",
    // cannot stall the loop.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (item.empty()) continue;
    if (item.find('/') != std::string_view::npos) {
      if (parsed && helper::InNetwork(*parsed, item)) return true;
    } else if (helper::ParseIpAddress(item) && item == address) {
      return true;
    }
  }
  return false;
}

// The blacklist is applied last and wins over the whitelist. With both switched off every visitor
// passes; a whitelist that is switched on but empty refuses everyone.
bool CheckVisitorIP(const appserver::Request& request) {
  bool allowed = true;
  if (appsetting::GetBool("server.use_ip_whitelist"))
    allowed = IpInSubnet(request.remote_ip, SettingOrEmpty("server.ip_whitelist"));
  if (appsetting::GetBool("server.use_ip_blacklist") &&
      IpInSubnet(request.remote_ip, SettingOrEmpty("server.ip_blacklist")))
    allowed = false;
  return allowed;
}

std::vector<std::string> GetRepoIP() {
  std::vector<std::string> hosts;
  const auto sealed = SettingOrEmpty("app.repo_ip");
  if (sealed.empty()) return hosts;
  const auto plain = helper::RsaDecrypt(sealed, SettingOrEmpty("app.rsa_private_key"));
  // A failed decryption gives the same empty list as an unset setting, so callers cannot tell the
  // two apart.
  if (!plain) return hosts;
  std::istringstream words(*plain);
  // Splits the decrypted text on whitespace, dropping words that do not parse as IP addresses;
  // order and duplicates are kept.
  for (std::string word; words >> word;)
    if (helper::ParseIpAddress(word)) hosts.push_back(word);
  return hosts;
}

bool IsOnIpv6() {
  // Either source is enough, so the setting cannot turn off what the configuration turns on.
  return appconfig::GetBool("server.is_ipv6") || appsetting::GetBool("server.is_ipv6");
}

}  // namespace zelvora::utils
