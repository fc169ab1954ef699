// app/modules/utils/urls.cpp: see urls.hpp.
#include "modules/utils/urls.hpp"

#include "helper/encoding.hpp"
#include "helper/textshape.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/appsetting/defaults.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/access.hpp"

namespace zelvora::utils {
namespace {
// Resolves the addresses given to the dashboard, sets its two cookies and restores the stored page
// templates. The three public URL getters share one rule: a valid configured URL wins, otherwise
// the setting is returned without a validity check. The endpoint cookie instead carries an address
// built from the setting alone, so it can differ from what GetRestApiUrl returns.
std::string ConfigUrlOrSetting(std::string_view config_key, std::string_view setting_key) {
  auto configured = appconfig::GetString(config_key);
  if (!configured.empty() && helper::IsValidUrl(configured)) return configured;
  return SettingOrEmpty(setting_key);
}
}  // namespace

std::string GetBaseUrl() {
  return ConfigUrlOrSetting("server.base_url", "app.base_url");
}
std::string GetAssetsUrl() {
  return ConfigUrlOrSetting("server.assets_url", "server.assets_url");
}
std::string GetRestApiUrl() {
  return ConfigUrlOrSetting("server.rest_api_url", "server.rest_api_url");
}

std::string GetSenderAPIUrl() {
  auto url = SettingOrEmpty("server.rest_api_url");
  if (url.starts_with(":")) url = "http://localhost" + url;
  if (!url.ends_with("/")) url += "/";  // an empty setting gives "/": harmless, the front-end falls back
  return url;
}

void SetApiURLCookie(const appserver::Request& request, appserver::Response& response) {
  // An existing cookie is left alone whatever it holds, so a changed setting reaches that browser
  // only once the cookie is gone.
  if (!request.Cookie("_rivoza_endpoint").empty()) return;
  response.AddCookie({.name = "_rivoza_endpoint",
                      .value = helper::Base64Encode(GetSenderAPIUrl()),
                      .max_age = kCookieLifetime,
                      // the API's address, no secret: dashboard scripts may read it
                      .scripts = appserver::CookieScripts::kReadable});
  logger::Log("Set api URL cookie");
}

bool SetFingerprintCookie(const appserver::Request& request, appserver::Response& response,
                          FingerprintRule rule) {
  const auto current = request.Cookie("_rivoza_fp");
  const auto fingerprint = SettingOrEmpty("app.web_fingerprint");
  // A missing cookie reads as empty and so counts as short.
  const bool short_cookie = current.size() < 3;
  // With "abc" in the browser and "xyz" in the setting, kWhenShort keeps the cookie and
  // kWhenShortOrDifferent replaces it; "ab" is replaced under both rules.
  if (!short_cookie && !(rule == FingerprintRule::kWhenShortOrDifferent && current != fingerprint))
    return false;
  response.AddCookie({.name = "_rivoza_fp", .value = fingerprint, .max_age = kCookieLifetime});
  return true;
}

void ResetTemplate() {
  logger::Log("Restore template to default");
  appsetting::Set("server.template_dashboard", appsetting::BuiltinDashboardTemplate());
  appsetting::Set("server.template_auth", appsetting::BuiltinAuthTemplate());
}

}  // namespace zelvora::utils
