// app/modules/appsetting/secrets.hpp: the settings that are write-only through the API.
// Their values never leave the server: a read-out shows kSecretShown when one is stored and "" when not,
// and a form that sends kSecretShown back (it only ever received that) keeps the stored value.
// Thread: any (reads the settings copy).
#pragma once

#include <string>
#include <string_view>

namespace zelvora::appsetting {

inline constexpr std::string_view kSecretShown = "********";

// The Telegram bot token, the webhook's secret header value, the SMTP password, the Cloud API's access
// token, app secret and verify token.
bool IsSecretKey(std::string_view key);
// kSecretShown when `key` holds a value, "" when it is empty or has no row.
std::string ShownSecret(std::string_view key);
// Writes `given` to the secret `key`, unless it is kSecretShown (the read-out coming back unchanged).
void SetSecret(std::string_view key, std::string_view given);

}  // namespace zelvora::appsetting
