// app/modules/appserver/cross_site.hpp: refusal of cross-site writes that ride on the session cookie.
// A browser attaches the dashboard's cookie to any site's form or fetch aimed at the gateway; a request
// authenticated by that cookie alone therefore may change something only when it comes from the
// gateway's own pages or an allowed origin. Requests that carry an Authorization header are not
// cookie-authenticated (even when the header is junk, the cookie does not count): a browser sends such a
// header cross-site only after a CORS pre-flight.
// Thread: any (reads the settings store per request).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "modules/appserver/router.hpp"

namespace zelvora::appserver {

// "https://a.example:8443" from an Origin or Referer value ("" when it has no scheme and host).
std::string OriginOf(std::string_view url);

// True when the request's Origin (or, without one, its Referer) names the gateway itself (its Host
// header) or one of allowed_origins. A request with neither header is not from a page: true.
bool FromOwnOrAllowedOrigin(const Request& request, const std::vector<std::string>& allowed_origins);

// Middleware: a write (any method but GET, HEAD and OPTIONS) authenticated by the session cookie is
// answered 403 "Cross-site request refused" when it comes from a foreign origin, or when its body is
// text/plain (what a foreign page can send without a pre-flight; the dashboard never sends it).
Middleware CrossSiteWriteGuard(std::vector<std::string> allowed_origins);

}  // namespace zelvora::appserver
