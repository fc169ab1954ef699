// app/helper/transport_policy.hpp: which schemes a transfer may use and which certificates it trusts.
// Certificates are always verified (peer and host name). Most transfers take http and https; the
// self-update takes https only, redirects included, so no one on the path can answer for the update
// service. A transfer may trust its own CA file instead of the system's store (a private update service,
// or a test's own certificate authority): trust is configuration, never a switch that skips verification.
// Thread: any; a policy is plain data.
#pragma once

#include <string>
#include <string_view>

namespace zelvora::helper {

enum class Schemes { kHttpOrHttps, kHttpsOnly };

struct TransportPolicy {
  Schemes schemes = Schemes::kHttpOrHttps;
  std::string ca_file{};  // PEM file of the certificate authorities to trust; empty: the system's store
};

// Sets the allowed protocols (requests and redirects), certificate verification and the CA file on a curl
// easy handle.
void ApplyTransportPolicy(void* curl_easy_handle, const TransportPolicy& policy);

// True when `scheme` (lower case, "https") is one the policy allows.
bool SchemeAllowed(std::string_view scheme, const TransportPolicy& policy);

}  // namespace zelvora::helper
