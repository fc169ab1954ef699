// app/modules/appserver/api/cloudapi/cloudapi_routes.hpp: the WhatsApp Cloud API's routes on this gateway.
//   POST   /{version}/{phone-number-id}/messages  send (text, image, document) or mark read
//   POST   /{version}/{phone-number-id}/media     upload (multipart: file, type, messaging_product) -> {id}
//   GET    /{version}/{media-id}                  the media object (url, mime_type, sha256, file_size); for
//                                                 the phone-number id, the phone number's own node
//   DELETE /{version}/{media-id}                  remove the media
//   GET    /cloudapi/media/{media-id}             the media object's url: the file, with the bearer token
// {version} is any Graph API version ("v23.0"); paths whose first segment is not one go on to the other
// routes. Access: the bearer token is the API key or the setting cloudapi.access_token; the IP lists apply.
// Every refusal is the Cloud API's error object with a real HTTP status (client libraries key on both).
// Thread: request workers.
#pragma once

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::cloudapi {

void SendMessages(Request& request, Response& response);
void UploadMedia(Request& request, Response& response);
void GetMedia(Request& request, Response& response);
void DeleteMedia(Request& request, Response& response);
void DownloadMedia(Request& request, Response& response);

// Registered after every other API route: the version patterns would otherwise take two-segment paths.
void SetRouter(Router& router);

}  // namespace zelvora::appserver::api::cloudapi
