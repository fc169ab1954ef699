// app/modules/intake/intake_env.cpp
#include "modules/intake/intake_env.hpp"

#include "helper/web_request.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "state/state.hpp"

namespace zelvora::intake {

bool MatchesApiKey(const std::string& key) {
  const std::string expected = appsetting::GetString("app.device_api_key");
  // An unset key reads "<nil>": a client must not be able to match that either.
  if (expected.empty() || expected == "<nil>") return false;
  return helper::SecretEquals(key, expected);  // constant time: no timing hint per matching byte
}

std::string BearerToken(const appserver::Request& request) {
  return helper::GetBearerToken(request);
}

void StampHomeRefresh() {
  state::RequestHomeRefresh();
  logger::Log("Reload stats");
}

std::int64_t ScheduleCorrectionSeconds() {
  return appconfig::GetInt("whatsapp.time_plus") - appconfig::GetInt("whatsapp.time_minus");
}

}  // namespace zelvora::intake
