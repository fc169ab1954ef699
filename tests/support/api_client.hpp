// tests/support/api_client.hpp: JSON calls to a running program's API over loopback, for integration tests.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zelvora::testsupport {

// One call with the bearer token; the reply body parsed, or a null document when there was no reply or
// it was not JSON (the server not up yet, or the process ended).
nlohmann::json ApiCall(int port, const std::string& method, const std::string& target,
                       const std::string& bearer, const std::string& json_body = "");

// The same call's body as text (for non-JSON answers such as "/metrics"); nullopt when there was no reply.
std::optional<std::string> ApiText(int port, const std::string& method, const std::string& target,
                                   const std::string& bearer, const std::string& json_body = "");

// The call's HTTP status (0 when no reply came) beside its parsed body, for routes whose status is part
// of their answer.
struct ApiReply {
  long status = 0;
  nlohmann::json body;
};
ApiReply ApiExchange(int port, const std::string& method, const std::string& target,
                     const std::string& bearer, const std::string& json_body = "");

// One sample of the program's "/metrics", `series` written exactly as exposed (name and labels); 0 when
// absent or unreachable.
double MetricSample(int port, const std::string& bearer, const std::string& series);

}  // namespace zelvora::testsupport
