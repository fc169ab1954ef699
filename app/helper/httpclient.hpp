// app/helper/httpclient.hpp: the three small outbound HTTP calls (operator notices, log shipping, the
// login code). Certificates are verified; every call has a time limit and a bound on the body it reads.
// The status code is not examined: an error page is returned like any other body.
// Secrets: Telegram carries its bot token in the URL path and log shipping its key in a header, so
// nothing here ever logs a URL beyond its scheme and host, nor a header or a body.
// Thread: any; curl's global set-up runs once on first use.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/address_gate.hpp"
#include "helper/result.hpp"
#include "helper/transport_policy.hpp"

namespace zelvora::helper {

struct HttpLimits {
  std::chrono::milliseconds timeout = std::chrono::seconds(30);  // whole request, connect included
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  std::size_t max_body_bytes = 4 * 1024 * 1024;  // a notice's answer is a few KiB; more is not read
  // Callers' URLs are kPublicOnly (see address_gate.hpp); the operator's configured endpoints reach anywhere.
  Reach reach = Reach::kAnyAddress;
  std::string allowed_internal{};  // with kPublicOnly: internal addresses still allowed (comma-separated)
  TransportPolicy transport{};     // http and https, the system's certificate store
};

// GET, following redirects (http and https only). On failure logs one line and returns what was read
// (usually nothing).
std::string HTTPGet(std::string_view url, const HttpLimits& limits = {});

// POST of a JSON text (Content-Type application/json). An unusable URL logs "Error http" with the reason
// and returns that error; a transport failure returns an error whose text starts "Error post data".
Result<std::string> HTTPPost2(std::string_view url, std::string_view json, const HttpLimits& limits = {});

// As HTTPPost2 with an "Authorization" header set to `authorization` exactly as given. Failures are
// logged ("Error http" / "Error post data") and give the empty text.
std::string HTTPPostWithAuthorization(std::string_view url, std::string_view json,
                                      std::string_view authorization, const HttpLimits& limits = {});

struct HttpReply {
  long status = 0;  // the HTTP status of the final answer
  std::string body;
};
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// POST of `body` with exactly the given headers (Content-Type included by the caller). Nothing is logged:
// the caller decides. Errors: "bad_url", "bad_header" (a line break in a header), "refused" (an internal
// address under kPublicOnly), "timeout" (a time limit ran out), "transport" (any other failure; the texts
// name only scheme and host of the URL). Any HTTP status is a reply, not an error.
Result<HttpReply> HTTPPostWithHeaders(std::string_view url, std::string_view body, const HttpHeaders& headers,
                                      const HttpLimits& limits = {});

// The host name of a URL without port and without a leading "www."; empty when the URL does not parse.
std::string GetDomainFromUrl(std::string_view url);

// "scheme://host[:port]" of a URL, the only part of it that is safe to log ("(invalid URL)" otherwise).
std::string RedactedUrl(std::string_view url);
// "scheme://host[:port]/path[?name=***&...]" of a caller's URL: enough to recognise a download or a
// receiver in the log, without the user name, password, query values or fragment (signed download links
// and webhook receivers carry their tokens there).
std::string UrlForLog(std::string_view url);

}  // namespace zelvora::helper
