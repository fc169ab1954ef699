// app/modules/inbox/thread.cpp: one chat's messages in both directions, and its read marks. See inbox.hpp.
// Each direction is read newest first up to the page size (by created_at, the time a message arrived or
// was queued), the two are merged in time and the newest `limit` kept, then returned oldest first.
#include <algorithm>

#include "helper/phone.hpp"
#include "modules/inbox/detail/sql.hpp"
#include "modules/inbox/inbox.hpp"

namespace zelvora::inbox {
namespace {

using detail::Placeholders;

constexpr std::string_view kUnread = "received";

std::size_t Clamp(std::size_t limit) {
  return std::clamp<std::size_t>(limit == 0 ? kDefaultPage : limit, 1, kMaxPage);
}

std::string Window(const ThreadQuery& query, std::vector<orm::Value>& params, std::size_t fetch) {
  std::string sql = " WHERE jid = ?";
  params.push_back(orm::Text(query.jid));
  if (query.before) {
    sql += " AND created_at < ?";
    params.push_back(*query.before);
  }
  params.push_back(orm::Int(static_cast<std::int64_t>(fetch)));
  return sql + " ORDER BY created_at DESC, id DESC LIMIT ?";
}

helper::Result<std::vector<ThreadMessage>> Inbound(const ThreadQuery& query, std::size_t fetch) {
  std::vector<orm::Value> params;
  auto rows = orm::Query(
      "SELECT id, sid, content, attachment, message_type, details, reply_to, edited_text, edited_at, "
      "revoked_at, inbox_status, payload, created_at FROM " +
          detail::Inboxes() + Window(query, params, fetch),
      params);
  if (!rows) return rows.error();
  std::vector<ThreadMessage> out;
  for (const auto& row : *rows) {
    ThreadMessage m;
    m.direction = Direction::kInbound;
    m.id = row.IntOf("id");
    m.whatsapp_id = row.TextOf("sid");
    auto sender = detail::SenderOf(row.TextOf("payload"));
    m.sender = sender.address.empty() ? query.jid : sender.address;
    m.sender_name = sender.push_name;
    m.attachment_name = sender.file_name;
    m.type = row.TextOf("message_type");
    m.details = row.TextOf("details");
    m.reply_to = row.TextOf("reply_to");
    m.text = row.TextOf("content");
    m.attachment = row.TextOf("attachment");
    m.state = row.TextOf("inbox_status") == kUnread ? "unread" : "read";
    m.edited_at = row.TimeOf("edited_at");
    if (m.edited_at) m.edited_text = row.TextOf("edited_text");
    m.revoked_at = row.TimeOf("revoked_at");
    m.at = row.TimeOf("created_at").value_or(orm::Time{});
    out.push_back(std::move(m));
  }
  return out;
}

helper::Result<std::vector<ThreadMessage>> Outbound(const ThreadQuery& query, std::size_t fetch) {
  std::vector<orm::Value> params;
  auto rows = orm::Query(
      "SELECT id, token, message_type, content, attachment, attachment_name, delivery_status, created_at, "
      "updated_at, delivered_at, read_at FROM " +
          detail::Deliveries() + Window(query, params, fetch),
      params);
  if (!rows) return rows.error();
  std::vector<ThreadMessage> out;
  std::vector<orm::Value> failed;
  for (const auto& row : *rows) {
    ThreadMessage m;
    m.direction = Direction::kOutbound;
    m.id = row.IntOf("id");
    m.whatsapp_id = row.TextOf("token");
    m.type = row.TextOf("message_type");
    m.text = row.TextOf("content");
    m.attachment = row.TextOf("attachment");
    m.attachment_name = row.TextOf("attachment_name");
    m.delivered_at = row.TimeOf("delivered_at");
    m.read_at = row.TimeOf("read_at");
    const auto status = row.TextOf("delivery_status");
    const auto state = OutboundStateOf(status, m.delivered_at.has_value(), m.read_at.has_value());
    m.state = OutboundStateName(state);
    // The delivery loop's final status write is the row's last change: its time is when it went out.
    if (status == "sent") m.sent_at = row.TimeOf("updated_at");
    if (state == OutboundState::kFailed) failed.push_back(orm::Int(m.id));
    m.at = row.TimeOf("created_at").value_or(orm::Time{});
    out.push_back(std::move(m));
  }
  if (failed.empty()) return out;
  auto errors = orm::Query("SELECT message_id, content FROM " + detail::Errors() + " WHERE message_id IN (" +
                               Placeholders(failed.size()) + ") ORDER BY id",
                           failed);
  if (!errors) return errors.error();
  for (const auto& error : *errors) {
    for (auto& m : out)
      if (m.id == error.IntOf("message_id")) m.failed_reason = error.TextOf("content");  // the latest wins
  }
  return out;
}

}  // namespace

std::string_view DirectionName(Direction direction) {
  return direction == Direction::kInbound ? "in" : "out";
}

std::string_view OutboundStateName(OutboundState state) {
  switch (state) {
    case OutboundState::kQueued:
      return "queued";
    case OutboundState::kSent:
      return "sent";
    case OutboundState::kDelivered:
      return "delivered";
    case OutboundState::kRead:
      return "read";
    case OutboundState::kFailed:
      return "failed";
    case OutboundState::kDeleted:
      return "deleted";
  }
  return "queued";
}

OutboundState OutboundStateOf(std::string_view delivery_status, bool delivered, bool read) {
  if (delivery_status == "error") return OutboundState::kFailed;
  if (delivery_status == "deleted" || delivery_status == "delete") return OutboundState::kDeleted;
  if (delivery_status != "sent") return OutboundState::kQueued;
  if (read) return OutboundState::kRead;
  if (delivered) return OutboundState::kDelivered;
  return OutboundState::kSent;
}

helper::Result<Thread> GetThread(const ThreadQuery& query) {
  const auto limit = Clamp(query.limit);
  // One more than the page tells whether older messages remain.
  auto inbound = Inbound(query, limit + 1);
  if (!inbound) return inbound.error();
  auto outbound = Outbound(query, limit + 1);
  if (!outbound) return outbound.error();
  std::vector<ThreadMessage> all = std::move(*inbound);
  for (auto& m : *outbound) all.push_back(std::move(m));
  // Newest first; at the same second an inbound message comes before the answer it caused.
  std::stable_sort(all.begin(), all.end(), [](const ThreadMessage& a, const ThreadMessage& b) {
    if (a.at != b.at) return a.at > b.at;
    if (a.direction != b.direction) return a.direction == Direction::kOutbound;
    return a.id > b.id;
  });
  Thread thread;
  thread.more = all.size() > limit;
  if (thread.more) all.resize(limit);
  std::reverse(all.begin(), all.end());
  thread.messages = std::move(all);

  auto& c = thread.conversation;
  c.jid = query.jid;
  c.is_group = query.jid.ends_with(helper::kGroupServer);
  c.phone = helper::GetPhoneFromWID(query.jid);
  auto names = detail::NamesOf({query.jid});
  if (!names) return names.error();
  if (auto it = names->find(query.jid); it != names->end()) c.name = it->second;
  auto unread =
      orm::QueryInt("SELECT COUNT(*) FROM " + detail::Inboxes() + " WHERE jid = ? AND inbox_status = ?",
                    {orm::Text(query.jid), orm::Text(std::string(kUnread))});
  if (!unread) return unread.error();
  c.unread = *unread;
  if (!thread.messages.empty()) {
    const auto& last = thread.messages.back();
    c.last_text = detail::Cut(last.text, kPreviewLength);
    c.last_direction = last.direction;
    c.last_type = last.type;
    c.last_at = last.at;
  }
  return thread;
}

helper::Result<std::int64_t> MarkRead(const std::string& jid) {
  return orm::Exec("UPDATE " + detail::Inboxes() +
                       " SET inbox_status = ?, updated_at = ? WHERE jid = ? AND "
                       "inbox_status = ?",
                   {orm::Text("read"), orm::Now(), orm::Text(jid), orm::Text(std::string(kUnread))});
}

}  // namespace zelvora::inbox
