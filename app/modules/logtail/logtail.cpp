// app/modules/logtail/logtail.cpp: error lines to the log-ingestion service.
#include "modules/logtail/logtail.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "helper/httpclient.hpp"
#include "helper/timeutil.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/logger/console.hpp"
#include "version.hpp"

namespace zelvora::logtail {

// The head already ends in a blank and the final format adds another, so two blanks stand between
// the last bar and the message.
std::string ErrorLine(std::string_view message) {
  const std::string head =
      fmt::format("ERROR | {} | device #{} | user #{} | {} | ", appconfig::GetString("logtail.prefix"),
                  appconfig::GetString("cluster.device_id"), appconfig::GetString("cluster.user_id"),
                  fmt::format("v{} ({})", Version, BuildVersion));
  return fmt::format("{} {}", head, message);
}

// The switch is tested before the line is built, so a disabled installation does no formatting.
// SendLog then applies its own switch, and both must be on for an error to leave.
void SendError(std::string_view message) {
  if (!appconfig::GetBool("logtail.enabled")) return;
  SendLog(ErrorLine(message));
}

void SendLog(std::string_view message) {
  if (!appconfig::GetBool("cluster.enabled")) return;
  const nlohmann::json record = {{"dt", helper::UnixTimestamp()}, {"message", message}};
  // An indent of -1 gives compact JSON on one line. Invalid bytes are replaced, where the
  // library's default handler would throw out of a logging call.
  const std::string body =
      record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);  // bad UTF-8 must not throw
  logger::Verbose("Send log:", body);
  // The endpoint is looked up on each call, with the built-in address taking over when the setting
  // is empty.
  std::string endpoint = appconfig::GetString("logtail.endpoint");
  if (endpoint.empty()) endpoint = kDefaultEndpoint;
  // The reply and any failure are logged (without the key) by the request routine.
  (void)helper::HTTPPostWithAuthorization(endpoint, body, appconfig::GetString("logtail.apikey"));
}

}  // namespace zelvora::logtail
