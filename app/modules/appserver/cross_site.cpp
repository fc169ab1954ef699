// app/modules/appserver/cross_site.cpp: see cross_site.hpp.
#include "modules/appserver/cross_site.hpp"

#include <algorithm>
#include <cctype>

#include "modules/logger/console.hpp"
#include "modules/utils/access.hpp"
#include "modules/utils/reply.hpp"

namespace zelvora::appserver {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: tolower is undefined for negative values, which plain
  // char can hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool IsWrite(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// A request with an Authorization header is never cookie-authenticated (IsLoggedIn), whatever the header
// holds: a browser sends one cross-site only after a pre-flight. Any other header (X-Api-Key...) does
// not change that the cookie is what authenticates it.
bool CookieAuthenticated(const Request& request) {
  return utils::IsLoggedIn(request);
}

}  // namespace

std::string OriginOf(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const auto host_start = scheme_end + 3;
  const auto host_end = url.find_first_of("/?#", host_start);
  const auto authority =
      url.substr(host_start, host_end == std::string_view::npos ? url.npos : host_end - host_start);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
  return Lower(url.substr(0, host_start)) + Lower(authority);
}

// Origin takes precedence, and an unusable one is refused without trying Referer. A request with
// neither header passes.
bool FromOwnOrAllowedOrigin(const Request& request, const std::vector<std::string>& allowed_origins) {
  std::string origin;
  if (request.HasHeader("Origin")) {
    origin = OriginOf(request.Header("Origin"));  // "null" (sandboxed or privacy-stripped) gives ""
  } else if (request.HasHeader("Referer")) {
    origin = OriginOf(request.Header("Referer"));
  } else {
    return true;
  }
  if (origin.empty()) return false;
  const auto host = Lower(request.Header("Host"));
  // Only host and port are compared with Host; the scheme is cut off.
  if (!host.empty() && origin.substr(origin.find("://") + 3) == host) return true;
  // "*" is skipped, so opening reads to everyone does not open session writes. Entries are only
  // lower-cased, so they must be bare origins without a trailing slash.
  return std::any_of(allowed_origins.begin(), allowed_origins.end(),
                     [&](const std::string& allowed) { return allowed != "*" && Lower(allowed) == origin; });
}

Middleware CrossSiteWriteGuard(std::vector<std::string> allowed_origins) {
  return [allowed = std::move(allowed_origins)](Request& request, Response& response) {
    if (!IsWrite(request.method) || !CookieAuthenticated(request)) return Flow::kContinue;
    // An HTML form can post text/plain across origins without a pre-flight, so that type is
    // refused even from the own origin.
    if (request.ContentType() != "text/plain" && FromOwnOrAllowedOrigin(request, allowed))
      return Flow::kContinue;
    logger::Log("Cross-site request refused:", request.method, request.path);
    response.status = 403;
    utils::SendJSON(response, utils::Envelope{.code = 403, .message = "Cross-site request refused"});
    return Flow::kDone;
  };
}

}  // namespace zelvora::appserver
