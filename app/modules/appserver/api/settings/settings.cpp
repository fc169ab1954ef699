// app/modules/appserver/api/settings/settings.cpp: read-out, the whole form, the API key and the login.
// Secret settings are shown as set or unset only, and the form keeps them when it sends that back
// (appsetting/secrets.hpp).
#include "modules/appserver/api/settings/settings.hpp"

#include <charconv>

#include "helper/password.hpp"
#include "helper/textshape.hpp"
#include "helper/timeutil.hpp"
#include "helper/trim.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/appsetting/secrets.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/reply.hpp"
#include "modules/wamd/wawebhook/webhook.hpp"

namespace zelvora::appserver::api::settings {
namespace {

using nlohmann::json;

// One row of the read-out: where a setting lands in the answer, which store key it comes from and
// how its stored text is turned into JSON. A new row in kReadOut is enough to make GetSettingIndex
// return another setting.
struct ReadOut {
  // The answer nests by group and then member, so "server" and "port" become data.server.port.
  const char* group;
  const char* member;
  // The key in the settings store. It need not resemble group and member: security.api_key is read
  // from app.device_api_key.
  const char* key;
  FieldType type;
};

constexpr FieldType S = FieldType::kText, I = FieldType::kInt, B = FieldType::kBool;

// The session path is read apart (SessionPathInEffect).
constexpr ReadOut kReadOut[] = {
    {"application", "name", "app.name", S},
    {"application", "timezone", "app.timezone", S},
    {"application", "telegramlog_enabled", "telegramlog.enabled", B},
    {"application", "telegramlog_token", "telegramlog.bot_token", S},
    {"application", "telegramlog_user_id", "telegramlog.user_id", S},
    {"application", "telegramlog_message_template", "telegramlog.message_template", S},
    {"server", "assets_url", "server.assets_url", S},
    {"server", "assets_dir", "server.assets_dir", S},
    {"server", "port", "server.port", I},
    {"server", "attachment_size", "server.attachment_size", I},
    {"server", "base_url", "server.base_url", S},
    {"server", "socket_server_url", "server.socket_server_url", S},
    {"server", "cors_origin", "server.cors_origin", S},
    {"server", "ip_whitelist", "server.ip_whitelist", S},
    {"server", "ip_blacklist", "server.ip_blacklist", S},
    {"server", "adapter_starsender", "api_adapter.starsender", B},
    {"server", "adapter_wablas", "api_adapter.wablas", B},
    {"server", "adapter_wanotifid", "api_adapter.wanotifid", B},
    {"server", "adapter_woonotifcom", "api_adapter.woonotifcom", B},
    {"server", "adapter_woowa", "api_adapter.woowa", B},
    {"whatsapp", "version_major", "whatsapp.version_major", I},
    {"whatsapp", "version_minor", "whatsapp.version_minor", I},
    {"whatsapp", "version_patch", "whatsapp.version_patch", I},
    {"whatsapp", "max_sleep", "whatsapp.max_sleep", I},
    {"whatsapp", "min_sleep", "whatsapp.min_sleep", I},
    {"whatsapp", "time_correction_minus", "whatsapp.time_correction_minus", I},
    {"whatsapp", "time_correction_plus", "whatsapp.time_correction_plus", I},
    {"whatsapp", "enabled", "whatsapp.enabled", B},
    {"whatsapp", "record_inbox", "whatsapp.record_inbox", B},
    {"whatsapp", "enable_remote_scan", "whatsapp.enable_remote_scan", B},
    {"whatsapp", "validate_jid", "whatsapp.validate_jid", B},
    {"webhook", "enabled", "webhook.enabled", B},
    {"webhook", "url", "webhook.url", S},
    {"webhook", "header_key", "webhook.header_key", S},
    {"webhook", "header_value", "webhook.header_value", S},
    // Beyond the form: the durable mode and the pacing and upgrade switches the README documents (written
    // through "/api/v2/setting"; the durable switch through the form as well).
    {"webhook", "durable", "webhook.durable", B},
    {"webhook", "send_receipt_hook", "webhook.send_receipt_hook", B},
    // The WhatsApp Cloud API's routes and its receiver (written through "/api/v2/setting").
    {"cloudapi", "phone_number_id", "cloudapi.phone_number_id", S},
    {"cloudapi", "access_token", "cloudapi.access_token", S},
    {"cloudapi", "app_secret", "cloudapi.app_secret", S},
    {"cloudapi", "verify_token", "cloudapi.verify_token", S},
    {"cloudapi", "webhook_url", "cloudapi.webhook_url", S},
    {"whatsapp", "warmup_seconds", "whatsapp.warmup_seconds", I},
    {"whatsapp", "simulate_typing", "whatsapp.simulate_typing", B},
    {"whatsapp", "typing_speed", "whatsapp.typing_speed", I},
    {"application", "auto_upgrade_enabled", "auto_upgrade.enabled", B},
    {"security", "app_login", "app.login", S},
    {"security", "api_key", "app.device_api_key", S},
    {"dev", "enabled", "dev_mode.enabled", B},
    {"dev", "enable_interactive_dev", "dev_mode.enable_interactive_dev_message", B},
};

// The store hands out text, and this gives it back its JSON type. A switch is true only for
// exactly "1", the form Flag writes; "true" or an empty text reads as false.
json ReadValue(const std::string& text, FieldType type) {
  if (type == FieldType::kBool) return text == "1";
  if (type == FieldType::kInt) {
    std::int64_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be a number within range: "8080" gives 8080, while "8080x", " 8080" and
    // an empty text give 0. The end check is what refuses trailing characters, since from_chars
    // alone would accept the 8080 in "8080x".
    return ec == std::errc() && end == text.data() + text.size() ? number : 0;
  }
  return text;
}

const std::vector<FieldSpec>& FormFields() {
  static const std::vector<FieldSpec> fields = {
      {"app__name", S},
      {"app__timezone", S},
      {"app__telegramlog_enabled", B},
      {"app__telegramlog_token", S},
      {"app__telegramlog_user_id", S},
      {"app__telegramlog_message_template", S},
      {"srv__assets_url", S},
      {"srv__assets_dir", S},
      {"srv__port", I},
      {"srv__attachment_size", I},
      {"srv__base_url", S},
      {"srv__socket_server_url", S},
      {"srv__cors_origin", S},
      {"srv__ip_whitelist", S},
      {"srv__ip_blacklist", S},
      {"srv__adapter_woowa", B},
      {"srv__adapter_wanotifid", B},
      {"srv__adapter_woonotifcom", B},
      {"srv__adapter_wablas", B},
      {"srv__adapter_starsender", B},
      {"wa__enabled", B},
      {"wa__version_major", I},
      {"wa__version_minor", I},
      {"wa__version_patch", I},
      {"wa__max_sleep", I},
      {"wa__min_sleep", I},
      {"wa__time_correction_plus", I},
      {"wa__time_correction_minus", I},
      {"wa__session_path", S},
      {"wa__record_inbox", B},
      {"wa__validate_jid", B},
      {"wa__enable_remote_scan", B},
      {"sec__app_login", S},
      {"sec__app_password", S},
      {"sec__api_key", S},
      {"wbh__enabled", B},
      {"wbh__url", S},
      {"wbh__header_key", S},
      {"wbh__header_value", S},
      {"wbh__durable", B},
      {"dev__enabled", S},
      {"dev__enable_interactive_dev", S},
  };
  return fields;
}

// The shared 400 answer. Callers pass either errors, an object of messages by form member, or
// error_text, the reason a body could not be decoded.
void InvalidInput(Response& response, std::optional<json> errors, std::optional<std::string> error_text) {
  json body = utils::ToJson(utils::Envelope{.code = 400, .message = "Invalid input data", .errors = errors});
  // Added only when there is a text, so a plain validation failure carries no error_message
  // member.
  if (error_text) body["error_message"] = *error_text;
  utils::SendJSON(response, body);
}

// Must stay in step with ReadValue, which takes "1" as true and all other text as false.
const char* Flag(bool on) {
  return on ? "1" : "0";
}

// The session path the read-out shows: a configured path wins over the setting.
std::string SessionPathInEffect() {
  const auto configured = appconfig::GetString("app.wamd_session_path");
  return configured.empty() ? appsetting::GetString("whatsapp.sessionmd_path") : configured;
}

// Form members that name folders or files. They are the configuration file's (server.assets_dir,
// app.wamd_session_path) or fixed below the state folder, never a caller's: a path from the API could make
// "/assets/" serve any folder or sign-out delete any file. The form still carries them (the dashboard sends
// back what it read), so the value in effect passes and is not written; any other value is refused.
struct PathMember {
  const char* member;
  const char* error_member;
  const char* message;
  std::string (*in_effect)();
};
const PathMember kPathMembers[] = {
    {"srv__assets_dir", "server_assets_dir", "Assets directory is set in the configuration file",
     [] { return appsetting::GetString("server.assets_dir"); }},
    {"wa__session_path", "whatsapp_session_path", "Session path is set in the configuration file",
     SessionPathInEffect},
};

// webhook.url holds one URL or several joined by "|" (blanks around the bars allowed): each must be valid. A
// check of the whole text would refuse every list the dispatch accepts.
bool ValidWebhookUrls(const std::string& text) {
  std::size_t start = 0;
  for (;;) {
    const auto bar = text.find('|', start);
    const auto piece = helper::TrimSpace(
        std::string_view(text).substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (!helper::IsValidUrl(piece)) return false;
    if (bar == std::string::npos) return true;
    start = bar + 1;
  }
}

json validasi(const json& f) {
  json errors = json::object();
  auto fail = [&](bool condition, const char* member, const char* message) {
    if (condition) errors[member] = message;
  };
  const bool telegram = BoolMember(f, "app__telegramlog_enabled");
  fail(TextMember(f, "app__name").empty(), "app_name", "Application name empty");
  fail(TextMember(f, "app__timezone").empty(), "app_timezone", "Timezone empty");
  fail(telegram && TextMember(f, "app__telegramlog_token").empty(), "app_telegramlog_token",
       "Telegram API key empty");
  fail(telegram && TextMember(f, "app__telegramlog_message_template").empty(),
       "app_telegramlog_message_template", "Telegram message template empty");
  fail(telegram && TextMember(f, "app__telegramlog_user_id").empty(), "app_telegramlog_user_id",
       "Telegram user ID invalid");
  fail(BoolMember(f, "wbh__enabled") && !ValidWebhookUrls(TextMember(f, "wbh__url")), "webhook_url",
       "Webhook URL invalid");
  if (!errors.contains("webhook_url"))
    fail(!wamd::wawebhook::CheckReceiverUrls(TextMember(f, "wbh__url")), "webhook_url", kInternalWebhookText);
  fail(TextMember(f, "srv__assets_url").empty(), "server_assets_url", "Assets URL invalid");
  fail(TextMember(f, "srv__assets_dir").empty(), "server_assets_dir", "Assets directory invalid");
  fail(IntMember(f, "srv__port") <= 0, "server_port", "Port invalid");
  fail(TextMember(f, "srv__base_url").empty(), "server_base_url", "URL invalid");
  fail(TextMember(f, "srv__socket_server_url").empty(), "server_socket_server_url", "Websocket URL invalid");
  fail(TextMember(f, "srv__cors_origin").empty(), "server_cors_origin", "Input invalid");
  fail(IntMember(f, "srv__attachment_size") <= 0, "server_attachment_size", "Input invalid");
  fail(IntMember(f, "wa__version_major") <= 0, "whatsapp_version_major", "Input version invalid");
  fail(IntMember(f, "wa__version_minor") <= 0, "whatsapp_version_minor", "Input version invalid");
  fail(IntMember(f, "wa__version_patch") <= 0, "whatsapp_version_patch", "Input version invalid");
  fail(IntMember(f, "wa__max_sleep") < IntMember(f, "wa__min_sleep"), "whatsapp_max_sleep", "Input invalid");
  fail(IntMember(f, "wa__min_sleep") <= 0, "whatsapp_min_sleep", "Input invalid");
  fail(IntMember(f, "wa__time_correction_plus") < 0, "whatsapp_time_correction_plus", "Input invalid");
  fail(IntMember(f, "wa__time_correction_minus") < 0, "whatsapp_time_correction_minus", "Input invalid");
  fail(TextMember(f, "wa__session_path").empty(), "whatsapp_session_path", "Session path invalid");
  for (const auto& path : kPathMembers) {
    const auto given = TextMember(f, path.member);
    fail(!given.empty() && given != path.in_effect(), path.error_member, path.message);
  }
  return errors;
}

void doUpdateSetting(const json& f) {
  using appsetting::Set;
  Set("app.name", TextMember(f, "app__name"));
  auto zone = TextMember(f, "app__timezone");
  if (!helper::IsListedTimezone(zone)) zone = std::string(helper::kDefaultTimezone);
  Set("app.timezone", zone);
  appconfig::Set("app.timezone", zone);
  appconfig::WriteConfig();
  helper::SetTimezoneString(zone);
  Set("telegramlog.enabled", Flag(BoolMember(f, "app__telegramlog_enabled")));
  appsetting::SetSecret("telegramlog.bot_token", TextMember(f, "app__telegramlog_token"));
  Set("telegramlog.user_id", TextMember(f, "app__telegramlog_user_id"));
  Set("telegramlog.message_template", TextMember(f, "app__telegramlog_message_template"));
  Set("server.port", IntMember(f, "srv__port"));
  Set("server.attachment_size", IntMember(f, "srv__attachment_size"));
  Set("server.assets_url", TextMember(f, "srv__assets_url"));
  Set("server.base_url", TextMember(f, "srv__base_url"));
  Set("server.socket_server_url", TextMember(f, "srv__socket_server_url"));
  Set("server.cors_origin", TextMember(f, "srv__cors_origin"));
  const auto whitelist = TextMember(f, "srv__ip_whitelist");
  const auto blacklist = TextMember(f, "srv__ip_blacklist");
  Set("server.ip_whitelist", whitelist);
  Set("server.ip_blacklist", blacklist);
  Set("server.use_ip_whitelist", Flag(!helper::TrimSpace(whitelist).empty()));
  Set("server.use_ip_blacklist", Flag(!helper::TrimSpace(blacklist).empty()));
  Set("api_adapter.woowa", Flag(BoolMember(f, "srv__adapter_woowa")));
  Set("api_adapter.starsender", Flag(BoolMember(f, "srv__adapter_starsender")));
  Set("api_adapter.wablas", Flag(BoolMember(f, "srv__adapter_wablas")));
  Set("api_adapter.wanotifid", Flag(BoolMember(f, "srv__adapter_wanotifid")));
  Set("api_adapter.woonotifcom", Flag(BoolMember(f, "srv__adapter_woonotifcom")));
  for (const auto* name : {"version_major", "version_minor", "version_patch", "max_sleep", "min_sleep",
                           "time_correction_plus", "time_correction_minus"})
    Set(std::string("whatsapp.") + name, IntMember(f, (std::string("wa__") + name).c_str()));
  Set("whatsapp.enabled", Flag(BoolMember(f, "wa__enabled")));
  Set("whatsapp.record_inbox", Flag(BoolMember(f, "wa__record_inbox")));
  Set("whatsapp.validate_jid", Flag(BoolMember(f, "wa__validate_jid")));
  Set("webhook.enabled", Flag(BoolMember(f, "wbh__enabled")));
  Set("webhook.url", TextMember(f, "wbh__url"));
  Set("webhook.header_key", TextMember(f, "wbh__header_key"));
  appsetting::SetSecret("webhook.header_value", TextMember(f, "wbh__header_value"));
  // Optional: a form from before the durable mode leaves it as it is.
  if (f.contains("wbh__durable") && f["wbh__durable"].is_boolean())
    Set("webhook.durable", Flag(BoolMember(f, "wbh__durable")));
  Set("dev_mode.enabled", TextMember(f, "dev__enabled"));
  Set("dev_mode.enable_interactive_dev_message", TextMember(f, "dev__enable_interactive_dev"));
  appsetting::ReloadIfChanged();
}

}  // namespace

void GetSettingIndex(Request&, Response& response) {
  appsetting::ReloadIfChanged();
  logger::Log("[API] /api/setting");
  json data = json::object();
  for (const auto& item : kReadOut) {
    data[item.group][item.member] = appsetting::IsSecretKey(item.key)
                                        ? json(appsetting::ShownSecret(item.key))
                                        : ReadValue(appsetting::GetString(item.key), item.type);
  }
  data["whatsapp"]["session_path"] = SessionPathInEffect();
  utils::SendJSON(response,
                  utils::Envelope{.code = 200, .message = "Get settings success", .data = std::move(data)});
}

// Checks in three stages: is it JSON, do the types fit, are the values acceptable. The first stage
// that fails answers 400, and nothing is stored until all three have passed.
void UpdateSetting(Request& request, Response& response) {
  appsetting::ReloadIfChanged();
  auto body = request.Json();
  if (!body) return InvalidInput(response, std::nullopt, body.error().text);
  if (auto typed = CheckFieldTypes(*body, FormFields()); !typed)
    return InvalidInput(response, std::nullopt, typed.error().text);
  // Must follow the type check: a port sent as "8080" would read as 0 here and be reported as
  // invalid instead of as a wrong type.
  if (auto errors = validasi(*body); !errors.empty()) return InvalidInput(response, errors, std::nullopt);
  doUpdateSetting(*body);
  utils::SendJSON(response, utils::Envelope{.code = 200, .message = "Settings updated"});
}

void UpdateApiKeyController(Request& request, Response& response) {
  appsetting::ReloadIfChanged();
  auto body = request.Json();
  // The order matters, since body may be dereferenced only once it is known to hold a value. An
  // absent or null api_key passes this test and is caught by the length check as an empty text.
  if (!body || !CheckFieldTypes(*body, {{"api_key", S}})) {
    utils::SendJSON(response, utils::Envelope{.code = 400, .message = "Invalid input data"});
    return;
  }
  const auto key = TextMember(*body, "api_key");
  // size counts bytes, so a key with non-ASCII letters reaches 5 with fewer characters.
  if (key.size() < 5) {
    utils::SendJSON(response,
                    utils::Envelope{.code = 400, .message = "Api key should be at least 5 characters long"});
    return;
  }
  appsetting::Set("app.device_api_key", key);
  appsetting::ReloadIfChanged();
  utils::SendJSON(response,
                  utils::Envelope{.code = 200, .message = "ApiKey updated", .data = json{{"api_key", key}}});
}

void UpdateLoginController(Request& request, Response& response) {
  appsetting::ReloadIfChanged();
  auto body = request.Json();
  if (!body) return InvalidInput(response, std::nullopt, body.error().text);
  if (auto typed = CheckFieldTypes(*body, {{"login", S}, {"password", S}}); !typed)
    return InvalidInput(response, std::nullopt, typed.error().text);
  const auto login = TextMember(*body, "login");
  const auto password = TextMember(*body, "password");
  json errors = json::object();
  if (login.empty()) errors["login"] = "Login required";
  if (!password.empty() && password.size() < 8) errors["password"] = "Minimum password length 8 characters";
  if (!errors.empty()) return InvalidInput(response, errors, std::nullopt);
  if (!password.empty()) {
    auto hash = helper::HashPassword(password);
    if (!hash) {
      utils::SendJSON(response, utils::Envelope{.code = 400, .message = "Invalid input data"});
      return;
    }
    appsetting::Set("app.password", *hash);
    appsetting::ForgetInitialPassword();
  }
  appsetting::Set("app.login", login);
  appsetting::ReloadIfChanged();
  utils::SendJSON(response,
                  utils::Envelope{.code = 200,
                                  .message = "ApiKey updated",
                                  .data = json{{"login", login}, {"new_password", !password.empty()}}});
}

}  // namespace zelvora::appserver::api::settings
