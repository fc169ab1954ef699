// app/modules/appserver/errorweb/errorweb.hpp: the not-found replies, registered after every other route.
// GET "/api/*" answers the JSON envelope {code 404, "Page not found"} with HTTP 200; any other GET
// renders the "error/404" page with HTTP 200. Other methods on unknown paths are left to the router's
// own 404.
#pragma once

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::errorweb {

void ErrorAPI404Route(Request& request, Response& response);

}  // namespace zelvora::appserver::errorweb
