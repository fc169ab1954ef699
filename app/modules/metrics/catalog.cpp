// app/modules/metrics/catalog.cpp: see catalog.hpp.
#include "modules/metrics/catalog.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "version.hpp"

namespace zelvora::metrics {
namespace {

// Request handling: sub-millisecond health answers up to slow uploads.
const std::vector<double> kHttpBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                         0.1,    0.25,  0.5,    1,     2.5,  5,     10};
// Queue delay: rows are due now or scheduled; pacing adds seconds to minutes.
const std::vector<double> kSendDelayBounds = {0.5, 1, 2.5, 5, 10, 30, 60, 120, 300, 900, 3600};
// One outside POST with its timeout of several seconds.
const std::vector<double> kWebhookBounds = {0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};
// One SQL statement on SQLite or MariaDB.
const std::vector<double> kDbBounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                       0.01,   0.025,   0.05,   0.1,   0.25,   1};

}  // namespace

// The accessors below share this pattern: the static reference is set once, on the first call, and
// C++ makes that safe when several threads arrive together. Later calls return the same family
// without registering again.
CounterFamily& HttpRequests() {
  static auto& family = Default().Counter("zelvora_http_requests_total", "HTTP requests answered.",
                                          {"route", "method", "status"});
  return family;
}

// Labelled by route alone, which keeps the number of bucket series well below what method and
// status would multiply it to.
HistogramFamily& HttpRequestDuration() {
  static auto& family =
      Default().Histogram("zelvora_http_request_duration_seconds",
                          "Time from a request's dispatch to its reply.", kHttpBounds, {"route"});
  return family;
}

// Copies literal segments until a parameter, a wildcard, an empty segment or the limit of three.
// "/users/:id/files" gives "/users", because nothing after the parameter is looked at, and "/" or
// "/:id" gives "/".
std::string RouteGroup(std::string_view pattern) {
  if (pattern.empty()) return "(none)";
  std::string out;
  int segments = 0;
  std::size_t pos = 0;
  while (pos < pattern.size() && segments < 3) {
    if (pattern[pos] == '/') ++pos;
    const auto end = pattern.find('/', pos);
    const auto segment = pattern.substr(pos, end == std::string_view::npos ? end : end - pos);
    // An empty segment comes from a trailing or doubled slash, so "/api/" and "/api" share one
    // label.
    if (segment.empty() || segment.front() == ':' || segment == "*") break;
    out += "/" + std::string(segment);
    ++segments;
    if (end == std::string_view::npos) break;
    // The position stays on the slash, which the next round steps over.
    pos = end;
  }
  return out.empty() ? "/" : out;
}

