// app/modules/cloudapi/webhook.cpp: see webhook.hpp.
#include "modules/cloudapi/webhook.hpp"

#include "helper/crypto.hpp"
#include "helper/encoding.hpp"
#include "helper/httpclient.hpp"
#include "helper/json_input.hpp"
#include "helper/random.hpp"
#include "helper/trim.hpp"
#include "helper/urlescape.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/cloudapi/cloudapi.hpp"
#include "modules/cloudapi/media_info.hpp"
#include "modules/logger/console.hpp"
#include "modules/wamd/wawebhook/durable.hpp"

namespace zelvora::cloudapi {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace wawebhook = wamd::wawebhook;

// The verification answer is a short text; a receiver that answers more is not answering the challenge.
constexpr std::size_t kMaxChallengeAnswerBytes = 1024;

std::string UserPart(const std::string& address) {
  return address.substr(0, std::min(address.find('@'), address.find(':')));
}

// What the Cloud API sends for a kind it cannot show.
ordered_json Unsupported() {
  return ordered_json::array(
      {ordered_json{{"code", 131051},
                    {"title", "Message type unknown"},
                    {"message", "Message type unknown"},
                    {"error_data", {{"details", "Message type is currently not supported."}}}}});
}

// image / document: the saved attachment's media object (id, mime_type, sha256); without a saved file
// (the configuration key webhook.save_media off) only the caption and file name are known.
ordered_json MediaPart(const wawebhook::OutputWebhook& payload, const std::string& caption) {
  ordered_json part = ordered_json::object();
  if (!caption.empty()) part["caption"] = caption;
  if (payload.message_type == "document" && !payload.attachment_name.empty())
    part["filename"] = payload.attachment_name;
  if (auto media = FindMedia(payload.attachment_id); media && media->has_value()) {
    part["mime_type"] = (*media)->mime_type;
    part["sha256"] = (*media)->sha256;
    part["id"] = (*media)->id;
  }
  return part;
}

ordered_json Envelope(ordered_json value) {
  ordered_json change{{"value", std::move(value)}, {"field", "messages"}};
  ordered_json entry{{"id", PhoneNumberId()}, {"changes", ordered_json::array({std::move(change)})}};
  return ordered_json{{"object", "whatsapp_business_account"},
                      {"entry", ordered_json::array({std::move(entry)})}};
}

ordered_json ValueHead() {
  ordered_json value;
  value["messaging_product"] = "whatsapp";
  value["metadata"] = {{"display_phone_number", AccountDigits()}, {"phone_number_id", PhoneNumberId()}};
  return value;
}

std::string Dump(const ordered_json& body) {
  // ASCII only: the Cloud API signs its bodies with every non-ASCII character escaped, and receivers
  // following its documentation escape before they check.
  return body.dump(-1, ' ', true, json::error_handler_t::replace);
}

helper::Result<wawebhook::PreparedPost> PrepareCloudPost(const std::string& url, const std::string& body) {
  const auto secret = Setting(keys::kAppSecret);
  if (secret.empty())
    return helper::MakeError("secret", "Cloud webhook not signed: the setting cloudapi.app_secret is empty");
  return wawebhook::PreparedPost{url,
                                 body,
                                 {{"Content-Type", "application/json"},
                                  {"User-Agent", std::string(wawebhook::kUserAgent)},
                                  {"X-Hub-Signature-256", Signature(secret, body)}},
                                 false,
                                 {.receiver = url}};
}

void PostLater(const std::string& url, const std::string& body) {
  auto post = PrepareCloudPost(url, body);
  if (!post) return logger::Log(post.error().text);
  logger::Log("Send Cloud webhook data:", helper::UrlForLog(url));
  if (auto reply = wawebhook::Deliver(*post); !reply) logger::Log("Error post data:", reply.error().text);
}

}  // namespace

std::string Signature(std::string_view app_secret, std::string_view body) {
  return "sha256=" + helper::HexLower(helper::HmacSha256(app_secret, body));
}

