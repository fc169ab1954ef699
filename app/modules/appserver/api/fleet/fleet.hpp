// app/modules/appserver/api/fleet/fleet.hpp: the account list of a fleet (the page app.multi_accounts
// leads to). Thread: handlers run on workers; they only call the fleet module and answer.
#pragma once

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::fleet {

void GetFleetAccounts(Request& request, Response& response);  // GET /api/v1/fleet/accounts

}  // namespace zelvora::appserver::api::fleet
