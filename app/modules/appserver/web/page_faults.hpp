// app/modules/appserver/web/page_faults.hpp: what a visitor sees when a page cannot be shown: the
// application's build is missing. The reply names no server path.
// Thread: any.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "helper/result.hpp"
#include "modules/appserver/response.hpp"

namespace zelvora::appserver::web {

// The bundles the page shells load from "<assets_url>assets/<bundle>/index.js".
inline constexpr std::string_view kFrontBundle = "front";
inline constexpr std::string_view kDashboardBundle = "dashboard-2.4.0";

// True when the shells load the application from this gateway ("/" or the base address) rather than
// from another assets host.
bool AssetsServedHere(const std::string& assets_url, const std::string& base_url);

// A page explaining how to build the application, when this gateway should serve the bundle's script
// from server.assets_dir and it is not there; nothing when the shell can be served.
std::optional<std::string> MissingApplicationPage(std::string_view bundle);

}  // namespace zelvora::appserver::web
