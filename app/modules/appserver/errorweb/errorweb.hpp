// app/modules/appserver/errorweb/errorweb.hpp: the not-found replies, registered after every other route.
// GET "/api/*" answers the JSON envelope {code 404, "Page not found"} with HTTP 200; any other GET
// renders the "error/404" page with HTTP 200 (never a redirect). Other methods on unknown paths are left
// to the router's own 404.
#pragma once

#include <string>

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::errorweb {

struct DashboardVariables {
  std::string base_url;    // server.rest_api_url with every "api/" removed
  std::string socket_url;  // server.socket_server_url
  std::string title;       // "Dashboard"
  std::string api_key;     // app.device_api_key (never rendered into the 404 page)
};
DashboardVariables GetDashboardVariables();

void ErrorAPI404Route(Request& request, Response& response);
void Error404Route(Request& request, Response& response);
void SetRouter(Router& router);

}  // namespace zelvora::appserver::errorweb
