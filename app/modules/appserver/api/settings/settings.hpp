// app/modules/appserver/api/settings/settings.hpp: the settings form of the dashboard: read by groups,
// write the whole form, the API key, the login, or any subset by short names (v2).
// Every write goes through the settings store; passwords are stored only as bcrypt hashes and never
// logged.
// Thread: handlers run on workers, any number at once (the store's lock is the only coordination).
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "helper/result.hpp"
#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::settings {

void GetSettingIndex(Request& request, Response& response);
void UpdateSetting(Request& request, Response& response);
void UpdateApiKeyController(Request& request, Response& response);
void UpdateLoginController(Request& request, Response& response);
void UpdateSettingsV2(Request& request, Response& response);

// Both forms refuse a webhook receiver on an internal address with this text (wawebhook::CheckReceiverUrls).
inline constexpr const char* kInternalWebhookText = "Webhook URL points to an internal address";

// What a member of a decoded form must be.
enum class FieldType { kText, kInt, kBool };
struct FieldSpec {
  const char* name;
  FieldType type;
};

// Checks the members of `body` named in `fields` against their types (absent or null members are
// allowed, as zero values); the first mismatch is the error, its text naming the member.
helper::Status CheckFieldTypes(const nlohmann::json& body, const std::vector<FieldSpec>& fields);

// A member as text / number / switch, the zero value when absent or null.
std::string TextMember(const nlohmann::json& body, const char* name);
std::int64_t IntMember(const nlohmann::json& body, const char* name);
bool BoolMember(const nlohmann::json& body, const char* name);

}  // namespace zelvora::appserver::api::settings
