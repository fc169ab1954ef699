// app/modules/cloudapi/webhook.hpp: the Cloud-shaped receiver (setting cloudapi.webhook_url), an extra
// receiver kind beside our own webhooks.
// Posts: {"object":"whatsapp_business_account","entry":[{"id","changes":[{"field":"messages","value":{
// "messaging_product","metadata":{"display_phone_number","phone_number_id"},"contacts"?,"messages"?,
// "statuses"?}}]}]}: one post per inbound message (one-to-one chats, not the account's own messages) and
// one per state change of a sent message ("sent", "delivered", "read", "failed" with errors[]).
// Each post carries X-Hub-Signature-256: "sha256=" + hex(HMAC-SHA256(app secret, body)); bodies are
// ASCII (non-ASCII characters as \u escapes), as the Cloud API signs them. Without an app secret nothing is
// posted (a receiver could not tell our posts from anyone's). With webhook.durable on, posts are stored and
// retried by the durable webhook dispatcher; otherwise they go out on the receiver's post lane.
// Verification: when the receiver is configured, it gets GET <url>?hub.mode=subscribe&hub.verify_token=
// <token>&hub.challenge=<random> and must answer the challenge.
// Thread: any; Install once at start.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "helper/result.hpp"
#include "modules/wamd/observers.hpp"
#include "modules/wamd/wawebhook/webhook.hpp"

namespace zelvora::cloudapi {

inline constexpr std::string_view kReceiverKind = "cloud";

// Sets the engine's observers and the durable dispatcher's preparer for this receiver kind.
void InstallWebhooks();

// The post of an inbound message; "" when the Cloud receiver does not get this one (the account's own
// message, a group, a status post).
std::string InboundBody(const nlohmann::json& event, const wamd::wawebhook::OutputWebhook& payload);
// The post of a sent message's state change.
std::string StatusBody(const wamd::StatusChange& change);

// "sha256=" + lower-case hex HMAC-SHA256 of `body` under `app_secret`.
std::string Signature(std::string_view app_secret, std::string_view body);

// Posts `body` to the receiver, when one is set (durable or on its lane).
void PostToReceiver(const std::string& body);

// The verification request of a receiver being configured. Errors: "refused" (an internal address the
// configuration key app.webhook_allow does not list), "verify" (no answer, or not the challenge).
helper::Status VerifyReceiver(const std::string& url, const std::string& verify_token);

}  // namespace zelvora::cloudapi
