// app/modules/appserver/api/inbox/inbox_routes.cpp: see inbox_routes.hpp.
#include "modules/appserver/api/inbox/inbox_routes.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

#include "helper/json_input.hpp"
#include "helper/timeutil.hpp"
#include "modules/inbox/inbox.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/reply.hpp"

namespace zelvora::appserver::api::inbox {
namespace {

namespace box = zelvora::inbox;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::size_t kMaxSearchBytes = 100;
constexpr std::size_t kMaxJidBytes = 128;  // the deliveries' jid column width
constexpr std::int64_t kMaxOffset = 1'000'000;

struct Refusal {
  std::string key;
  std::string text;
};

// An optional whole number in [min, max] from the query; `fallback` when the key is absent.
std::optional<std::int64_t> NumberOf(const Request& request, const char* key, std::int64_t fallback,
                                     std::int64_t min, std::int64_t max, std::vector<Refusal>& refused) {
  const auto text = request.Query(key);
  if (text.empty()) return fallback;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    refused.push_back(
        {key, "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max)});
    return std::nullopt;
  }
  return value;
}

std::string SearchOf(const Request& request, std::vector<Refusal>& refused) {
  auto search = request.Query("search");
  if (search.size() > kMaxSearchBytes) refused.push_back({"search", "at most 100 bytes"});
  return search;
}

bool Refuse(Response& response, const std::vector<Refusal>& refused) {
  if (refused.empty()) return false;
  json errors = json::object();
  for (const auto& r : refused) errors[r.key] = json::array({r.text});
  utils::SendJSON(
      response,
      utils::Envelope{.code = 400, .message = "Validation error", .success = false, .errors = errors});
  return true;
}

void Failed(Response& response, const helper::Error& error) {
  logger::Log("Inbox query failed:", error.text);
  utils::SendJSON(response, utils::Envelope{.code = 500, .message = "Database error", .success = false});
}

void Answer(Response& response, const std::string& message, ordered_json data) {
  auto body = utils::ToOrderedJson(utils::Envelope{.code = 200, .message = message, .success = true});
  body["data"] = std::move(data);
  utils::SendJSON(response, body);
}

ordered_json TimeOrNull(const std::optional<orm::Time>& t) {
  return t ? ordered_json(orm::ToRfc3339(*t)) : ordered_json(nullptr);
}

ordered_json ConversationJson(const box::Conversation& c) {
  ordered_json out;
  out["jid"] = c.jid;
  out["is_group"] = c.is_group;
  out["phone"] = c.phone;
  out["name"] = c.name;
  out["unread"] = c.unread;
  out["last_text"] = c.last_text;
  out["last_type"] = c.last_type;
  out["last_direction"] = box::DirectionName(c.last_direction);
  out["last_at"] = c.last_at == orm::Time{} ? ordered_json(nullptr) : ordered_json(orm::ToRfc3339(c.last_at));
  return out;
}

// The stored JSON text of a message's own fields; null when there are none (or the text is unreadable).
ordered_json DetailsJson(const std::string& stored) {
  if (stored.empty() || !helper::JsonDepthWithin(stored)) return nullptr;
  // Ordered: the members come in the order the engine wrote them.
  auto parsed = ordered_json::parse(stored, nullptr, false);
  if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) return nullptr;
  return parsed;
}

ordered_json MessageJson(const box::ThreadMessage& m) {
  const bool in = m.direction == box::Direction::kInbound;
  ordered_json out;
  out["direction"] = box::DirectionName(m.direction);
  out["id"] = m.id;
  out["whatsapp_id"] = m.whatsapp_id;
  out["sender"] = m.sender;
  out["sender_name"] = m.sender_name;
  out["type"] = m.type;
  out["message_type"] = m.type;
  out["details"] = DetailsJson(m.details);
  out["context"] = m.reply_to.empty() ? ordered_json(nullptr) : ordered_json{{"message_id", m.reply_to}};
  out["text"] = m.text;
  out["attachment_url"] = box::DownloadLink(m.attachment);
  out["thumbnail_url"] = box::ThumbnailLink(m.attachment, m.type);
  out["attachment_name"] = m.attachment_name;
  out["state"] = m.state;
  out["failed_reason"] = m.failed_reason;
  out["at"] = orm::ToRfc3339(m.at);
  out["sent_at"] = in ? ordered_json(nullptr) : TimeOrNull(m.sent_at);
  out["delivered_at"] = TimeOrNull(m.delivered_at);
  out["read_at"] = TimeOrNull(m.read_at);
  if (m.edited_text && m.edited_at) {
    out["edited"] = ordered_json{{"text", *m.edited_text}, {"at", orm::ToRfc3339(*m.edited_at)}};
  } else {
    out["edited"] = nullptr;
  }
  out["revoked_at"] = TimeOrNull(m.revoked_at);
  return out;
}

// The chat address of the route: a person ("…@s.whatsapp.net", or bare digits, which mean one), a group
// ("…@g.us") or another WhatsApp address; "" when it is not one.
std::string ChatOf(const Request& request) {
  auto jid = request.Param("jid");
  if (jid.empty() || jid.size() > kMaxJidBytes) return "";
  if (jid.find_first_not_of("0123456789") == std::string::npos) return jid + "@s.whatsapp.net";
  const auto at = jid.find('@');
  if (at == 0 || at == std::string::npos || jid.find('@', at + 1) != std::string::npos) return "";
  for (const unsigned char c : jid)
    if (c < 0x21 || c == 0x7f) return "";
  return jid;
}

void BadChat(Response& response) {
  Refuse(response, {{"jid", "not a WhatsApp address"}});
}

void GetConversations(Request& request, Response& response) {
  std::vector<Refusal> refused;
  const auto search = SearchOf(request, refused);
  const auto limit = NumberOf(request, "limit", box::kDefaultPage, 1, box::kMaxPage, refused);
  const auto offset = NumberOf(request, "offset", 0, 0, kMaxOffset, refused);
  if (Refuse(response, refused)) return;
  auto list = box::ListConversations({.search = search,
                                      .limit = static_cast<std::size_t>(*limit),
                                      .offset = static_cast<std::size_t>(*offset)});
  if (!list) return Failed(response, list.error());
  ordered_json data;
  data["conversations"] = ordered_json::array();
  for (const auto& c : *list) data["conversations"].push_back(ConversationJson(c));
  data["limit"] = *limit;
  data["offset"] = *offset;
  Answer(response, "Conversations", std::move(data));
}

void GetConversation(Request& request, Response& response) {
  const auto jid = ChatOf(request);
  if (jid.empty()) return BadChat(response);
  std::vector<Refusal> refused;
  const auto limit = NumberOf(request, "limit", box::kDefaultPage, 1, box::kMaxPage, refused);
  std::optional<orm::Time> before;
  if (const auto text = request.Query("before"); !text.empty()) {
    before = orm::ParseDbTime(text);
    if (!before) refused.push_back({"before", "must be a time such as 2027-01-03T08:00:00Z"});
  }
  if (Refuse(response, refused)) return;
  auto thread = box::GetThread({.jid = jid, .limit = static_cast<std::size_t>(*limit), .before = before});
  if (!thread) return Failed(response, thread.error());
  ordered_json data;
  data["conversation"] = ConversationJson(thread->conversation);
  data["messages"] = ordered_json::array();
  for (const auto& m : thread->messages) data["messages"].push_back(MessageJson(m));
  data["more"] = thread->more;
  Answer(response, "Conversation", std::move(data));
}

void MarkConversationRead(Request& request, Response& response) {
  const auto jid = ChatOf(request);
  if (jid.empty()) return BadChat(response);
  auto changed = box::MarkRead(jid);
  if (!changed) return Failed(response, changed.error());
  ordered_json data;
  data["jid"] = jid;
  data["marked"] = *changed;
  Answer(response, "Marked read", std::move(data));
}

void GetContacts(Request& request, Response& response) {
  std::vector<Refusal> refused;
  const auto search = SearchOf(request, refused);
  const auto limit = NumberOf(request, "limit", box::kDefaultPage, 1, box::kMaxPage, refused);
  if (Refuse(response, refused)) return;
  auto list = box::ListContacts(search, static_cast<std::size_t>(*limit));
  if (!list) return Failed(response, list.error());
  ordered_json data;
  data["contacts"] = ordered_json::array();
  for (const auto& c : *list) {
    ordered_json item;
    item["jid"] = c.jid;
    item["is_group"] = c.is_group;
    item["phone"] = c.phone;
    item["name"] = c.name;
    data["contacts"].push_back(std::move(item));
  }
  Answer(response, "Contacts", std::move(data));
}

void GetDaily(Request& request, Response& response) {
  std::vector<Refusal> refused;
  const auto days = NumberOf(request, "days", 7, 1, 31, refused);
  if (Refuse(response, refused)) return;
  const auto zone = helper::TimezoneString();
  auto counts = box::DailyCounts(static_cast<int>(*days), zone, std::chrono::system_clock::now());
  if (!counts) return Failed(response, counts.error());
  ordered_json data;
  data["timezone"] = zone.empty() ? std::string("UTC") : zone;
  data["days"] = ordered_json::array();
  for (const auto& d : *counts) {
    ordered_json item;
    item["day"] = d.day;
    item["inbound"] = d.inbound;
    item["sent"] = d.sent;
    item["failed"] = d.failed;
    data["days"].push_back(std::move(item));
  }
  Answer(response, "Daily counts", std::move(data));
}

}  // namespace

void SetRouter(Router& router) {
  router.Get("/api/v2/inbox/conversations", GetConversations);
  router.Get("/api/v2/inbox/conversations/:jid", GetConversation);
  router.Post("/api/v2/inbox/conversations/:jid/read", MarkConversationRead);
  router.Get("/api/v2/inbox/contacts", GetContacts);
  router.Get("/api/v2/inbox/daily", GetDaily);
}

}  // namespace zelvora::appserver::api::inbox
