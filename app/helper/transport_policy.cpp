// app/helper/transport_policy.cpp: see transport_policy.hpp.
#include "helper/transport_policy.hpp"

#include <curl/curl.h>

namespace zelvora::helper {

void ApplyTransportPolicy(void* curl_easy_handle, const TransportPolicy& policy) {
  auto* handle = static_cast<CURL*>(curl_easy_handle);
  const char* protocols = policy.schemes == Schemes::kHttpsOnly ? "https" : "http,https";
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!policy.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, policy.ca_file.c_str());
}

bool SchemeAllowed(std::string_view scheme, const TransportPolicy& policy) {
  return scheme == "https" || (scheme == "http" && policy.schemes == Schemes::kHttpOrHttps);
}

}  // namespace zelvora::helper
