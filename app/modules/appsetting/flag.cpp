// app/modules/appsetting/flag.cpp: the one-setting command line (--set-option-key/--set-option-value).
// It writes the table directly and ends the process, so the copy of a running instance (MySQL) sees the
// change at its next reload. A SQLite file held by a running gateway never gets this far: the database
// refuses a second process, and the start ends with orm::kDatabaseInUse.
#include <algorithm>
#include <cstdlib>

#include "helper/password.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appflag/appflag.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::appsetting {

const std::vector<std::string_view>& SettableKeys() {
  static const std::vector<std::string_view> kKeys = {
      "app.timezone",    "app.login",           "app.login_email",       "app.password",
      "app.base_url",    "app.device_api_key",  "server.port",           "server.url",
      "server.base_url", "server.rest_api_url", "whatsapp.validate_jid", "whatsapp.warmup_seconds",
      "webhook.durable", "auto_upgrade.enabled"};
  return kKeys;
}

std::optional<int> ApplySettingFlag(std::string_view key, std::string_view value) {
  if (key.empty()) return std::nullopt;
  // Given at all, the flag is a one-shot command: it never goes on to start a second gateway.
  const auto& keys = SettableKeys();
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
    std::string listed;
    for (const auto k : keys) listed += (listed.empty() ? "" : ", ") + std::string(k);
    logger::Print("--set-option-key:", std::string(key),
                  "cannot be set this way; the keys that can:", listed);
    return kSettingFlagUsage;
  }
  if (value.empty()) {
    logger::Print("--set-option-value is empty: nothing was written");
    return kSettingFlagUsage;
  }
  auto row = orm::FindFirst(model::kSetting, {{"setting_key", std::string(key)}});
  if (!row) {
    logger::Print("Error reading the setting:", row.error().text);
    return kSettingFlagFailed;
  }
  if (!row->has_value()) {
    // Ending with 0 here would tell the operator the change was made.
    logger::Print("No setting", std::string(key), "in the database of", appconfig::ConfigPath() + ":",
                  "nothing was written");
    return kSettingFlagFailed;
  }
  std::string stored(value);
  if (key == "app.password") {
    auto hash = helper::HashPassword(value, helper::kBcryptCost);
    if (!hash) {
      logger::Print("Error hash password.", hash.error().text);
      return kSettingFlagFailed;
    }
    stored = std::move(hash.value());
  } else if (key == "whatsapp.validate_jid" || key == "webhook.durable" || key == "auto_upgrade.enabled") {
    stored = value == "1" ? "1" : "0";
  }
  auto written = orm::UpdateById(model::kSetting, static_cast<std::uint64_t>((*row)->IntOf("id")),
                                 {{"setting_value", stored}});
  if (!written) {
    logger::Print("Error writing the setting:", written.error().text);
    return kSettingFlagFailed;
  }
  RenewStamp();
  if (key == "app.password") ForgetInitialPassword();
  logger::Print("Setting saved:", std::string(key));
  return 0;
}

void WatchUpdateSettingFlag() {
  const auto& flags = appflag::Get();
  if (auto status = ApplySettingFlag(flags.set_option_key, flags.set_option_value)) std::exit(*status);
}

}  // namespace zelvora::appsetting
