// app/modules/utils/urls.hpp: the addresses the dashboard pages announce, and the stored page shells.
// Thread: any.
#pragma once

#include <string>

#include "modules/appserver/request.hpp"
#include "modules/appserver/response.hpp"

namespace zelvora::utils {

// Configuration-file value when it is a valid absolute URL, otherwise the setting.
std::string GetBaseUrl();     // server.base_url / app.base_url
std::string GetAssetsUrl();   // server.assets_url / server.assets_url
std::string GetRestApiUrl();  // server.rest_api_url / server.rest_api_url

// server.rest_api_url: ":3000/api/" becomes "http://localhost:3000/api/"; a "/" is appended when missing.
std::string GetSenderAPIUrl();
// Sets "_rivoza_endpoint" (base64 of GetSenderAPIUrl, 7 days) when the browser has no such cookie.
void SetApiURLCookie(const appserver::Request& request, appserver::Response& response);
// Sets "_rivoza_fp" to app.web_fingerprint (7 days) when the browser's cookie is shorter than
// min_length characters (or, with kMustMatch, differs from it). Returns true when it set the cookie.
enum class FingerprintRule { kWhenShort, kWhenShortOrDifferent };
bool SetFingerprintCookie(const appserver::Request& request, appserver::Response& response,
                          FingerprintRule rule);

// Restores server.template_dashboard and server.template_auth to the built-in shells.
void ResetTemplate();

// The lifetime of every dashboard cookie.
inline constexpr std::chrono::seconds kCookieLifetime{604800};

}  // namespace zelvora::utils
