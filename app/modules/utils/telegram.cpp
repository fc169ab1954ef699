// app/modules/utils/telegram.cpp: Telegram notices over the Bot API's sendMessage.
#include "modules/utils/telegram.hpp"

#include <fmt/format.h>

#include "helper/httpclient.hpp"
#include "helper/urlescape.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"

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
  std::string api = appconfig::GetString("telegramlog.api_url");
  if (api.empty()) api = kDefaultTelegramApiUrl;
  while (!api.empty() && api.back() == '/') api.pop_back();
  // Token and chat are escaped too: a stray "/" or "&" in a setting must not change the request.
  const std::string url = fmt::format("{}/bot{}/sendMessage?chat_id={}&parse_mode={}&text={}", api,
                                      helper::PathSegmentEscape(token), helper::QueryEscape(chat), parse_mode,
                                      helper::QueryEscape(message));
  (void)helper::HTTPGet(url);  // failures are logged by the request routine, with the URL redacted
  return {};
}

}  // namespace

helper::Status SendTelegramLog(std::string_view message) {
  return SendTelegram(message, "markdown");
}

helper::Status SendTelegramLogHTML(std::string_view message) {
  return SendTelegram(message, "html");
}

}  // namespace zelvora::utils
