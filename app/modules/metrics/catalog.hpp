// app/modules/metrics/catalog.hpp: every metric this program exposes, by name, in one place.
//
// Each accessor registers its family in metrics::Default() on first use and returns it; DeclareAll
// registers them all at start so that "/metrics" lists every family (with HELP and TYPE) before its
// first event. Label values must come from bounded sets: the values each label takes are named below.
// Thread: any.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "modules/metrics/metrics.hpp"

namespace zelvora::metrics {

// ---- HTTP (recorded by the server's dispatch) ----
// zelvora_http_requests_total{route,method,status}: route = RouteGroup of the entry that answered.
CounterFamily& HttpRequests();
// zelvora_http_request_duration_seconds{route}: from the chain's start to its reply (handler time).
HistogramFamily& HttpRequestDuration();
// The route label for a route pattern or mount prefix: its leading literal segments, at most three
// ("/api/v1/messages/:sid" -> "/api/v1/messages"); "(none)" when nothing matched.
std::string RouteGroup(std::string_view pattern);
// Counts one answered request and its duration. method: the request's (only the common verbs are kept
// as they are; others read "other").
void RecordHttpRequest(std::string_view method, std::string_view route_pattern, int status, double seconds);

// ---- queue and delivery ----
// zelvora_queue_messages{status}: MessageDelivery rows by delivery_status (refreshed every few seconds).
GaugeFamily& QueueMessages();
// zelvora_messages_sent_total{type} / zelvora_messages_failed_total{type}: type = message_type.
CounterFamily& MessagesSent();
CounterFamily& MessagesFailed();
// zelvora_send_delay_seconds: from a row's due time (send_after) to WhatsApp's reply to its send.
HistogramFamily& SendDelay();
// One accepted send: counts it by type and observes the delay since due_unix (Unix seconds; a row
// without a due time counts as due at once, so no delay is observed).
void RecordMessageSent(std::string_view type, std::int64_t due_unix);

// ---- bridge ----
// zelvora_bridge_connected: 1 while the account is online (after warm-up), else 0.
GaugeFamily& BridgeConnected();
// zelvora_bridge_starts_total: bridge passes started (the first connect and every reconnect).
CounterFamily& BridgeStarts();

// ---- inbound and webhooks (declared here; recorded by the inbound and webhook code) ----
// zelvora_inbound_messages_total{kind}: kind = text, image, document, audio, video, sticker, other...
CounterFamily& InboundMessages();
// zelvora_webhook_posts_total{outcome}: outcome = success, http_error, timeout, network_error.
CounterFamily& WebhookPosts();
// zelvora_webhook_post_duration_seconds: one POST, connect to reply.
HistogramFamily& WebhookPostDuration();
// zelvora_webhook_backlog: events waiting in the durable webhook queue.
GaugeFamily& WebhookBacklog();

// ---- database ----
// zelvora_db_query_duration_seconds{operation}: operation = select, insert, update, delete, other.
HistogramFamily& DbQueryDuration();
// zelvora_db_errors_total: statements that failed (connection or SQL error).
CounterFamily& DbErrors();
// The operation label of a statement: its first keyword, lower-cased, when one of the known ones.
std::string_view DbOperation(std::string_view sql);

// ---- process ----
// zelvora_build_info{version}: always 1. zelvora_process_start_time_seconds: Unix time of start.
GaugeFamily& BuildInfo();
GaugeFamily& ProcessStartTime();

// Registers every family above (idempotent).
void DeclareAll();

// Seconds since `start` on the steady clock: the unit every duration metric takes.
inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace zelvora::metrics
