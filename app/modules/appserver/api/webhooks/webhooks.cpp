// app/modules/appserver/api/webhooks/webhooks.cpp: see webhooks.hpp.
#include "modules/appserver/api/webhooks/webhooks.hpp"

#include <charconv>

#include "modules/appsetting/appsetting.hpp"
#include "modules/utils/reply.hpp"
#include "modules/wamd/wawebhook/durable.hpp"
#include "modules/wamd/wawebhook/post_log.hpp"
#include "modules/wamd/wawebhook/webhook.hpp"

namespace zelvora::appserver::api::webhooks {
namespace {

using nlohmann::json;
namespace wawebhook = wamd::wawebhook;

// Given-up durable posts listed at most.
constexpr std::size_t kListedFailedPosts = 50;

void Fail(Response& response, int code, std::string message) {
  utils::SendJSON(response, utils::Envelope{.code = code, .message = std::move(message)});
}

json EntryJson(const wawebhook::postlog::Entry& entry) {
  return {{"id", entry.id},
          {"kind", entry.kind},
          {"status_code", entry.status_code},
          {"error", entry.error},
          {"duration_ms", entry.duration_ms},
          {"delivery_id", entry.delivery_id},
          {"at", entry.at},
          {"failed", entry.failed}};
}

json StoredJson(const wawebhook::durable::StoredPost& post) {
  return {{"id", post.id},
          {"webhook_id", post.webhook_id},
          {"url", post.url},
          {"attempt", post.attempt},
          {"last_error", post.last_error},
          {"created_at", post.created_at},
          {"updated_at", post.updated_at}};
}

}  // namespace

void GetWebhookHealth(Request&, Response& response) {
  appsetting::ReloadIfChanged();
  auto health = wawebhook::postlog::Health(wawebhook::ReceiverUrls());
  auto failed = wawebhook::durable::Stored("failed", kListedFailedPosts);
  auto failed_count = wawebhook::durable::CountStored("failed");
  auto pending_count = wawebhook::durable::CountStored("pending");
  if (!health || !failed || !failed_count || !pending_count) return Fail(response, 500, "Database error");
  json receivers = json::array();
  for (const auto& receiver : *health) {
    json recent = json::array();
    for (const auto& entry : receiver.recent) recent.push_back(EntryJson(entry));
    receivers.push_back({{"url", receiver.url},
                         {"posts", receiver.posts},
                         {"failures", receiver.failures},
                         {"last_success_at", receiver.last_success_at},
                         {"last_failure_at", receiver.last_failure_at},
                         {"recent", std::move(recent)}});
  }
  json stored = json::array();
  for (const auto& post : *failed) stored.push_back(StoredJson(post));
  json data = {{"enabled", appsetting::GetBool("webhook.enabled")},
               {"durable", wawebhook::durable::Enabled()},
               {"signing_secret_set", wawebhook::durable::SecretIsSet()},
               {"receivers", std::move(receivers)},
               {"durable_pending", *pending_count},
               {"durable_failed", *failed_count},
               {"failed_posts", std::move(stored)}};
  utils::SendJSON(response, utils::Envelope{.code = 200, .message = "Success", .data = std::move(data)});
}

void TestWebhooks(Request&, Response& response) {
  appsetting::ReloadIfChanged();
  auto outcomes = wawebhook::TestReceivers();
  if (!outcomes) return Fail(response, 400, outcomes.error().text);
  json data = json::array();
  bool all_ok = true;
  for (const auto& outcome : *outcomes) {
    all_ok = all_ok && !outcome.failed;
    data.push_back({{"url", outcome.url},
                    {"status_code", outcome.status_code},
                    {"error", outcome.error},
                    {"duration_ms", outcome.duration_ms},
                    {"failed", outcome.failed}});
  }
  utils::SendJSON(response,
                  utils::Envelope{.code = 200,
                                  .message = all_ok ? "Every receiver answered" : "A receiver failed",
                                  .success = all_ok,
                                  .data = std::move(data)});
}

void ResendWebhookPost(Request& request, Response& response) {
  const auto text = request.Param("id");
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id == 0)
    return Fail(response, 400, "No failed webhook post with this id");
  // Only the durable mode's dispatcher sends stored posts: with it off the post would wait unseen.
  if (!wawebhook::durable::Enabled())
    return Fail(response, 400, "Durable mode is off: switch it on to resend");
  if (auto resent = wawebhook::durable::Resend(id); !resent)
    return Fail(response, resent.error().code == "not_found" ? 404 : 500, resent.error().text);
  utils::SendJSON(
      response,
      utils::Envelope{.code = 200, .message = "Webhook post queued again", .data = json{{"id", id}}});
}

void RotateSigningSecret(Request&, Response& response) {
  auto secret = wawebhook::durable::RotateSecret();
  appsetting::ReloadIfChanged();
  utils::SendJSON(response, utils::Envelope{.code = 200,
                                            .message = "Signing secret replaced",
                                            .data = json{{"signing_secret", std::move(secret)}}});
}

}  // namespace zelvora::appserver::api::webhooks
