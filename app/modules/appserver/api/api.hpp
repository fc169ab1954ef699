// app/modules/appserver/api/api.hpp: the API route table.
// Routes are registered in the documented order; a route whose handler group is not part of this build
// yet is simply not registered (its requests fall through to the not-found routes).
#pragma once

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api {

void SetRouter(Router& router);

}  // namespace zelvora::appserver::api
