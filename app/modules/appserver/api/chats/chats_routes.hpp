// app/modules/appserver/api/chats/chats_routes.hpp: the account's groups, contacts and chats over HTTP:
// "/api/v1/groups" (list, create, join by invite; one group's metadata, subject and description,
// participants, invite link, leave), "/api/v1/contacts" (list, profile picture, block) and
// "/api/v1/chats/{jid}" (read mark, presence). The API key or a dashboard session, as every "/api/v1"
// route. The handlers parse (chats_input.hpp), call wamd::chats and answer with the envelope.
//
// Every answer travels with the HTTP status equal to its `code`: 200; 400 for refused input (`errors`
// names the field, nothing was asked of WhatsApp); and for a call that failed, StatusFor of its error
// code, with the reason in `message` and the code in `error.reason`. Changes to groups and blocks are
// written to the log with the caller's address.
// Thread: handlers run on workers, any number at once (each waits for its bridge reply, at most the
// bridge client's deadline).
#pragma once

#include <string_view>

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::chats {

void SetRouter(Router& router);

// not_in_group, not_admin 403; not_found 404; bad_request, invalid_jid 400; no engine in this process,
// no bridge, a protocol-1 bridge, not_connected, not_paired 503; timeout 504; anything else the bridge or
// WhatsApp failed with 502.
int StatusFor(std::string_view error_code);

}  // namespace zelvora::appserver::api::chats