std::string InboundBody(const json& event, const wawebhook::OutputWebhook& payload) {
  if (payload.is_from_me || payload.is_group || payload.message_type == "status") return "";
  const auto from = payload.sender_phone;
  ordered_json message;
  message["from"] = from;
  message["id"] = payload.message_id;
  message["timestamp"] = std::to_string(helper::IntMember(event, "timestamp"));
  if (payload.context && !payload.context->at("id").empty()) {
    message["context"] = {{"from", UserPart(payload.context->at("jid"))}, {"id", payload.context->at("id")}};
  }
  const json inner = event.is_object() ? event.value("message", json::object()) : json::object();
  if (payload.message_type == "text") {
    message["type"] = "text";
    message["text"] = {{"body", payload.message_text}};
  } else if (payload.message_type == "image") {
    message["type"] = "image";
    message["image"] = MediaPart(payload, payload.message_text);
  } else if (payload.message_type == "document") {
    const auto document = inner.is_object() ? inner.value("documentMessage", json::object()) : json::object();
    message["type"] = "document";
    message["document"] = MediaPart(payload, helper::TextMember(document, "caption"));
  } else {
    message["type"] = "unsupported";
    message["errors"] = Unsupported();
  }
  ordered_json value = ValueHead();
  value["contacts"] =
      ordered_json::array({ordered_json{{"profile", {{"name", payload.sender_push_name}}}, {"wa_id", from}}});
  value["messages"] = ordered_json::array({std::move(message)});
  return Dump(Envelope(std::move(value)));
}

std::string StatusBody(const wamd::StatusChange& change) {
  ordered_json status;
  status["id"] = change.message_id;
  status["status"] = change.status;
  status["timestamp"] = std::to_string(change.timestamp);
  status["recipient_id"] = UserPart(change.jid);
  if (change.status == "failed") {
    status["errors"] = ordered_json::array({ordered_json{{"code", 131026},
                                                         {"title", "Message undeliverable"},
                                                         {"message", "Message undeliverable"},
                                                         {"error_data", {{"details", change.error}}}}});
  }
  ordered_json value = ValueHead();
  value["statuses"] = ordered_json::array({std::move(status)});
  return Dump(Envelope(std::move(value)));
}

void PostToReceiver(const std::string& body) {
  const auto url = std::string(helper::TrimSpace(Setting(keys::kWebhookUrl)));
  if (url.empty() || body.empty()) return;
  if (Setting(keys::kAppSecret).empty()) {
    logger::Log("Cloud webhook not posted: the setting cloudapi.app_secret is empty");
    return;
  }
  if (wawebhook::durable::Enabled()) {
    if (auto stored = wawebhook::durable::Enqueue(url, body, kReceiverKind); !stored)
      logger::Log("Cloud webhook not stored:", stored.error().text);
    return;
  }
  if (!wawebhook::SubmitOnLane(url, [url, body] { PostLater(url, body); }))
    logger::Log("Webhook queue full, post dropped:", helper::UrlForLog(url));
}

void InstallWebhooks() {
  wawebhook::durable::SetPreparer(kReceiverKind, PrepareCloudPost);
  wamd::SetInboundObserver([](const json& event, const wawebhook::OutputWebhook& payload) {
    if (Setting(keys::kWebhookUrl).empty()) return;
    PostToReceiver(InboundBody(event, payload));
  });
  wamd::SetStatusObserver([](const wamd::StatusChange& change) {
    if (Setting(keys::kWebhookUrl).empty()) return;
    PostToReceiver(StatusBody(change));
  });
}

helper::Status VerifyReceiver(const std::string& url, const std::string& verify_token) {
  const auto allowed = appconfig::GetString(wawebhook::kWebhookAllowKey);
  if (auto reach = helper::CheckUrlIsPublic(url, allowed); !reach && reach.error().code == "refused")
    return reach.error();
  const auto challenge = helper::RandomStringWithLength(16);
  const auto target = url + (url.find('?') == std::string::npos ? "?" : "&") +
                      "hub.mode=subscribe&hub.verify_token=" + helper::QueryEscape(verify_token) +
                      "&hub.challenge=" + challenge;
  const auto answer = helper::HTTPGet(target, {.timeout = wawebhook::kTotalTimeout,
                                               .connect_timeout = wawebhook::kConnectTimeout,
                                               .max_body_bytes = kMaxChallengeAnswerBytes,
                                               .reach = helper::Reach::kPublicOnly,
                                               .allowed_internal = allowed});
  if (helper::TrimSpace(answer) != challenge)
    return helper::MakeError("verify", "The receiver did not answer the verification challenge");
  return {};
}

}  // namespace zelvora::cloudapi
