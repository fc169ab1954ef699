// app/modules/wamd/wawebhook/webhook.cpp: payload, filters, relay envelope and the per-receiver post lanes.
#include "modules/wamd/wawebhook/webhook.hpp"

#include <date/tz.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>

#include "helper/executor.hpp"
#include "helper/random.hpp"
#include "helper/textshape.hpp"
#include "helper/timeutil.hpp"
#include "helper/trim.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/metrics/catalog.hpp"
#include "modules/wamd/wawebhook/durable.hpp"

namespace zelvora::wamd::wawebhook {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// At most this many URLs of webhook.url receive a post.
constexpr std::size_t kMaxUrls = 6;
// The legacy receiver is reached through its relay host (both are values of this implementation).
constexpr std::string_view kLegacyReceiverHost = "hook.zelvora-legacy.net";
// Takes the place of the legacy host inside the URL text; scheme, path and query stay as
// configured.
constexpr std::string_view kLegacyRelayHost = "relay.zelvora-legacy.net";
// Each receiver URL gets a lane of a few threads; posts beyond the queue are dropped (and logged) rather
// than held in memory without bound while a receiver is down.
constexpr std::size_t kLaneThreads = 2;
// Counted per lane, so a receiver that is down fills its own queue without using up the room of
// receivers that have another lane.
constexpr std::size_t kLaneQueue = 2000;
// Distinct receiver URLs with a lane of their own; others share one more lane.
constexpr std::size_t kMaxLanes = 16;
// Must contain nothing that JSON escapes, because RelayPost looks for it literally in the dumped
// text.
constexpr std::string_view kEnvelopePlaceholder = "__CHANGE__";

// Hands out one executor per URL, for the first 16 distinct URLs seen, and one shared executor for
// all later ones. That bounds the plain posts to 17 executors, or 34 threads and 34000 queued
// posts. Entries are never removed, so a returned reference stays valid after the lock is
// released.
class Lanes {
 public:
  helper::BoundedExecutor& For(const std::string& url) {
    // Held over both lookup and insertion, so two threads asking for the same new URL get the same
    // lane.
    std::lock_guard lock(mutex_);
    auto it = lanes_.find(url);
    if (it != lanes_.end()) return *it->second;
    if (lanes_.size() >= kMaxLanes) return Shared();
    auto lane = std::make_unique<helper::BoundedExecutor>("webhook", kLaneThreads, kLaneQueue);
    return *lanes_.emplace(url, std::move(lane)).first->second;
  }

 private:
  // Called by For with mutex_ already held; locking it again here would deadlock.
  helper::BoundedExecutor& Shared() {
    if (!shared_) shared_ = std::make_unique<helper::BoundedExecutor>("webhook", kLaneThreads, kLaneQueue);
    return *shared_;
  }
  std::mutex mutex_;  // guards: lanes_, shared_
  std::map<std::string, std::unique_ptr<helper::BoundedExecutor>> lanes_;
  std::unique_ptr<helper::BoundedExecutor> shared_;
};

Lanes& PostLanes() {
  static auto* lanes = new Lanes();  // lives until the process ends: lanes may be posting at exit
  return *lanes;
}

// The text "<nil>" counts as unset, so callers need to test only for an empty string.
std::string SettingText(std::string_view key) {
  auto value = appsetting::GetString(key);
  return value == "<nil>" ? "" : value;
}

// Returns at least one element, which lets the caller use front() unchecked: an empty setting
// gives one empty string. Empty parts are kept, so "a||b" gives "a", "" and "b".
std::vector<std::string> SplitUrls(const std::string& setting) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto bar = setting.find('|', start);
    out.push_back(setting.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return out;
    start = bar + 1;
  }
}

// The pieces of webhook.url as posts go to them: trimmed, at most kMaxUrls, the legacy host relayed.
std::vector<std::string> Receivers(const std::vector<std::string>& pieces) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < pieces.size() && i < kMaxUrls; ++i) {
    std::string url(helper::TrimSpace(pieces[i]));
    if (auto at = url.find(kLegacyReceiverHost); at != std::string::npos) {
      url.replace(at, kLegacyReceiverHost.size(), kLegacyRelayHost);
    }
    out.push_back(std::move(url));
  }
  return out;
}

