// app/modules/appsetting/secrets.cpp: write-only settings (see secrets.hpp).
#include "modules/appsetting/secrets.hpp"

#include <algorithm>
#include <array>

#include "modules/appsetting/appsetting.hpp"

namespace zelvora::appsetting {
namespace {

constexpr std::array<std::string_view, 6> kSecretKeys = {"telegramlog.bot_token", "webhook.header_value",
                                                         "smtp.password",         "cloudapi.access_token",
                                                         "cloudapi.app_secret",   "cloudapi.verify_token"};

}  // namespace

bool IsSecretKey(std::string_view key) {
  return std::find(kSecretKeys.begin(), kSecretKeys.end(), key) != kSecretKeys.end();
}

std::string ShownSecret(std::string_view key) {
  const auto value = GetString(key);
  return value.empty() || value == "<nil>" ? "" : std::string(kSecretShown);
}

void SetSecret(std::string_view key, std::string_view given) {
  if (given == kSecretShown) return;
  Set(key, given);
}

}  // namespace zelvora::appsetting
