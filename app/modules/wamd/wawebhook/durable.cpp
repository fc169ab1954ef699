// app/modules/wamd/wawebhook/durable.cpp: the durable post store, its dispatcher and the signature.
#include "modules/wamd/wawebhook/durable.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "helper/crypto.hpp"
#include "helper/encoding.hpp"
#include "helper/executor.hpp"
#include "helper/random.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/metrics/catalog.hpp"
#include "modules/orm/orm.hpp"
#include "modules/wamd/wawebhook/webhook.hpp"

namespace zelvora::wamd::wawebhook::durable {
namespace {

// 24 is a multiple of 3, so the base64 text after the prefix is 32 characters with no padding.
constexpr std::size_t kSecretBytes = 24;
constexpr std::int64_t kDefaultRetryBaseMs = 5000;
constexpr auto kMaxRetryDelay = std::chrono::hours(1);
// Rows fetched per look; the lanes' queues bound what is in flight anyway.
constexpr std::size_t kBatch = 200;
// Without a wake-up the dispatcher still looks this often (retries fall due by the clock).
constexpr auto kIdleLook = std::chrono::milliseconds(500);
// Durable posts share the lanes' limits but have a pool of their own so plain posts never wait for them.
constexpr std::size_t kPostThreads = 4;
// When this many posts are waiting, Submit refuses the next one and LookOnce ends its pass. The
// refused row is still pending in the table, so nothing is lost.
constexpr std::size_t kPostQueue = 1000;

// Whole seconds, the unit of next_attempt_unix, expires_unix and the webhook-timestamp header, so
// these can be compared directly.
std::int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The configuration key webhook.retry_window_seconds, or kRetryWindow when unset.
std::int64_t RetryWindowSeconds() {
  const auto configured = appconfig::GetInt("webhook.retry_window_seconds");
  return configured > 0 ? configured : std::chrono::duration_cast<std::chrono::seconds>(kRetryWindow).count();
}

std::string Table() {
  return orm::QuoteName(orm::TableName(model::kWebhookDelivery));
}

// A stored value without the prefix, empty or not, is replaced by a new secret. PostOnce calls
// this for each attempt instead of keeping a copy.
std::string Secret() {
  auto secret = appsetting::GetString("webhook.signing_secret");
  if (secret.rfind(kSecretPrefix, 0) == 0) return secret;
  secret = NewSecret();
  appsetting::Set("webhook.signing_secret", secret);
  logger::Log("Webhook signing secret created (setting webhook.signing_secret)");
  return secret;
}

struct Pending {
  std::uint64_t id;
  std::string webhook_id;
  std::string url;
  std::string body;
  std::int64_t attempt;
  std::int64_t expires_unix;
  std::string kind;
};

std::mutex preparers_mutex;  // guards: preparers
std::map<std::string, PostPreparer, std::less<>> preparers;

// The post of an attempt: ours signed with the Standard Webhooks headers, another kind by its preparer.
helper::Result<PreparedPost> PreparedFor(const Pending& item) {
  if (item.kind.empty() || item.kind == kStandardKind) {
    const auto [header_key, header_value] = AuthHeader();
    auto post = PreparePost(item.url, item.body, header_key, header_value);
    if (!post) return post;
    if (auto signed_post = AddSignature(*post, item.webhook_id); !signed_post) return signed_post.error();
    return post;
  }
  PostPreparer preparer;
  {
    std::lock_guard lock(preparers_mutex);
    if (const auto it = preparers.find(item.kind); it != preparers.end()) preparer = it->second;
  }
  if (!preparer) return helper::MakeError("kind", "no receiver of kind " + item.kind);
  return preparer(item.url, item.body);
}

class Dispatcher {
 public:
  // Calling this again while the thread exists does nothing, which lets Enqueue call it for each
  // post. The pool is created before the thread because LookOnce uses posts_ without a null check.
  void Start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    stop_ = false;
    posts_ = std::make_unique<helper::BoundedExecutor>("durable webhook", kPostThreads, kPostQueue);
    thread_ = std::thread([this] { Run(); });
  }