// The outcome label of one post: a bounded set (see metrics/catalog.hpp).
std::string_view Outcome(const helper::Result<helper::HttpReply>& reply) {
  // This label is separate from the fate of a durable row: a 404 is counted as http_error here,
  // yet PostOnce treats it as final and the row is deleted.
  if (reply) return reply->status >= 200 && reply->status < 300 ? "success" : "http_error";
  return reply.error().code == "timeout" ? "timeout" : "network_error";
}

// Only a post without any reply is an error. A reply with status 500 still returns its body as
// success, so plain posts are not judged by status beyond the metric.
helper::Result<std::string> Post(const PreparedPost& post) {
  auto reply = Deliver(post);
  if (!reply) {
    logger::Log("Error post data:", reply.error().text);
    return reply.error();
  }
  return std::move(reply->body);
}

// Direct unless proxy mode is on and the host is not one of the master setting's ipv6_domains.
bool PostsDirectly(const std::string& url) {
  if (!appconfig::GetBool("app.with_proxy_url")) return true;
  const auto domain = helper::GetDomainFromUrl(url);
  // A copy of the list, so that begin() and end() below belong to the same container.
  const auto direct = appsetting::Master().ipv6_domains;
  // With proxy mode on, a URL whose host can't be determined goes through the relay.
  return !domain.empty() && std::find(direct.begin(), direct.end(), domain) != direct.end();
}

PreparedPost DirectPost(const std::string& url, const std::string& body, const std::string& header_key,
                        const std::string& header_value) {
  return PreparedPost{url,
                      body,
                      {{"Content-Type", "application/json"},
                       {"User-Agent", std::string(kUserAgent)},
                       {CanonicalHeaderKey(header_key), header_value}},
                      false,
                      {.receiver = url}};
}

// The relay envelope: {"header_key","header_value","message","url"} (sorted), the payload embedded as JSON.
helper::Result<PreparedPost> RelayPost(const std::string& url, const std::string& body,
                                       const std::string& header_key, const std::string& header_value) {
  const auto relay = appconfig::GetString("webhook.proxy_url");
  if (relay.empty()) return helper::MakeError("proxy", "invalid proxy url");
  json envelope = {{"url", url},
                   {"header_key", header_key},
                   {"header_value", header_value},
                   {"message", kEnvelopePlaceholder}};
  auto text = envelope.dump(-1, ' ', false, json::error_handler_t::replace);
  const std::string slot = "\"message\":\"" + std::string(kEnvelopePlaceholder) + "\"";
  if (auto at = text.find(slot); at != std::string::npos)
    text.replace(at, slot.size(), "\"message\":" + body);
  auto post = DirectPost(relay, text, header_key, header_value);
  post.via_proxy = true;
  post.log.receiver = url;
  return post;
}

}  // namespace

// Upper case at the start and after each hyphen, lower case elsewhere: "api-KEY" becomes
// "Api-Key".
std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    // The cast to unsigned char is needed because toupper and tolower are undefined for negative
    // values, which a plain char can hold for non-ASCII bytes.
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

// With no configured value each call makes a new UUID, so the header then differs between messages
// and between the attempts of one durable post.
std::pair<std::string, std::string> AuthHeader() {
  auto key = SettingText("webhook.header_key");
  auto value = SettingText("webhook.header_value");
  if (key.empty()) key = "Api-Key";
  if (value.empty()) value = helper::UUIDv4();
  return {key, value};
}

