// app/modules/wamd/wawebhook/durable.hpp: durable webhook posts (setting webhook.durable, off by default).
// Every post is a WebhookDelivery row before anything is sent, so a post survives a restart or a kill -9.
// One dispatcher thread picks due rows (oldest first) and hands each to the receiver's post lane; the
// outcome decides the row's fate:
//
//   pending --2xx/3xx/4xx (not 429)--> deleted (the receiver has it, or refuses it for good)
//   pending --connection error, 5xx, 429--> pending, attempt+1, next try after RetryDelay(attempt)
//   pending --next try would fall after created + 24 h--> failed (kept for the operator, never sent again)
//
// A row is never posted twice at once (the dispatcher tracks rows in flight). A post that reached the
// receiver right before a kill is sent again after the restart with the same `webhook-id`: receivers that
// follow the Standard Webhooks scheme drop the duplicate.
// Signing (Standard Webhooks 1.0): headers webhook-id (stable across retries), webhook-timestamp (Unix
// seconds of the attempt) and webhook-signature "v1," + base64(HMAC-SHA256(key, id "." timestamp "." body)),
// where key is the base64 text after "whsec_" in the setting webhook.signing_secret (generated when empty).
// Thread: any; the dispatcher runs on its own thread, posts on the lanes of webhook.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <vector>

#include "helper/result.hpp"
#include "modules/wamd/wawebhook/webhook.hpp"

namespace zelvora::wamd::wawebhook::durable {

inline constexpr std::string_view kSecretPrefix = "whsec_";
// Posts are retried for this long after they were stored (configuration key webhook.retry_window_seconds
// overrides it).
inline constexpr auto kRetryWindow = std::chrono::hours(24);

bool Enabled();

// Stores one post (target URL after relay rewriting, payload text) and wakes the dispatcher.
helper::Status Enqueue(const std::string& url, const std::string& body);

// Receivers of another shape (the Cloud API's webhooks) are stored and retried by the same dispatcher, but
// their module prepares each attempt (headers, signature): a stored post names its kind, and the kind's
// preparer is set once at start. A post of a kind without a preparer waits (and fails after the window).
inline constexpr std::string_view kStandardKind = "standard";
using PostPreparer =
    std::function<helper::Result<PreparedPost>(const std::string& url, const std::string& body)>;
void SetPreparer(std::string_view kind, PostPreparer preparer);
helper::Status Enqueue(const std::string& url, const std::string& body, std::string_view kind);

// Starts the dispatcher (once) and makes sure a signing secret exists. Enqueue starts it too.
void Start();
// Stops and joins the dispatcher (tests; production ends with the process).
void Stop();

// Adds the three signature headers to a post (webhook-id as given, the secret created when missing).
helper::Status AddSignature(PreparedPost& post, const std::string& webhook_id);

// Whether webhook.signing_secret holds a secret; and a new one stored in its place, returned once (the
// dashboard shows it to the operator, nothing else ever reads it back out).
bool SecretIsSet();
std::string RotateSecret();

// A stored post as the dashboard lists it (its body stays in the store).
struct StoredPost {
  std::uint64_t id = 0;
  std::string webhook_id;
  std::string url;
  std::int64_t attempt = 0;
  std::string last_error;
  std::string created_at;  // RFC 3339
  std::string updated_at;
};
// Stored posts with that status ("pending" or "failed"), newest first.
helper::Result<std::vector<StoredPost>> Stored(std::string_view status, std::size_t limit);
helper::Result<std::int64_t> CountStored(std::string_view status);

// A given-up post is pending again with a fresh retry window (same webhook-id, so a receiver that did get
// it drops the copy). Error "not_found" when no failed post has that id.
helper::Status Resend(std::uint64_t id);

// A new secret: "whsec_" + base64 of 24 random bytes.
std::string NewSecret();
// The webhook-signature value for one attempt. Error: the secret is not "whsec_" + base64.
helper::Result<std::string> Sign(std::string_view secret, std::string_view webhook_id, std::int64_t timestamp,
                                 std::string_view body);

// Pause before attempt `attempt` + 1: the configuration key webhook.retry_base_ms (default 5 s) doubled per
// attempt, at most one hour.
std::chrono::milliseconds RetryDelay(std::int64_t attempt);

}  // namespace zelvora::wamd::wawebhook::durable
