// app/modules/appserver/api/commands/get_otp.cpp: GET "/api/v1/otp-link-code".
// Serves the link code the engine publishes (whatsapp.walogin_otp_code and its expiry), the pair the
// pairing loop really writes, so a client can show the code it asked for with "walogin_otp".
#include "helper/timeutil.hpp"
#include "modules/apiauth/apiauth.hpp"
#include "modules/appserver/api/commands/commands.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/utils/access.hpp"
#include "modules/utils/reply.hpp"

namespace zelvora::appserver::api::commands {

void GetOtpCode(Request& request, Response& response) {
  if (!apiauth::IsRequestAPIValidated(request)) {
    utils::ResApiUnauthorized(response);
    return;
  }
  appsetting::ReloadIfChanged();
  const auto code = utils::SettingOrEmpty("whatsapp.walogin_otp_code");
  const auto expires = appsetting::GetInt("whatsapp.otp_code_expired_date");
  if (code.empty() && expires > helper::UnixTimestamp()) {
    utils::SendJSON(response, utils::Envelope{.code = 400, .message = "Code not found"});
    return;
  }
  nlohmann::json data = {{"code", code}, {"expire_date", helper::FormatLocalTime(expires)}};
  utils::SendJSON(response, utils::Envelope{.code = 200, .message = "Success", .data = std::move(data)});
}

}  // namespace zelvora::appserver::api::commands