ordered_json OutputWebhook::ToJson() const {
  ordered_json out;
  out["version"] = kPayloadVersion;
  out["record_id"] = record_id;
  out["chat"] = chat;
  out["sender"] = sender;
  out["sender_push_name"] = sender_push_name;
  out["sender_phone"] = sender_phone;
  out["is_group"] = is_group;
  out["is_from_me"] = is_from_me;
  out["message_id"] = message_id;
  out["message_type"] = message_type;
  out["message_text"] = message_text;
  out["message_text_id"] = message_text_id;
  out["message_timestamp"] = message_timestamp;
  out["message_raw"] = kRawPlaceholder;
  out["attachment_url"] = attachment_url;
  out["attachment_id"] = attachment_id;
  out["attachment_type"] = attachment_type;
  out["attachment_name"] = attachment_name;
  out["from_id"] = from_id;
  out["from_name"] = from_name;
  out["from_group_id"] = from_group_id;
  out["from_group_name"] = from_group_name;
  out["to_id"] = to_id;
  out["to_name"] = to_name;
  out["to_group_id"] = to_group_id;
  out["to_group_name"] = to_group_name;
  if (context) {
    ordered_json members = ordered_json::object();
    for (const auto& [key, value] : *context) members[key] = value;  // std::map: sorted keys
    out["context"] = members;
  } else {
    out["context"] = nullptr;
  }
  out["details"] = details;
  if (receipt) {
    out["event"] = receipt->event;
    out["delivered_at"] = receipt->delivered_at;
    out["read_at"] = receipt->read_at;
  }
  return out;
}

// Dumps the payload with the marker in message_raw, then swaps the quoted marker for the raw JSON
// or for an empty string. The raw JSON is included only when message_text is "unknown".
helper::Result<std::string> SerializePayload(const OutputWebhook& payload, const std::string& raw_json) {
  std::string text;
  try {
    // Texts from WhatsApp may carry invalid UTF-8; they go out with replacement characters.
    text = payload.ToJson().dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const json::exception& e) {
    return helper::MakeError("json", e.what());
  }
  const std::string quoted = "\"" + std::string(kRawPlaceholder) + "\"";
  const auto at = text.find(quoted);
  if (at == std::string::npos) return text;
  // Only a JSON object is spliced in: anything else would make the payload invalid JSON.
  const bool splice = payload.message_text == "unknown" && json::accept(raw_json) && !raw_json.empty() &&
                      raw_json.find_first_not_of(" \t\r\n") != std::string::npos &&
                      raw_json[raw_json.find_first_not_of(" \t\r\n")] == '{';
  // The marker's own quotes are replaced too, so an object lands as an object: raw {"k":1} gives
  // "message_raw":{"k":1}, while raw [1] or an empty text gives "message_raw":"".
  text.replace(at, quoted.size(), splice ? raw_json : std::string("\"\""));
  return text;
}

