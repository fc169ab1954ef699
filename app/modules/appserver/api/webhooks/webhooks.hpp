// app/modules/appserver/api/webhooks/webhooks.hpp: webhook health for the dashboard: per receiver the
// latest posts with status and time and the failures counted (the post log), the durable store's
// given-up posts and their resend, a test post to every receiver, and a new signing secret (shown once).
// Thread: handlers run on workers; they only parse, call the wawebhook module and answer.
#pragma once

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::webhooks {

void GetWebhookHealth(Request& request, Response& response);     // GET  /api/v1/webhooks
void TestWebhooks(Request& request, Response& response);         // POST /api/v1/webhooks/test
void ResendWebhookPost(Request& request, Response& response);    // POST .../deliveries/:id/resend
void RotateSigningSecret(Request& request, Response& response);  // POST /api/v1/webhooks/signing-secret

}  // namespace zelvora::appserver::api::webhooks