void RecordHttpRequest(std::string_view method, std::string_view route_pattern, int status, double seconds) {
  // A client can send any method text, so unknown verbs share one label value and cannot create
  // new series. The comparison is case-sensitive: "get" counts as "other".
  std::string_view verb = "other";
  for (std::string_view known : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"})
    if (method == known) verb = known;
  // Both families take the same group, so their route labels match when they are queried together.
  const auto group = RouteGroup(route_pattern);
  HttpRequests().With({group, verb, std::to_string(status)}).Inc();
  HttpRequestDuration().With({group}).Observe(seconds);
}

GaugeFamily& QueueMessages() {
  static auto& family =
      Default().Gauge("zelvora_queue_messages", "Queued message rows by delivery status.", {"status"});
  return family;
}

CounterFamily& MessagesSent() {
  static auto& family =
      Default().Counter("zelvora_messages_sent_total", "Messages WhatsApp accepted, by type.", {"type"});
  return family;
}

// RecordMessageSent does not touch this family: failures must be counted by the code that sees
// them.
CounterFamily& MessagesFailed() {
  static auto& family =
      Default().Counter("zelvora_messages_failed_total", "Message sends that failed, by type.", {"type"});
  return family;
}

// No labels, so the delays of all message types share one distribution.
HistogramFamily& SendDelay() {
  static auto& family = Default().Histogram("zelvora_send_delay_seconds",
                                            "Time from a message's due time to WhatsApp's reply to its send.",
                                            kSendDelayBounds);
  return family;
}

void RecordMessageSent(std::string_view type, std::int64_t due_unix) {
  MessagesSent().With({type}).Inc();
  // The message is counted before this return, so a row without a due time adds to the total but
  // not to the delay histogram. The two counts can therefore differ.
  if (due_unix <= 0) return;
  // The due time is a Unix time, so the wall clock is needed here; the steady clock has no fixed
  // relation to it.
  const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A reply before the due time, or a clock set back, would give a negative delay; it is recorded
  // as 0.
  SendDelay().Get().Observe(std::max(0.0, now - static_cast<double>(due_unix)));
}

GaugeFamily& BridgeConnected() {
  static auto& family =
      Default().Gauge("zelvora_bridge_connected", "1 while the WhatsApp account is online, else 0.");
  return family;
}

CounterFamily& BridgeStarts() {
  static auto& family = Default().Counter("zelvora_bridge_starts_total",
                                          "WhatsApp bridge passes started (first connect and reconnects).");
  return family;
}

CounterFamily& InboundMessages() {
  static auto& family =
      Default().Counter("zelvora_inbound_messages_total", "Inbound messages received, by kind.", {"kind"});
  return family;
}

CounterFamily& WebhookPosts() {
  static auto& family =
      Default().Counter("zelvora_webhook_posts_total", "Webhook POSTs, by outcome.", {"outcome"});
  return family;
}

// The outcome label exists only on the counter, so successful and failed posts are not told apart
// here.
HistogramFamily& WebhookPostDuration() {
  static auto& family = Default().Histogram("zelvora_webhook_post_duration_seconds",
                                            "Duration of one webhook POST.", kWebhookBounds);
  return family;
}

GaugeFamily& WebhookBacklog() {
  static auto& family =
      Default().Gauge("zelvora_webhook_backlog", "Events waiting in the durable webhook queue.");
  return family;
}

HistogramFamily& DbQueryDuration() {
  static auto& family =
      Default().Histogram("zelvora_db_query_duration_seconds", "Duration of one SQL statement, by operation.",
                          kDbBounds, {"operation"});
  return family;
}

CounterFamily& DbErrors() {
  static auto& family = Default().Counter("zelvora_db_errors_total", "SQL statements that failed.");
  return family;
}

// Skips leading white space, then reads letters up to the first other character. "  SELECT * FROM
// t" gives "select"; a statement opening with a bracket or a comment gives "other".
std::string_view DbOperation(std::string_view sql) {
  std::size_t start = 0;
  while (start < sql.size() && std::isspace(static_cast<unsigned char>(sql[start]))) ++start;
  // Eight letters are enough: the known words have six, so a longer word still differs from them
  // after being cut, and a long run of letters is not copied whole.
  std::string word;
  for (auto i = start; i < sql.size() && word.size() < 8 && std::isalpha(static_cast<unsigned char>(sql[i]));
       ++i)
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[i])));
  // Returns the literal from the list, not a view of the local word, which would dangle after the
  // return.
  for (std::string_view known : {"select", "insert", "update", "delete"})
    if (word == known) return known;
  return "other";
}

GaugeFamily& BuildInfo() {
  static auto& family =
      Default().Gauge("zelvora_build_info", "Always 1; the version as a label.", {"version"});
  return family;
}

GaugeFamily& ProcessStartTime() {
  static auto& family =
      Default().Gauge("zelvora_process_start_time_seconds", "Unix time the process started.");
  return family;
}

// Calling an accessor is enough to register its family. A new family needs a line here too, or it
// stays unlisted until its first use.
void DeclareAll() {
  HttpRequests();
  HttpRequestDuration();
  QueueMessages();
  MessagesSent();
  MessagesFailed();
  SendDelay();
  BridgeConnected().Get();
  BridgeStarts().Get();
  InboundMessages();
  WebhookPosts();
  WebhookPostDuration();
  WebhookBacklog();
  DbQueryDuration();
  DbErrors().Get();
  BuildInfo().With({Version}).Set(1);
  auto& started = ProcessStartTime().Get();
  // Set only while still zero, so a repeated call does not move the start time. The value is the
  // moment of the first call, which is why this belongs early in start-up.
  if (started.Value() == 0)
    started.Set(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace zelvora::metrics
