// app/modules/utils/telegram.cpp: Telegram notices over the Bot API's sendMessage.
#include "modules/utils/telegram.hpp"

#include <fmt/format.h>

#include "helper/httpclient.hpp"
#include "helper/urlescape.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "version.hpp"

namespace zelvora::utils {
namespace {

// A setting without a row reads "<nil>": that is as unset as an empty value.
std::string SettingOrEmpty(std::string_view key) {
  std::string value = appsetting::GetString(key);
  return value == "<nil>" ? std::string() : value;
}

helper::Status SendTelegram(std::string_view message, std::string_view parse_mode) {
  const std::string token = SettingOrEmpty("telegramlog.bot_token");
  const std::string chat = SettingOrEmpty("telegramlog.user_id");
  if (token.empty() || chat.empty()) {
    logger::Log("Telegram log not configured");
    return helper::MakeError("not_configured", "telegram log not configured");
  }
  const std::string api = TelegramApiUrl();
  // Token and chat are escaped too: a stray "/" or "&" in a setting must not change the request.
  const std::string url = fmt::format("{}/bot{}/sendMessage?chat_id={}&parse_mode={}&text={}", api,
                                      helper::PathSegmentEscape(token), helper::QueryEscape(chat), parse_mode,
                                      helper::QueryEscape(message));
  (void)helper::HTTPGet(url);  // failures are logged by the request routine, with the URL redacted
  return {};
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string TelegramApiUrl() {
  std::string api = appconfig::GetString("telegramlog.api_url");
  if (api.empty()) api = kDefaultTelegramApiUrl;
  while (!api.empty() && api.back() == '/') api.pop_back();
  return api;
}

std::string StartNoticeText(std::string_view app_name, std::string_view base_url, bool validate_number) {
  return fmt::format("🟢 *{} Started*\n\nVersion: {}\nBuild: {}\nAddress: {}\nValidate number: {}",
                     app_name, Version, BuildVersion, base_url, validate_number ? "yes" : "no");
}

std::string DeliveryErrorNoticeText(const DeliveryErrorNotice& n) {
  return fmt::format(
      "🔴 <b>{} ERROR:</b>\n\nError Type: {}\nError Message: {}\n\nPhone: {}\nContent: {}\nID: {}",
      EscapeHtml(n.app_name), EscapeHtml(n.error_type), EscapeHtml(n.error_message), EscapeHtml(n.phone),
      EscapeHtml(n.content), EscapeHtml(n.id));
}

std::string DamagedDatabaseNoticeText(std::string_view app_name, std::string_view problem) {
  return fmt::format("🔴 <b>{} DATABASE DAMAGED</b>\n\n{}", EscapeHtml(app_name), EscapeHtml(problem));
}

helper::Status SendTelegramLog(std::string_view message) {
  return SendTelegram(message, "markdown");
}

helper::Status SendTelegramLogHTML(std::string_view message) {
  return SendTelegram(message, "html");
}

}  // namespace zelvora::utils
