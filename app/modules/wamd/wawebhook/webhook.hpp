// app/modules/wamd/wawebhook/webhook.hpp: the webhook dispatch of inbound (inbox) and sent (outbox) messages.
// One JSON payload per message, posted to every URL of the setting webhook.url (at most six, split on "|"),
// directly or wrapped for a relay. Posts never run on the caller's thread: each receiver URL has its own
// lane (a few threads behind a bounded queue, connect and total time limits), so a receiver that hangs
// delays neither the inbound handling, nor the delivery loop, nor the other receivers.
// With the setting webhook.durable on, each post is stored first and sent by durable.hpp instead (retried,
// signed); the payload and the targets are the same.
// Thread: any.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/httpclient.hpp"
#include "helper/result.hpp"
#include "modules/wamd/delivery.hpp"
#include "modules/wamd/wawebhook/post_log.hpp"

namespace zelvora::wamd::wawebhook {

inline constexpr std::string_view kPayloadVersion = "2.3.1";
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:91.0) Gecko/20100101 Firefox/91.0";
// A post waits this long at most: receivers are other people's servers.
inline constexpr auto kConnectTimeout = std::chrono::seconds(5);
inline constexpr auto kTotalTimeout = std::chrono::seconds(15);

// A delivery or read receipt of a sent message (setting webhook.send_receipt_hook).
struct ReceiptEvent {
  std::string event;         // "delivered" or "read"
  std::string delivered_at;  // RFC 3339 in the configured zone, "" when unknown
  std::string read_at;
};

// The payload; ToJson writes every key, always, in this order (a receipt's three keys last, only then).
struct OutputWebhook {
  std::string record_id;
  std::string chat;
  std::string sender;
  std::string sender_push_name;
  std::string sender_phone;
  bool is_group = false;
  bool is_from_me = false;
  std::string message_id;
  std::string message_type;
  std::string message_text;
  std::string message_text_id;
  std::string message_timestamp;  // RFC 3339 with zone offset
  std::string attachment_url;
  std::string attachment_id;
  std::string attachment_type;
  std::string attachment_name;
  std::string from_id;
  std::string from_name;
  std::string from_group_id;
  std::string from_group_name;
  std::string to_id;
  std::string to_name;
  std::string to_group_id;
  std::string to_group_name;
  std::optional<std::map<std::string, std::string>> context;  // null for the outbox
  // After the keys above: the message kind's own fields (location, contacts, reaction, poll, poll_vote,
  // edit, revoke), null for other kinds and the outbox.
  nlohmann::ordered_json details;
  std::optional<ReceiptEvent> receipt;  // "event", "delivered_at", "read_at" after "details" when set

  // "message_raw" holds the placeholder kRawPlaceholder (see SerializePayload).
  nlohmann::ordered_json ToJson() const;
};

inline constexpr std::string_view kRawPlaceholder = "__REPLACE_ME__";

// The payload text: "message_raw" is the raw message JSON when "message_text" is exactly "unknown" and the
// raw text is a JSON object, else the empty string.
helper::Result<std::string> SerializePayload(const OutputWebhook& payload, const std::string& raw_json);

// A time as RFC 3339 in the configured zone ("2024-05-01T13:04:05+07:00"; "Z" for UTC; a fraction only
// when it is not zero).
std::string FormatMessageTime(std::chrono::system_clock::time_point time);

// The dispatch: filters, then one post per URL on the URL's lane (or stored, in durable mode). Returns at
// once.
// The receivers named by the setting `webhook.url` (URLs joined by "|", blanks around the bars allowed),
// at most six: each piece is checked on its own, and one that is not a URL is left out with a log line.
// An empty setting means no webhooks, said nowhere: it is the setting of most installations.
std::vector<std::string> WebhookTargets(const std::string& setting);

void SendWebhooksAction(bool is_group, bool is_from_me, const std::string& raw_json,
                        const OutputWebhook& payload);

// One post, on the calling thread: directly, or through the relay in proxy mode (unless the URL's host is in
// the master setting ipv6_domains). Failures are logged.
void sendWebookToEndpoint(const std::string& url, const std::string& body, const std::string& header_key,
                          const std::string& header_value);
helper::Result<std::string> SendToUrl(const std::string& url, const std::string& body,
                                      const std::string& header_key, const std::string& header_value);
helper::Result<std::string> SendToProxyUrl(const std::string& url, const std::string& body,
                                           const std::string& header_key, const std::string& header_value);

// Where and what a post really sends: the URL itself and the body, or the relay URL and the envelope.
struct PreparedPost {
  std::string url;
  std::string body;
  helper::HttpHeaders headers;  // Content-Type, User-Agent and the authentication header
  bool via_proxy = false;
  postlog::Attempt log;  // what the post log records: the receiver's own URL, why it was posted
};
helper::Result<PreparedPost> PreparePost(const std::string& url, const std::string& body,
                                         const std::string& header_key, const std::string& header_value);

// Sends a prepared post with the webhook time limits, counts it in the webhook metrics (outcome and
// duration) and the post log, and logs an answer of 400 or above (callers log transport errors). Receivers
// are callers' URLs (the settings API writes them): a connection to an internal address is refused (error
// "refused", nothing sent, the secret header included) unless the configuration key kWebhookAllowKey lists
// it. Any HTTP status is a reply; errors are the HTTP client's.
helper::Result<helper::HttpReply> Deliver(const PreparedPost& post);

// Internal addresses and networks webhook receivers may use (comma-separated, "10.1.2.3, 192.168.0.0/16");
// empty: public addresses only.
inline constexpr std::string_view kWebhookAllowKey = "app.webhook_allow";

// The check a `webhook.url` text gets before it is stored through the API: every receiver of the "|"
// list must resolve to public addresses or to ones kWebhookAllowKey lists (error code "refused").
helper::Status CheckReceiverUrls(std::string_view setting);

// The outbox webhook of a sent delivery row (installed as the delivery loop's outbox hook).
void SendOutboxWebhook(const std::string& phone, const std::string& account_jid,
                       const std::string& group_name, const Delivery& row);

// The outbox webhook of a receipt for a sent row: the outbox payload (time of dispatch as message time)
// followed by the receipt's event and times. Posted like the outbox webhook, only when the settings
// webhook.enabled and webhook.send_receipt_hook are on (off by default).
void SendReceiptWebhook(const std::string& phone, const std::string& account_jid,
                        const std::string& group_name, const Delivery& row, const ReceiptEvent& receipt);

// The dashboard's test: one test payload (message_type "test") to every receiver of webhook.url at once,
// whether or not webhooks are enabled, signed in durable mode; waits for the answers (each within the
// webhook time limits). Error "no_receiver" when webhook.url holds no valid URL.
struct TestOutcome {
  std::string url;
  long status_code = 0;  // 0: no answer
  std::string error;
  std::int64_t duration_ms = 0;
  bool failed = false;
};
helper::Result<std::vector<TestOutcome>> TestReceivers();

// The receiver URLs of webhook.url as posts go to them (trimmed, at most six, legacy host relayed).
std::vector<std::string> ReceiverUrls();

// Go-style canonical header name: "api-key" -> "Api-Key".
std::string CanonicalHeaderKey(std::string_view name);

// The header key and value of the settings (key "Api-Key" when empty; value a new UUID v4 when empty).
std::pair<std::string, std::string> AuthHeader();

}  // namespace zelvora::wamd::wawebhook
