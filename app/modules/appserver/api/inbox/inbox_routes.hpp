// app/modules/appserver/api/inbox/inbox_routes.hpp: the dashboard's inbox routes under "/api/v2/inbox":
// conversations (both directions), one chat's thread, its read mark, the contact list and the per-day
// counts of the Home chart. They parse, call the inbox module and answer with the envelope; bad query
// values get code 400 and change nothing. Times are RFC 3339 (UTC), absent ones null.
// Thread: handlers run on workers, any number at once.
#pragma once

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::inbox {

void SetRouter(Router& router);

}  // namespace zelvora::appserver::api::inbox
