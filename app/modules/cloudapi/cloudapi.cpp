// app/modules/cloudapi/cloudapi.cpp: see cloudapi.hpp.
#include "modules/cloudapi/cloudapi.hpp"

#include <cctype>

#include <nlohmann/json.hpp>

#include "helper/web_request.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/intake/intake_env.hpp"
#include "modules/wamd/wamd.hpp"

namespace zelvora::cloudapi {
namespace {

constexpr std::size_t kMaxVersionDigits = 3;

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string Setting(std::string_view key) {
  auto value = appsetting::GetString(key);
  return value == "<nil>" ? std::string() : value;
}

bool IsGraphVersion(std::string_view segment) {
  if (segment.size() < 2 || segment.front() != 'v') return false;
  const auto number = segment.substr(1);
  const auto dot = number.find('.');
  const auto major = number.substr(0, dot);
  if (!AllDigits(major) || major.size() > kMaxVersionDigits) return false;
  if (dot == std::string_view::npos) return true;
  const auto minor = number.substr(dot + 1);
  return AllDigits(minor) && minor.size() <= kMaxVersionDigits;
}

std::string AccountDigits() {
  // The engine knows it while online; a server process (or an engine between passes) reads what the
  // engine last published.
  if (auto online = wamd::PhoneNumber(); !online.empty()) return online;
  auto stored = Setting("sender.phone_number");
  std::string digits;
  for (const char c : stored)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

std::string PhoneNumberId() {
  auto own = Setting(keys::kPhoneNumberId);
  return own.empty() ? AccountDigits() : own;
}

bool IsOurPhoneNumberId(std::string_view id) {
  if (id.empty()) return false;
  const auto own = Setting(keys::kPhoneNumberId);
  if (!own.empty() && id == own) return true;
  const auto digits = AccountDigits();
  return !digits.empty() && id == digits;
}

std::string PhoneNumberJson() {
  const auto digits = AccountDigits();
  nlohmann::ordered_json body{{"id", PhoneNumberId()},
                              {"display_phone_number", digits.empty() ? "" : "+" + digits},
                              {"verified_name", Setting("app.name")}};
  return body.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

bool TokenAccepted(std::string_view bearer) {
  if (bearer.empty()) return false;
  if (intake::MatchesApiKey(std::string(bearer))) return true;
  const auto token = Setting(keys::kAccessToken);
  return !token.empty() && helper::SecretEquals(bearer, token);
}

}  // namespace zelvora::cloudapi