  // The lock is released before the join because Run needs mutex_ to see stop_. Joining comes
  // before posts_.reset() so that LookOnce can't submit to a destroyed pool. Ids are cleared last:
  // one left by a task that never ran would keep its row from being picked after a later Start.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) return;
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    posts_.reset();  // finishes the posts already started
    std::lock_guard lock(mutex_);
    in_flight_.clear();
  }

  // A notification sent while LookOnce is running is not remembered; the timed wait in Run then
  // picks up the new row at the next look.
  void Wake() { wake_.notify_all(); }

 private:
  void Run() {
    // An exception leaving a thread function would terminate the whole process, so it ends here in
    // a log line.
    try {
      for (;;) {
        {
          std::unique_lock lock(mutex_);
          if (stop_) return;
        }
        LookOnce();
        std::unique_lock lock(mutex_);
        // There is no predicate: a wake-up without cause only leads to one more look, and stop_ is
        // checked right after.
        wake_.wait_for(lock, kIdleLook);
        if (stop_) return;
      }
    } catch (const std::exception& e) {
      logger::Log("Durable webhook dispatcher stopped:", e.what());
    }
  }

  void LookOnce() {
    if (auto waiting = orm::Count(model::kWebhookDelivery, {{"delivery_status", orm::Text("pending")}}))
      metrics::WebhookBacklog().Get().Set(static_cast<double>(*waiting));
    auto rows =
        orm::Query("SELECT id, webhook_id, url, body, attempt, expires_unix, receiver_kind FROM " + Table() +
                       " WHERE delivery_status = ? AND next_attempt_unix <= ? ORDER BY id LIMIT " +
                       std::to_string(kBatch),
                   {orm::Text("pending"), orm::Int(NowUnix())});
    if (!rows) {
      logger::Log("Durable webhooks: cannot read the queue:", rows.error().text);
      return;
    }
    for (const auto& row : *rows) {
      Pending item{static_cast<std::uint64_t>(row.IntOf("id")),
                   row.TextOf("webhook_id"),
                   row.TextOf("url"),
                   row.TextOf("body"),
                   row.IntOf("attempt"),
                   row.IntOf("expires_unix"),
                   row.TextOf("receiver_kind")};
      {
        std::lock_guard lock(mutex_);
        if (stop_ || !in_flight_.insert(item.id).second) continue;
      }
      const auto id = item.id;
      if (!posts_->Submit([this, item = std::move(item)] { Attempt(item); })) {
        std::lock_guard lock(mutex_);
        in_flight_.erase(id);
        return;  // the pool is full: the rest waits for the next look
      }
    }
  }

  // Runs on a pool thread. The results of the database writes are ignored: if the DELETE fails,
  // the row stays pending and is posted again under the same webhook-id.
  void Attempt(const Pending& item) {
    const auto outcome = PostOnce(item);
    if (outcome.delivered) {
      (void)orm::Exec("DELETE FROM " + Table() + " WHERE id = ?",
                      {orm::Int(static_cast<std::int64_t>(item.id))});
    } else {
      // The first failure of a new row turns attempt 0 into 1 and, with the default base, sets the
      // next try 5 seconds ahead. The cast drops fractions, so a configured base of 500 ms gives 0
      // seconds and the row is due again at once.
      const auto attempt = item.attempt + 1;
      const auto next =
          NowUnix() + std::chrono::duration_cast<std::chrono::seconds>(RetryDelay(attempt)).count();
      // Judged by the time of the next try, not by the current time: with 1000 seconds left and a
      // delay of 3600, the row fails now. A try falling exactly on expires_unix is still allowed.
      const bool give_up = next > item.expires_unix;
      if (give_up) logger::Log("Webhook given up after", attempt, "attempts:", item.webhook_id);
      (void)orm::Exec(
          "UPDATE " + Table() +
              " SET attempt = ?, next_attempt_unix = ?, delivery_status = ?, last_error = ?, "
              "updated_at = ? WHERE id = ?",
          {orm::Int(attempt), orm::Int(next), orm::Text(give_up ? "failed" : "pending"),
           orm::Text(outcome.error), orm::Value{orm::Now()}, orm::Int(static_cast<std::int64_t>(item.id))});
    }
    {
      // The id is released only after the row is updated or deleted. Released earlier, a look
      // could read the old pending row and post it a second time.
      std::lock_guard lock(mutex_);
      in_flight_.erase(item.id);
    }
  }

