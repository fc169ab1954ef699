// app/modules/appserver/api/adapters/adapters.hpp: the request shapes of six hosted WhatsApp sending
// services, accepted on their usual paths and turned into pending deliveries like the send-message API.
// Each vendor's routes are switched by a setting read once at registration (a change needs a restart);
// the Clickatell-style route is always present.
// Thread: request workers, many at once; no state of their own.
#pragma once

#include "modules/appserver/request.hpp"
#include "modules/appserver/response.hpp"
#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::adapters {

void AdapterWablas(Request& request, Response& response);              // GET  "/api/send-message"
void AdapterWablasPost(Request& request, Response& response);          // POST "/api/send-message"
void AdapterWablasBulkTextPost(Request& request, Response& response);  // POST "/api/v2/send-bulk/text"
void AdapterWoowa(Request& request, Response& response);               // POST "/api/send_message"
void AdapterStarsender(Request& request, Response& response);          // POST "/api/sendText"
void AdapterStarsenderImage(Request& request, Response& response);     // POST "/api/sendFilesUpload"
void AdapterWanotifid(Request& request, Response& response);           // POST "/v1/send"
void AdapterWanotifidFile(Request& request, Response& response);       // POST "/v1/sendfile"
void AdapterWooNotifCom(Request& request, Response& response);         // POST "/api/async_send_message"
void AdapterClickatel(Request& request, Response& response);           // GET  "/api/adapter/clickatel"

// Registers the adapter routes in their documented order, each vendor only when its setting
// (`api_adapter.wablas`, `.woowa`, `.starsender`, `.wanotifid`, `.woonotifcom`) is on.
void SetRouter(Router& router);

}  // namespace zelvora::appserver::api::adapters
