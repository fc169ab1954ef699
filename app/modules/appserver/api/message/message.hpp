// app/modules/appserver/api/message/message.hpp: the send-message API and the deletion of queued messages.
//   POST "/api/message"        Post           multipart or form intake (text, image, document)
//   GET  "/api/message"        Get            query-string text intake, keyed by `token`
//   DELETE "/api/v1/messages"  DeleteMessage  removes queued rows by sid or commit tag
// Every refusal is a JSON envelope with HTTP status 200; clients read `code`. Nothing is sent here: each
// accepted recipient becomes one pending delivery for the engine's delivery loop.
// Thread: request workers, many at once; no state of its own.
#pragma once

#include "modules/appserver/request.hpp"
#include "modules/appserver/response.hpp"

namespace zelvora::appserver::api::message {

void Post(Request& request, Response& response);
void Get(Request& request, Response& response);
void DeleteMessage(Request& request, Response& response);

enum class IntakeMethod { kPost, kGet };
// The shared intake behind Post and Get; writes the reply.
void messageCreate(Request& request, Response& response, IntakeMethod method);

}  // namespace zelvora::appserver::api::message
