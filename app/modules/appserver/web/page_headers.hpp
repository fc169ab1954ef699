// app/modules/appserver/web/page_headers.hpp: the headers of the pages that embed an access token (the
// dashboard shell) or a form token (the login page).
// Such a page must not be kept in a cache (a shared one would hand the token to the next visitor), must
// not be framed by another site (clickjacking), and may run only scripts from our own origin, from the
// assets origin and its own inline scripts as rendered (by hash), so that markup smuggled into it cannot run.
// Thread: any (pure functions).
#pragma once

#include <string>
#include <string_view>

#include "modules/appserver/response.hpp"

namespace zelvora::appserver::web {

// The Content-Security-Policy for a rendered page: script-src 'self', the origin of assets_url (when it
// is an absolute URL) and one 'sha256-…' per inline script of html; no plugins, no <base>, no framing,
// forms post to our own origin only.
std::string PagePolicy(std::string_view html, std::string_view assets_url);

// Cache-Control no-store, X-Frame-Options DENY, Referrer-Policy same-origin and the policy above.
void SetPageHeaders(Response& response, std::string_view html, std::string_view assets_url);

}  // namespace zelvora::appserver::web
