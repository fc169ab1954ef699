// app/modules/appserver/api/settings/settings_v2.cpp: POST "/api/v2/setting", any subset of settings by
// short member names. Numbers are read leniently (every non-digit dropped), switches from "1", "true",
// "yes" or true; the login password is hashed, the other secrets are write-only (appsetting/secrets.hpp):
// the reply shows them as set or unset and the log never shows them.
#include <utility>

#include "helper/httpclient.hpp"
#include "helper/password.hpp"
#include "helper/textshape.hpp"
#include "helper/trim.hpp"
#include "modules/appserver/api/settings/settings.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/appsetting/secrets.hpp"
#include "modules/cloudapi/cloudapi.hpp"
#include "modules/cloudapi/webhook.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/reply.hpp"
#include "modules/wamd/wawebhook/webhook.hpp"

namespace zelvora::appserver::api::settings {
namespace {

using nlohmann::json;
using Pairs = std::initializer_list<std::pair<const char*, const char*>>;

constexpr Pairs kIntegers = {
    {"server_attachment_size", "server.attachment_size"},
    {"server_port", "server.port"},
    {"wa_min_sleep", "whatsapp.min_sleep"},
    {"wa_max_sleep", "whatsapp.max_sleep"},
    {"wa_warmup_seconds", "whatsapp.warmup_seconds"},
    {"wa_time_correction_plus", "whatsapp.time_correction_plus"},
    {"wa_time_correction_minus", "whatsapp.time_correction_minus"},
    {"wa_version_major", "whatsapp.version_major"},
    {"wa_version_minor", "whatsapp.version_minor"},
    {"wa_version_patch", "whatsapp.version_patch"},
    {"wa_typing_speed", "whatsapp.typing_speed"},
    {"smtp_port", "smtp.port"},
};
constexpr Pairs kTexts = {
    {"app_name", "app.name"},
    {"app_logo", "app.logo"},
    {"app_timezone", "app.timezone"},
    {"app_login", "app.login"},
    {"app_password", "app.password"},
    {"app_dashboard_message", "app.dashboard_message"},
    {"app_dashboard_warning", "app.dashboard_warning"},
    {"server_cors_origin", "server.cors_origin"},
    {"webhook_header_key", "webhook.header_key"},
    {"webhook_header_value", "webhook.header_value"},
    {"webhook_url", "webhook.url"},
    {"telegram_bot_token", "telegramlog.bot_token"},
    {"telegram_user_id", "telegramlog.user_id"},
    {"smtp_schema", "smtp.schema"},
    {"smtp_from_email", "smtp.from_email"},
    {"smtp_host", "smtp.host"},
    {"smtp_user", "smtp.user"},
    {"smtp_password", "smtp.password"},
    {"smtp_security", "smtp.security"},
    {"cloudapi_phone_number_id", "cloudapi.phone_number_id"},
    {"cloudapi_access_token", "cloudapi.access_token"},
    {"cloudapi_app_secret", "cloudapi.app_secret"},
    {"cloudapi_verify_token", "cloudapi.verify_token"},
    {"cloudapi_webhook_url", "cloudapi.webhook_url"},
};
constexpr Pairs kSwitches = {
    {"wa_simulate_typing", "whatsapp.simulate_typing"},
    {"wa_record_inbox", "whatsapp.record_inbox"},
    {"wa_pause", "sender.pause"},
    {"app_auto_delete_inbox", "app.auto_delete_inbox"},
    {"server_is_ipv6", "server.is_ipv6"},
    {"webhook_enabled", "webhook.enabled"},
    {"webhook_send_outbox", "webhook.send_my_message"},
    {"telegram_enabled", "telegramlog.enabled"},
    {"webhook_durable", "webhook.durable"},
    {"webhook_send_receipt_hook", "webhook.send_receipt_hook"},
    {"auto_upgrade_enabled", "auto_upgrade.enabled"},
};

// The member as text: strings as they are, numbers in their shortest decimal form, booleans as words.
std::string TextForm(const json& value) {
  // Returned directly because dump would put quotes around a string.
  if (value.is_string()) return value.get<std::string>();
  // So a null sent for an ordinary text setting clears it, while leaving the member out keeps it.
  if (value.is_null()) return "";
  return value.dump();
}

// Every non-digit dropped; what is left read as decimal (0 when nothing is left; saturates on overflow).
std::int64_t DigitsOnly(const std::string& text) {
  std::int64_t number = 0;
  constexpr std::int64_t kLimit = 999'999'999'999'999'999;
  for (const char c : text) {
    if (c < '0' || c > '9') continue;
    // The test comes before the multiplication, so the product cannot overflow: the largest value
    // let through has 17 digits and grows to at most kLimit, 18 nines. Once there, further digits
    // leave it unchanged.
    number = number > kLimit / 10 ? kLimit : number * 10 + (c - '0');
  }
  return number;
}

// The match is exact and case-sensitive: "True", "on", null and the number 1 all count as off.
bool SwitchOn(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (!value.is_string()) return false;
  const auto text = value.get<std::string>();
  return text == "1" || text == "true" || text == "yes";
}

// What the log may show of a value written to `key`: nothing of a secret, a URL without its query values
// and user information (receivers often take their token there).
std::string ValueForLog(std::string_view key, const std::string& text) {
  if (key == "app.password" || appsetting::IsSecretKey(key)) return "";
  if (key == "webhook.url" || key == "cloudapi.webhook_url") return helper::UrlForLog(text);
  return text;
}

// A Cloud-shaped receiver being configured gets the Cloud API's verification request first (with the
// verify token of the same body, or the stored one); one that does not answer the challenge is not stored.
helper::Status VerifyCloudReceiver(const json& body) {
  const auto url = body.find("cloudapi_webhook_url");
  if (url == body.end()) return {};
  const auto text = std::string(helper::TrimSpace(TextForm(*url)));
  if (text.empty()) return {};
  if (!helper::IsValidUrl(text)) return helper::MakeError("url", "Cloud webhook URL is not valid");
  auto token = cloudapi::Setting(cloudapi::keys::kVerifyToken);
  if (const auto given = body.find("cloudapi_verify_token"); given != body.end()) {
    const auto given_text = TextForm(*given);
    if (given_text != appsetting::kSecretShown) token = given_text;
  }
  if (token.empty())
    return helper::MakeError("token", "Set cloudapi_verify_token before the Cloud webhook URL");
  auto verified = cloudapi::VerifyReceiver(text, token);
  if (!verified && verified.error().code == "refused")
    return helper::MakeError("refused", kInternalWebhookText);
  if (!verified)
    return helper::MakeError("verify", "Cloud webhook verification failed: " + verified.error().text);
  return {};
}

}  // namespace

void UpdateSettingsV2(Request& request, Response& response) {
  auto body = request.Json();
  if (!body || !body->is_object()) {
    utils::SendJSON(response, utils::Envelope{.code = 400, .message = "Setting format invalid"});
    return;
  }
  // Checked before anything is written: a refused body changes nothing.
  if (const auto url = body->find("webhook_url");
      url != body->end() && !wamd::wawebhook::CheckReceiverUrls(TextForm(*url))) {
    utils::SendJSON(response, utils::Envelope{.code = 400, .message = kInternalWebhookText});
    return;
  }
  if (auto verified = VerifyCloudReceiver(*body); !verified) {
    utils::SendJSON(response, utils::Envelope{.code = 400, .message = verified.error().text});
    return;
  }
  const auto min_sleep = appsetting::GetInt("whatsapp.min_sleep");
  json data = json::object();
  for (const auto& [member, key] : kIntegers) {
    const auto it = body->find(member);
    if (it == body->end()) continue;
    auto number = DigitsOnly(TextForm(*it));
    if (number == 0 && std::string_view(member) != "wa_version_patch") number = 1;
    if (std::string_view(member) == "wa_max_sleep" && number <= min_sleep) number = min_sleep + 1;
    appsetting::Set(key, number);
    logger::Logf("Update: '{}' with value: {}", key, number);
    data[member] = number;
  }
  for (const auto& [member, key] : kTexts) {
    const auto it = body->find(member);
    if (it == body->end()) continue;
    const auto text = TextForm(*it);
    logger::Logf("Update: '{}' with value: {}", key, ValueForLog(key, text));
    if (std::string_view(member) == "app_password") {
      if (auto hash = helper::HashPassword(text); hash) appsetting::Set(key, *hash);
      continue;  // never echoed
    }
    if (appsetting::IsSecretKey(key)) {
      // An empty SMTP password is the form coming back without the secret it never received.
      if (!(std::string_view(member) == "smtp_password" && text.empty())) appsetting::SetSecret(key, text);
      data[member] = appsetting::ShownSecret(key);  // the reply says set or unset, never the value
      continue;
    }
    appsetting::Set(key, text);
    data[member] = *it;
  }
  for (const auto& [member, key] : kSwitches) {
    const auto it = body->find(member);
    if (it == body->end()) continue;
    const char* flag = SwitchOn(*it) ? "1" : "0";
    appsetting::Set(key, flag);
    logger::Logf("Update: '{}' with value: {}", key, flag);
    data[member] = flag;
  }
  appsetting::ReloadIfChanged();
  utils::SendJSON(response, utils::Envelope{.code = 200, .message = "Success", .data = std::move(data)});
}

}  // namespace zelvora::appserver::api::settings
