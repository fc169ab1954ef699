// app/modules/utils/access.hpp: who is asking: dashboard session, API key, visitor address lists.
// Every check reads the settings store at the moment of the request, so a changed key, session or list
// applies to the next request. Secrets are compared in constant time and never logged.
// Thread: any.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "modules/appserver/request.hpp"

namespace zelvora::utils {

// A setting's text with an unset key ("<nil>") read as "": secrets compare against it, and "<nil>" must
// never match a cookie or a token that happens to hold those five characters.
std::string SettingOrEmpty(std::string_view key);

// True when cookies "_rivoza_token" and "_rivoza_fp" equal app.web_session and app.web_fingerprint,
// neither setting empty, and the request carries no Authorization header (header credentials are never
// eked out by the cookie).
bool IsLoggedIn(const appserver::Request& request);
// True when the bearer token equals a non-empty app.device_api_key.
bool APIRequestIsAuthorized(const appserver::Request& request);

// True when the visitor address passes server.ip_whitelist / server.ip_blacklist (when switched on);
// the deny list wins.
bool CheckVisitorIP(const appserver::Request& request);
// True when address matches an item of the comma-separated list: "a/b" items are CIDR networks, others
// single addresses compared as text. Invalid items match nothing; never an error.
bool IpInSubnet(std::string_view address, std::string_view list);
// The trusted host list: app.repo_ip decrypted with the instance private key, split at white space,
// addresses only. Empty on any failure.
std::vector<std::string> GetRepoIP();

// server.is_ipv6 of the configuration file when true, otherwise the setting.
bool IsOnIpv6();

}  // namespace zelvora::utils