  struct Outcome {
    bool delivered = false;
    std::string error;
  };

  static Outcome PostOnce(const Pending& item) {
    auto post = PreparedFor(item);
    if (!post) {
      logger::Log(post.error().text);
      return {false, post.error().text};
    }
    post->log.kind = postlog::Kind::kDurable;
    post->log.delivery_id = item.id;
    logger::Log(post->via_proxy ? "Send webhook data via proxy:" : "Send webhook data:",
                helper::UrlForLog(item.url));
    auto reply = Deliver(*post);
    if (!reply) {
      logger::Log("Error post data:", reply.error().text);
      return {false, reply.error().text};
    }
    if (reply->status == 429 || reply->status >= 500) {
      return {false, "receiver answered " + std::to_string(reply->status)};
    }
    return {true, ""};
  }

  std::mutex mutex_;  // guards: stop_, in_flight_, thread_ (start/stop)
  std::condition_variable wake_;
  bool stop_ = false;
  std::set<std::uint64_t> in_flight_;
  std::unique_ptr<helper::BoundedExecutor> posts_;  // set before the thread starts, reset after it ends
  std::thread thread_;
};

Dispatcher& TheDispatcher() {
  static auto* dispatcher = new Dispatcher();  // outlives static destruction: posts may run at exit
  return *dispatcher;
}

}  // namespace

bool Enabled() {
  return appsetting::GetBool("webhook.durable");
}

helper::Status AddSignature(PreparedPost& post, const std::string& webhook_id) {
  const auto timestamp = NowUnix();
  auto signature = Sign(Secret(), webhook_id, timestamp, post.body);
  if (!signature) return signature.error();
  post.headers.push_back({"webhook-id", webhook_id});
  post.headers.push_back({"webhook-timestamp", std::to_string(timestamp)});
  post.headers.push_back({"webhook-signature", *signature});
  return {};
}

bool SecretIsSet() {
  return appsetting::GetString("webhook.signing_secret").rfind(kSecretPrefix, 0) == 0;
}

std::string RotateSecret() {
  auto secret = NewSecret();
  appsetting::Set("webhook.signing_secret", secret);
  logger::Log("Webhook signing secret replaced (setting webhook.signing_secret)");
  return secret;
}

helper::Result<std::vector<StoredPost>> Stored(std::string_view status, std::size_t limit) {
  auto rows =
      orm::Query("SELECT id, webhook_id, url, attempt, last_error, created_at, updated_at FROM " + Table() +
                     " WHERE delivery_status = ? ORDER BY id DESC LIMIT " + std::to_string(limit),
                 {orm::Text(std::string(status))});
  if (!rows) return rows.error();
  std::vector<StoredPost> out;
  for (const auto& row : *rows) {
    const auto created = row.TimeOf("created_at");
    const auto updated = row.TimeOf("updated_at");
    out.push_back({static_cast<std::uint64_t>(row.IntOf("id")), row.TextOf("webhook_id"), row.TextOf("url"),
                   row.IntOf("attempt"), row.TextOf("last_error"), created ? orm::ToRfc3339(*created) : "",
                   updated ? orm::ToRfc3339(*updated) : ""});
  }
  return out;
}

