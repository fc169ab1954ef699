// app/modules/appserver/web/web.hpp: the dashboard page shells and the login page.
// The browser application itself is loaded from the assets address; these handlers only deliver the
// shell with the values it needs (API address, access token, version, names) and the dashboard cookies.
// Every page request reloads the settings store, so template and URL changes show on the next request.
#pragma once

#include <nlohmann/json.hpp>

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::web {

void HomeRoute(Request& request, Response& response);
void GetAccountIndexController(Request& request, Response& response);
void LoginRoute(Request& request, Response& response);
// The file-template variant of the dashboard shell (template file "index").
void RenderFile(Request& request, Response& response);

// Values of the stored dashboard shell (exposed for tests).
nlohmann::json DashboardValues(const Request& request);

// Registers the page routes of this build (the media preview routes belong to the media group).
void SetRouter(Router& router);

}  // namespace zelvora::appserver::web
