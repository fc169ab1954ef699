// app/modules/appserver/web/web.cpp: see web.hpp.
#include "modules/appserver/web/web.hpp"

#include <filesystem>

#include "helper/crypto.hpp"
#include "helper/folders.hpp"
#include "helper/identity.hpp"
#include "helper/random.hpp"
#include "helper/template.hpp"
#include "helper/web_request.hpp"
#include "modules/apiauth/apiauth.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appserver/web/page_faults.hpp"
#include "modules/appserver/web/page_headers.hpp"
#include "modules/appserver/web/templates.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/access.hpp"
#include "modules/utils/urls.hpp"
#include "version.hpp"

namespace zelvora::appserver::web {
namespace {

// Answers page addresses with an HTML shell, or with a redirect when the login state does not fit
// the page. The dashboard handlers start with OpenDashboardPage, which refreshes the settings
// before they are read and stops visitors without a session; LoginRoute runs similar steps itself
// because its session test works the other way round. The setting server.use_master_template then
// picks the shell: template text held in the settings, or a file rendered through
// RenderFileTemplate. Successful pages of both kinds leave through ReplyRendered.
constexpr const char* kDevelopmentMarker = "/opt/zelvora/file_untuk_menandai_local.txt";
// The avatar shown for the single operator: an identicon of a placeholder address (no real e-mail is
// ever sent to the avatar service).
constexpr std::string_view kAvatarService = "https://www.gravatar.com/avatar/";
constexpr std::string_view kAvatarPlaceholderEmail = "operator@zelvora.local";

std::string BuildVersionText() {
  return std::to_string(BuildVersion);
}

// Shared first steps of the dashboard pages: reload, fingerprint cookie, session check. False when the
// visitor was redirected to the login page.
bool OpenDashboardPage(const Request& request, Response& response) {
  appsetting::ReloadIfChanged();
  // Comes before the session test, so a visitor who is about to be sent to the login page passes
  // through the cookie step too.
  utils::SetFingerprintCookie(request, response, utils::FingerprintRule::kWhenShort);
  if (utils::IsLoggedIn(request)) return true;
  response.Redirect("/login/");
  return false;
}

// Every page rendered here carries a token (the dashboard's access token, the login form's token).
void ReplyRendered(Response& response, helper::Result<std::string> page, std::string_view failure_body) {
  response.SetHeader("Content-Type", "text/html");
  if (!page) logger::Log("template failed:", page.error().text);
  response.body = page ? std::move(*page) : std::string(failure_body);
  SetPageHeaders(response, response.body, utils::GetAssetsUrl());
}

}  // namespace

// Each inner pair begins with a string, which is what makes the JSON library build an object; one
// entry of another shape would turn the whole list into an array. Without a token api_hash is an
// empty string and the shell is still delivered.
nlohmann::json DashboardValues(const Request& request) {
  auto token = apiauth::BuildWebToken(request);
  return {{"account_id", "main"},
          {"version", std::string(Version)},
          {"build_version", BuildVersionText()},
          {"app_name", utils::SettingOrEmpty("app.name")},
          {"base_url", utils::GetBaseUrl()},
          {"assets_url", utils::GetAssetsUrl()},
          {"api_url", utils::GetRestApiUrl()},
          {"api_hash", token ? *token : std::string{}},
          {"user_name", "-"},
          {"user_email", "-"},
          {"user_photo",
           std::string(kAvatarService) + helper::GetMD5Hash(kAvatarPlaceholderEmail) + "?d=identicon"}};
}

void HomeRoute(Request& request, Response& response) {
  if (!OpenDashboardPage(request, response)) return;
  // A missing app.multi_accounts reads as "<nil>", which GetBool takes as false, so the visitor
  // goes to /account/main; "1" or "true" leads to /account/.
  response.Redirect(appsetting::GetBool("app.multi_accounts") ? "/account/" : "/account/main");
}

void GetAccountIndexController(Request& request, Response& response) {
  if (!OpenDashboardPage(request, response)) return;
  // Tested after the session check, so a visitor without a login gets the redirect and not this
  // 503 page.
  if (auto missing = MissingApplicationPage(kDashboardBundle))
    return response.Send(503, std::move(*missing), "text/html; charset=utf-8");
  if (!appsetting::GetBool("server.use_master_template")) return RenderFile(request, response);
  auto text = utils::SettingOrEmpty("server.template_dashboard");
  std::error_code ec;
  // The overload with an error code does not throw: a marker that cannot be examined counts as
  // absent and the stored template is used.
  if (std::filesystem::exists(kDevelopmentMarker, ec)) {
    // The file replaces the stored text only when it could be read; otherwise text keeps the value
    // from the settings.
    if (auto file = helper::GetFileContent(helper::GetBasePath() + "/resources/template/dashboard.html"))
      text = *file;
  }
  ReplyRendered(response, helper::RenderTemplate(text, DashboardValues(request)), "");
}

// Does no session check or settings reload of its own: GetAccountIndexController calls it after
// OpenDashboardPage, and another caller has to do the same first, since the values include a token
// and the machine's identifier.
void RenderFile(Request& request, Response& response) {
  auto token = apiauth::BuildWebToken(request);
  const nlohmann::json values = {
      {"version", std::string(Version)},
      {"build_version", BuildVersionText()},
      {"app_name", utils::SettingOrEmpty("app.name")},
      {"app_logo", utils::SettingOrEmpty("app.logo")},
      {"base_url", utils::GetBaseUrl()},
      {"assets_url", utils::GetAssetsUrl()},
      {"api_url", utils::GetRestApiUrl()},
      {"api_hash", token ? *token : std::string{}},
      {"user_name", ""},
      {"user_email", ""},
      {"user_photo", ""},
      {"csrf", helper::RandomString()},
      {"page_title", "Dashboard"},
      {"app_signature", utils::SettingOrEmpty("server.signature")},
      {"device_signature", helper::GetMachineID()},
      {"setting_login", utils::SettingOrEmpty("app.login")},
      {"setting_port", utils::SettingOrEmpty("server.port")},
      {"setting_url", utils::GetBaseUrl()},
      {"setting_api_url", utils::GetRestApiUrl()},
      {"setting_websocket_url", utils::SettingOrEmpty("server.socket_server_url")}};
  auto page = RenderFileTemplate("index", values);
  // Failures leave here, so ReplyRendered below only ever receives a rendered page and its failure
  // text stays unused.
  if (!page) return SendRenderFailure(response, "index", page.error());
  ReplyRendered(response, std::move(page), "");
}

void LoginRoute(Request& request, Response& response) {
  appsetting::ReloadIfChanged();
  utils::SetApiURLCookie(request, response);
  if (utils::SetFingerprintCookie(request, response, utils::FingerprintRule::kWhenShortOrDifferent))
    logger::Log("create cookie");
  if (utils::IsLoggedIn(request)) {
    logger::Log("loggedin");
    return response.Redirect("/");
  }
  if (auto missing = MissingApplicationPage(kFrontBundle))
    return response.Send(503, std::move(*missing), "text/html; charset=utf-8");
  const bool invalid = request.Query("error") == "login_invalid";
  // Read from the configuration (appconfig), not from the setting of the same name in the settings
  // store.
  const bool installed = appconfig::GetBool("app.installed");
  nlohmann::json values = {{"csrf", helper::Csrf(request)},
                           {"page", "login"},
                           {"page_title", "Login"},
                           {"version", std::string(Version)},
                           {"build_version", BuildVersionText()},
                           {"app_name", utils::SettingOrEmpty("app.name")},
                           {"base_url", utils::GetBaseUrl()},
                           {"assets_url", utils::GetAssetsUrl()},
                           {"api_url", utils::GetRestApiUrl()}};
  if (appsetting::GetBool("server.use_master_template")) {
    // The stored template receives the word "true" or "false" as text, while the file template
    // below receives a JSON boolean.
    values["install"] = installed ? "true" : "false";
    return ReplyRendered(response,
                         helper::RenderTemplate(utils::SettingOrEmpty("server.template_auth"), values),
                         "Error parsing template");
  }
  values["install"] = installed;
  values["IsLoginAllowed"] = true;
  values["DateToLogin"] = 0;
  values["is_invalid"] = invalid;
  auto page = RenderFileTemplate("login", values);
  if (!page) return SendRenderFailure(response, "login", page.error());
  ReplyRendered(response, std::move(page), "");
}

// The account addresses share one handler, so opening an inner address such as
// /account/main/setting directly delivers the same shell as /account/main.
void SetRouter(Router& router) {
  router.Get("/", HomeRoute);
  router.Get("/account", GetAccountIndexController);
  router.Get("/account/:account", GetAccountIndexController);
  router.Get("/account/:account/setting", GetAccountIndexController);
  router.Get("/account/:account/message/:jid?", GetAccountIndexController);
  router.Get("/account/:account/autoresponse", GetAccountIndexController);
  router.Get("/login", LoginRoute);
}

}  // namespace zelvora::appserver::web
