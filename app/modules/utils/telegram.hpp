// app/modules/utils/telegram.hpp: operator notices through a Telegram bot.
// The bot token and the chat come from the settings telegramlog.bot_token and telegramlog.user_id; the
// Bot API address from the configuration key telegramlog.api_url (default: the public Bot API), so a
// deployment behind a relay, and the tests, can point it elsewhere. The callers check
// telegramlog.enabled; these functions do not. The token is part of the request path and is never logged.
// Thread: any; the calling thread waits for the request (bounded by the HTTP client's time limit).
#pragma once

#include <string>
#include <string_view>

#include "helper/result.hpp"

namespace zelvora::utils {

inline constexpr std::string_view kDefaultTelegramApiUrl = "https://api.telegram.org";

// The Bot API address in use: telegramlog.api_url without trailing "/", or kDefaultTelegramApiUrl. Every
// Telegram request (notices, one-time login codes) goes there.
std::string TelegramApiUrl();

// Sends `message` with Markdown (HTML) formatting to the configured chat. The reply is not examined: a
// refused message is no error. Not configured (token or chat empty): logs "Telegram log not configured"
// and returns the error "telegram log not configured".
helper::Status SendTelegramLog(std::string_view message);
helper::Status SendTelegramLogHTML(std::string_view message);

// The start notice (Markdown) from app.name, server.base_url and whatsapp.validate_jid:
// "🟢 *<name> Started*\n\nVersion: 2.7.2\nBuild: 20702\nAddress: <url>\nValidate number: yes|no".
std::string StartNoticeText(std::string_view app_name, std::string_view base_url, bool validate_number);

// The delivery error report (HTML). Every field is HTML-escaped: a message text holding "<" or "&" would
// otherwise make Telegram refuse the whole notice.
struct DeliveryErrorNotice {
  std::string_view app_name;
  std::string_view error_type;
  std::string_view error_message;
  std::string_view phone;
  std::string_view content;
  std::string_view id;
};
std::string DeliveryErrorNoticeText(const DeliveryErrorNotice& notice);

// The notice of a start on a damaged database file (HTML, escaped as above): "🔴 <b><name> DATABASE
// DAMAGED</b>\n\n<problem>".
std::string DamagedDatabaseNoticeText(std::string_view app_name, std::string_view problem);

}  // namespace zelvora::utils