helper::Result<std::int64_t> CountStored(std::string_view status) {
  return orm::Count(model::kWebhookDelivery, {{"delivery_status", orm::Text(std::string(status))}});
}

helper::Status Resend(std::uint64_t id) {
  const auto now = NowUnix();
  const auto expires = now + RetryWindowSeconds();
  // Only a given-up post: a pending one is the dispatcher's, and taking it over could send it twice at once.
  auto changed =
      orm::Exec("UPDATE " + Table() +
                    " SET delivery_status = ?, attempt = 0, next_attempt_unix = 0, expires_unix = ?, "
                    "updated_at = ? WHERE id = ? AND delivery_status = ?",
                {orm::Text("pending"), orm::Int(expires), orm::Value{orm::Now()},
                 orm::Int(static_cast<std::int64_t>(id)), orm::Text("failed")});
  if (!changed) return changed.error();
  if (*changed == 0) return helper::MakeError("not_found", "No failed webhook post with this id");
  logger::Log("Webhook post sent again on request:", id);
  TheDispatcher().Wake();
  return {};
}

void SetPreparer(std::string_view kind, PostPreparer preparer) {
  std::lock_guard lock(preparers_mutex);
  preparers[std::string(kind)] = std::move(preparer);
}

helper::Status Enqueue(const std::string& url, const std::string& body) {
  return Enqueue(url, body, kStandardKind);
}

helper::Status Enqueue(const std::string& url, const std::string& body, std::string_view kind) {
  const auto now = NowUnix();
  auto stored = orm::Insert(model::kWebhookDelivery, {{"webhook_id", orm::Text("msg_" + helper::UUIDv4())},
                                                      {"url", orm::Text(url)},
                                                      {"body", orm::Text(body)},
                                                      {"attempt", orm::Int(0)},
                                                      {"next_attempt_unix", orm::Int(0)},
                                                      {"expires_unix", orm::Int(now + RetryWindowSeconds())},
                                                      {"delivery_status", orm::Text("pending")},
                                                      {"receiver_kind", orm::Text(std::string(kind))}});
  if (!stored) return stored.error();
  Start();
  TheDispatcher().Wake();
  return {};
}

void Start() {
  (void)Secret();
  TheDispatcher().Start();
}

void Stop() {
  TheDispatcher().Stop();
}

std::string NewSecret() {
  return std::string(kSecretPrefix) + helper::Base64Encode(helper::SecureRandomBytes(kSecretBytes));
}

helper::Result<std::string> Sign(std::string_view secret, std::string_view webhook_id, std::int64_t timestamp,
                                 std::string_view body) {
  if (secret.rfind(kSecretPrefix, 0) != 0)
    return helper::MakeError("secret", "signing secret without whsec_");
  auto key = helper::Base64Decode(secret.substr(kSecretPrefix.size()));
  if (!key || key->empty()) return helper::MakeError("secret", "signing secret is not base64");
  const std::string content =
      std::string(webhook_id) + "." + std::to_string(timestamp) + "." + std::string(body);
  const auto digest = helper::HmacSha256(*key, content);
  if (digest.empty()) return helper::MakeError("secret", "HMAC failed");
  return "v1," + helper::Base64Encode(digest);
}

// With the 5 s default, attempts 1, 2 and 3 give 5, 10 and 20 s, attempt 10 gives 2560 s, and
// attempt 11 would give 5120 s but is cut to 3600. The loop stops once the hour is reached, so a
// large attempt number can't overflow the delay.
std::chrono::milliseconds RetryDelay(std::int64_t attempt) {
  auto base = appconfig::GetInt("webhook.retry_base_ms");
  if (base <= 0) base = kDefaultRetryBaseMs;
  std::chrono::milliseconds delay(base);
  for (std::int64_t i = 1; i < attempt && delay < kMaxRetryDelay; ++i) delay *= 2;
  return std::min<std::chrono::milliseconds>(delay, kMaxRetryDelay);
}

}  // namespace zelvora::wamd::wawebhook::durable