// Writes local time with its offset: midnight UTC plus 120 ms in a +07:00 zone ends in
// T07:00:00.12+07:00. Without a fraction the decimal point is left out as well, and a zero offset
// is written as Z.
std::string FormatMessageTime(std::chrono::system_clock::time_point time) {
  // The configured zone, as everywhere else (default Asia/Jakarta when none is set).
  const auto zone = helper::WaktuSekarang().get_time_zone();
  const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(time);
  // Looked up for this very moment, so a zone with daylight saving gets the offset in force at
  // that time.
  const auto offset = zone->get_info(seconds).offset;
  std::string out = date::format("%Y-%m-%dT%H:%M:%S", seconds + offset);
  const auto fraction = std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds).count();
  if (fraction > 0) {
    // Padding to nine digits keeps the place value: 5 ms is 5000000 ns, written 005000000 and
    // trimmed to 005. Without the padding it would read as half a second.
    auto digits = fmt::format("{:09d}", fraction);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(offset).count();
  if (minutes == 0) return out + "Z";
  // The sign is written separately, since division and remainder of a negative number would put a
  // minus into both parts. An offset of -210 minutes gives 210 / 60 = 3 and 210 % 60 = 30, so
  // -03:30.
  const auto magnitude = minutes < 0 ? -minutes : minutes;
  return out + fmt::format("{}{:02d}:{:02d}", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

// Used by the durable path, which needs the finished request so it can add its signature headers
// before Deliver. Only the relay route can return an error.
helper::Result<PreparedPost> PreparePost(const std::string& url, const std::string& body,
                                         const std::string& header_key, const std::string& header_value) {
  return PostsDirectly(url) ? DirectPost(url, body, header_key, header_value)
                            : RelayPost(url, body, header_key, header_value);
}

helper::Result<helper::HttpReply> Deliver(const PreparedPost& post) {
  const auto started = std::chrono::steady_clock::now();
  auto reply = helper::HTTPPostWithHeaders(post.url, post.body, post.headers,
                                           {.timeout = kTotalTimeout,
                                            .connect_timeout = kConnectTimeout,
                                            .max_body_bytes = 1024 * 1024,
                                            .reach = helper::Reach::kPublicOnly,
                                            .allowed_internal = appconfig::GetString(kWebhookAllowKey)});
  metrics::WebhookPostDuration().Get().Observe(metrics::SecondsSince(started));
  metrics::WebhookPosts().With({Outcome(reply)}).Inc();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // The receiver's own answer is not examined for the flow, but an operator must see a refusal.
  if (reply && reply->status >= 400)
    logger::Log("Webhook receiver answered", reply->status, post.log.receiver);
  postlog::Record(post.log, reply, elapsed.count());
  return reply;
}

helper::Status CheckReceiverUrls(std::string_view setting) {
  const auto allowed = appconfig::GetString(kWebhookAllowKey);
  for (const auto& url : SplitUrls(std::string(setting))) {
    const auto trimmed = helper::TrimSpace(url);
    if (trimmed.empty()) continue;
    if (auto reach = helper::CheckUrlIsPublic(trimmed, allowed); !reach && reach.error().code == "refused")
      return reach.error();
  }
  return {};
}

helper::Result<std::string> SendToUrl(const std::string& url, const std::string& body,
                                      const std::string& header_key, const std::string& header_value) {
  return Post(DirectPost(url, body, header_key, header_value));
}

helper::Result<std::string> SendToProxyUrl(const std::string& url, const std::string& body,
                                           const std::string& header_key, const std::string& header_value) {
  auto post = RelayPost(url, body, header_key, header_value);
  if (!post) return post.error();
  return Post(*post);
}

void sendWebookToEndpoint(const std::string& url, const std::string& body, const std::string& header_key,
                          const std::string& header_value) {
  if (PostsDirectly(url)) {
    logger::Log("Send webhook data:", helper::UrlForLog(url));
    if (auto sent = SendToUrl(url, body, header_key, header_value); !sent) logger::Log(sent.error().text);
    return;
  }
  logger::Log("Send webhook data via proxy:", helper::UrlForLog(url));
  if (auto sent = SendToProxyUrl(url, body, header_key, header_value); !sent) logger::Log(sent.error().text);
}

std::vector<std::string> WebhookTargets(const std::string& setting) {
  std::vector<std::string> targets;
  if (helper::TrimSpace(setting).empty()) return targets;
  for (const auto& piece : SplitUrls(setting)) {
    if (targets.size() == kMaxUrls) break;
    std::string url(helper::TrimSpace(piece));
    if (!helper::IsValidUrl(url)) {
      logger::Log("Webhook url is not valid:", helper::UrlForLog(url));
      continue;
    }
    targets.push_back(std::move(url));
  }
  return targets;
}

void SendWebhooksAction(bool is_group, bool is_from_me, const std::string& raw_json,
                        const OutputWebhook& payload) {
  const auto urls = WebhookTargets(SettingText("webhook.url"));
  if (urls.empty()) return;
  const auto [header_key, header_value] = AuthHeader();
  if (!appsetting::GetBool("webhook.enabled")) return;
  auto body = SerializePayload(payload, raw_json);
  if (!body) {
    logger::Log(body.error().text);
    return;
  }
  if (appconfig::GetBool("webhook.disable_group") && is_group) {
    logger::Log("Webhook disabled from group");
    return;
  }
  if (appconfig::GetBool("webhook.disable_outbox") && is_from_me) return;

  const bool durable_mode = durable::Enabled();
  for (const auto& url : Receivers(urls)) {
    if (durable_mode) {
      if (auto stored = durable::Enqueue(url, *body); !stored)
        logger::Log("Webhook not stored:", stored.error().text);
      continue;
    }
    auto post = [url, text = *body, key = header_key, value = header_value] {
      sendWebookToEndpoint(url, text, key, value);
    };
    if (!PostLanes().For(url).Submit(std::move(post)))
      logger::Log("Webhook queue full, post dropped:", helper::UrlForLog(url));
  }
}

std::vector<std::string> ReceiverUrls() {
  const auto setting = SettingText("webhook.url");
  if (setting.empty()) return {};
  return Receivers(SplitUrls(setting));
}

helper::Result<std::vector<TestOutcome>> TestReceivers() {
  const auto urls = ReceiverUrls();
  if (urls.empty() || !helper::IsValidUrl(urls.front()))
    return helper::MakeError("no_receiver", "Webhook url is not valid");
  OutputWebhook payload;
  payload.message_id = "test_" + helper::UUIDv4();
  payload.message_type = "test";
  payload.message_text = "Zelvora webhook test";
  payload.message_timestamp = FormatMessageTime(std::chrono::system_clock::now());
  auto body = SerializePayload(payload, "");
  if (!body) return body.error();
  const auto [header_key, header_value] = AuthHeader();
  const bool signed_posts = durable::Enabled();
  std::vector<std::future<TestOutcome>> posts;
  for (const auto& url : urls) {
    posts.push_back(std::async(std::launch::async, [&, url] {
      TestOutcome outcome;
      outcome.url = url;
      auto post = PreparePost(url, *body, header_key, header_value);
      if (post && signed_posts) {
        if (auto signed_post = durable::AddSignature(*post, payload.message_id); !signed_post)
          post = signed_post.error();
      }
      if (!post) {
        outcome.error = post.error().text;
        outcome.failed = true;
        return outcome;
      }
      post->log.kind = postlog::Kind::kTest;
      const auto started = std::chrono::steady_clock::now();
      auto reply = Deliver(*post);
      outcome.duration_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
              .count();
      outcome.failed = postlog::Failed(reply);
      if (reply) outcome.status_code = reply->status;
      if (!reply) {
        logger::Log("Error post data:", reply.error().text);
        outcome.error = reply.error().text;
      }
      return outcome;
    }));
  }
  std::vector<TestOutcome> out;
  for (auto& post : posts) out.push_back(post.get());
  return out;
}

namespace {

OutputWebhook OutboxPayload(const std::string& phone, const std::string& account_jid,
                            const std::string& group_name, const Delivery& row) {
  const bool group = row.jid.find("@g.us") != std::string::npos;
  OutputWebhook payload;
  payload.record_id = std::to_string(row.id);
  payload.chat = account_jid;
  payload.sender = account_jid;
  payload.sender_phone = phone;
  payload.is_group = group;
  payload.is_from_me = true;
  payload.message_id = row.token;
  payload.message_type = row.message_type;
  payload.message_text = row.content;
  payload.message_timestamp = FormatMessageTime(std::chrono::system_clock::now());
  payload.from_id = account_jid;
  payload.to_id = group ? "" : row.jid;
  payload.to_group_id = group ? row.jid : "";
  payload.to_group_name = group ? group_name : "";
  return payload;
}

}  // namespace

void SendOutboxWebhook(const std::string& phone, const std::string& account_jid,
                       const std::string& group_name, const Delivery& row) {
  logger::Log("Send outbox webhook manually");
  const auto payload = OutboxPayload(phone, account_jid, group_name, row);
  SendWebhooksAction(payload.is_group, true, "", payload);
}

void SendReceiptWebhook(const std::string& phone, const std::string& account_jid,
                        const std::string& group_name, const Delivery& row, const ReceiptEvent& receipt) {
  auto payload = OutboxPayload(phone, account_jid, group_name, row);
  payload.receipt = receipt;
  SendWebhooksAction(payload.is_group, true, "", payload);
}

}  // namespace zelvora::wamd::wawebhook
