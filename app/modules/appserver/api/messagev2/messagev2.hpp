// app/modules/appserver/api/messagev2/messagev2.hpp: POST "/api/v1/messages", the structured JSON intake.
// One message object or an array of them; every recipient becomes one pending delivery with its payload
// and metadata, written together. Refusals are JSON envelopes with HTTP status 200.
// Thread: request workers, many at once; no state of its own.
#pragma once

#include "modules/appserver/request.hpp"
#include "modules/appserver/response.hpp"

namespace zelvora::appserver::api::messagev2 {

void SendMessage(Request& request, Response& response);

}  // namespace zelvora::appserver::api::messagev2
