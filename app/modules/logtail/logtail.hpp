// app/modules/logtail/logtail.hpp: shipping error lines to the log-ingestion service of cluster
// installations. A line leaves only when both configuration switches are on: logtail.enabled for
// SendError and cluster.enabled for SendLog. Failures are logged by the request routine and otherwise
// ignored; nothing is retried or queued. The API key travels only in the Authorization header.
// Thread: any; the calling thread waits for the request (bounded by the HTTP client's time limit).
#pragma once

#include <string>
#include <string_view>

namespace zelvora::logtail {

// The ingestion address used when the configuration key logtail.endpoint is empty.
inline constexpr std::string_view kDefaultEndpoint = "https://in.logtail.com";

// "ERROR | <prefix> | device #<id> | user #<id> | v2.7.2 (20702) |  <message>", shipped through SendLog,
// when logtail.enabled is true.
void SendError(std::string_view message);

// Posts {"dt": <Unix seconds>, "message": <message>} when cluster.enabled is true.
void SendLog(std::string_view message);

// The line SendError ships (exposed for tests).
std::string ErrorLine(std::string_view message);

}  // namespace zelvora::logtail
