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

// Our webhooks' `details` of the message (the kinds beyond text, image and document).
const ordered_json& DetailsOf(const wawebhook::OutputWebhook& payload) {
  return payload.details;
}

// The TEL lines of a vCard as the Cloud API's phones: "TEL;type=CELL;waid=6281...:+62 81..." gives
// {phone: "+62 81...", wa_id: "6281...", type: "CELL"}.
ordered_json VcardPhones(const std::string& vcard) {
  ordered_json phones = ordered_json::array();
  std::size_t start = 0;
  while (start < vcard.size()) {
    auto end = vcard.find('\n', start);
    if (end == std::string::npos) end = vcard.size();
    std::string line = vcard.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("TEL", 0) != 0) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    ordered_json phone{{"phone", line.substr(colon + 1)}};
    const std::string params = line.substr(0, colon);
    for (const char* name : {"waid=", "type="}) {
      const auto at = params.find(name);
      if (at == std::string::npos) continue;
      const auto from = at + std::string_view(name).size();
      const auto value = params.substr(from, params.find(';', from) - from);
      phone[std::string_view(name) == "waid=" ? "wa_id" : "type"] = value;
    }
    phones.push_back(std::move(phone));
  }
  return phones;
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

// The kind's own fields in our webhooks (`details`), as the Cloud API's per-type object; null for kinds
// the Cloud shape has no object for (polls, votes, edits, deletions).
ordered_json KindPart(const std::string& type, const ordered_json& details) {
  if (!details.is_object() && !details.is_array()) return nullptr;
  if (type == "location") {
    ordered_json out = ordered_json::object();
    for (const char* key : {"latitude", "longitude", "name", "address"})
      if (details.contains(key)) out[key] = details[key];
    return out;
  }
  if (type == "reaction") {
    return {{"message_id", details.value("message_id", std::string())},
            {"emoji", details.value("emoji", std::string())}};
  }
  if (type == "contacts" && details.is_array()) {
    // Ours carry the name and the whole vCard; the Cloud API's a name object and the numbers.
    ordered_json cards = ordered_json::array();
    for (const auto& card : details) {
      if (!card.is_object()) continue;
      cards.push_back({{"name", {{"formatted_name", card.value("name", std::string())}}},
                       {"phones", VcardPhones(card.value("vcard", std::string()))}});
    }
    return cards;
  }
  return nullptr;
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
  const auto& type = payload.message_type;
  if (type == "text") {
    message["type"] = "text";
    message["text"] = {{"body", payload.message_text}};
  } else if (type == "image" || type == "video") {
    message["type"] = type;
    message[type] = MediaPart(payload, payload.message_text);
  } else if (type == "document") {
    const auto document = inner.is_object() ? inner.value("documentMessage", json::object()) : json::object();
    message["type"] = "document";
    message["document"] = MediaPart(payload, helper::TextMember(document, "caption"));
  } else if (type == "audio" || type == "voice") {
    message["type"] = "audio";
    auto audio = MediaPart(payload, "");
    audio["voice"] = type == "voice";
    message["audio"] = std::move(audio);
  } else if (type == "sticker") {
    message["type"] = "sticker";
    message["sticker"] = MediaPart(payload, "");
  } else if (auto part = KindPart(type, DetailsOf(payload)); !part.is_null()) {
    message["type"] = type;
    message[type] = std::move(part);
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
