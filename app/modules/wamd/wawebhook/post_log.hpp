// app/modules/wamd/wawebhook/post_log.hpp: the log of webhook post attempts behind the dashboard's webhook
// health. Every attempt to a receiver (plain, durable, test) is one WebhookPost row: receiver URL, HTTP
// status (0 when none came back), the error, the time it took. The log lives in the database so that a
// server process sees what the sender process posted (split mode).
// Bound: each receiver keeps its newest kKeepPerReceiver rows; older ones are pruned as new ones arrive.
// Failures (no answer, or a status of 400 and above) are counted over what the log holds.
// Thread: any (each call is one or two statements on the database).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helper/httpclient.hpp"
#include "helper/result.hpp"

namespace zelvora::wamd::wawebhook::postlog {

// Rows kept per receiver; pruning runs every kPruneEvery attempts of that receiver, so a receiver holds at
// most kKeepPerReceiver + kPruneEvery rows.
inline constexpr std::int64_t kKeepPerReceiver = 200;
inline constexpr std::int64_t kPruneEvery = 20;
// Recent attempts a health read-out lists per receiver.
inline constexpr std::size_t kRecentPerReceiver = 20;

// Why a post went out: a message (inbox or outbox), the dashboard's test, a durable retry or resend.
enum class Kind { kMessage, kTest, kDurable };
std::string_view KindName(Kind kind);

struct Attempt {
  std::string receiver;  // the receiver's URL (not the relay's, in proxy mode)
  Kind kind = Kind::kMessage;
  std::uint64_t delivery_id = 0;  // the WebhookDelivery row of a durable attempt
};

// An answer of 400 or above, or none at all, is a failed post.
bool Failed(const helper::Result<helper::HttpReply>& reply);

// Stores one attempt (errors are logged, never thrown: the post itself already happened).
void Record(const Attempt& attempt, const helper::Result<helper::HttpReply>& reply, std::int64_t duration_ms);

struct Entry {
  std::uint64_t id = 0;
  std::string kind;
  long status_code = 0;
  std::string error;
  std::int64_t duration_ms = 0;
  std::uint64_t delivery_id = 0;
  std::string at;  // RFC 3339 (UTC)
  bool failed = false;
};

struct ReceiverHealth {
  std::string url;
  std::int64_t posts = 0;     // attempts the log holds
  std::int64_t failures = 0;  // of those, failed ones
  std::string last_success_at;
  std::string last_failure_at;
  std::vector<Entry> recent;  // newest first, at most kRecentPerReceiver
};

// The health of each receiver URL in `urls`, in that order.
helper::Result<std::vector<ReceiverHealth>> Health(const std::vector<std::string>& urls);

}  // namespace zelvora::wamd::wawebhook::postlog
