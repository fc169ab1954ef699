// app/modules/inbox/conversations.cpp: the conversation list and the contact list. See inbox.hpp.
// The list is one grouped statement over the chats of both tables (deliveries contribute their newest row
// per address, found through the `jid` index), filtered and paged in SQL; the page's latest messages and
// names are then read for its rows only.
#include <algorithm>

#include "helper/phone.hpp"
#include "modules/inbox/detail/sql.hpp"
#include "modules/inbox/inbox.hpp"

namespace zelvora::inbox {
namespace {

using detail::Placeholders;

std::size_t Clamp(std::size_t limit) {
  return std::clamp<std::size_t>(limit == 0 ? kDefaultPage : limit, 1, kMaxPage);
}

bool IsGroup(const std::string& jid) {
  return jid.ends_with(helper::kGroupServer);
}

// The search condition over the columns `jid` and the name columns of a sub-select named n.
std::string SearchCondition(const std::string& search, std::vector<orm::Value>& params) {
  if (search.empty()) return "";
  const auto pattern = ContainsPattern(search);
  for (int i = 0; i < 3; ++i) params.push_back(orm::Text(pattern));
  return " WHERE (n.jid LIKE ? ESCAPE '!' OR n.contact_name LIKE ? ESCAPE '!' OR n.recipient_name LIKE ? "
         "ESCAPE '!')";
}

// Name columns for a sub-select whose address column is `jid_column`.
std::string NameColumns(const std::string& jid_column) {
  return "(SELECT MAX(CASE WHEN c.push_name <> '' THEN c.push_name ELSE c.busines_name END) FROM " +
         detail::Contacts() + " c WHERE c.jid = " + jid_column +
         ") AS contact_name, (SELECT MAX(r.name) FROM " + detail::Recipients() +
         " r WHERE r.jid = " + jid_column + ") AS recipient_name";
}

struct Latest {
  Direction direction = Direction::kInbound;
  std::string text;
  std::string type;
  orm::Time at{};
};

// The newest message of each chat, both directions compared.
helper::Result<std::map<std::string, Latest>> LatestOf(const std::vector<std::string>& jids) {
  std::map<std::string, Latest> out;
  if (jids.empty()) return out;
  std::vector<orm::Value> params;
  for (const auto& jid : jids) params.push_back(orm::Text(jid));
  const auto in = Placeholders(jids.size());
  for (const auto direction : {Direction::kInbound, Direction::kOutbound}) {
    const auto table = direction == Direction::kInbound ? detail::Inboxes() : detail::Deliveries();
    auto rows = orm::Query("SELECT jid, content, message_type, created_at FROM " + table +
                               " WHERE id IN (SELECT MAX(id) FROM " + table + " WHERE jid IN (" + in +
                               ") GROUP BY jid)",
                           params);
    if (!rows) return rows.error();
    for (const auto& row : *rows) {
      const auto at = row.TimeOf("created_at").value_or(orm::Time{});
      auto& latest = out[row.TextOf("jid")];
      if (latest.at != orm::Time{} && at < latest.at) continue;
      latest = {direction, detail::Cut(row.TextOf("content"), kPreviewLength), row.TextOf("message_type"),
                at};
    }
  }
  return out;
}

}  // namespace

helper::Result<std::vector<Conversation>> ListConversations(const ConversationQuery& query) {
  std::vector<orm::Value> params;
  const auto where = SearchCondition(query.search, params);
  params.push_back(orm::Int(static_cast<std::int64_t>(Clamp(query.limit))));
  params.push_back(orm::Int(static_cast<std::int64_t>(query.offset)));
  const auto sql =
      "SELECT n.jid, n.last_at, n.unread FROM (SELECT g.jid, g.last_at, g.unread, " + NameColumns("g.jid") +
      " FROM (SELECT t.jid, MAX(t.at) AS last_at, SUM(t.unread) AS unread FROM ("
      "SELECT jid, created_at AS at, CASE WHEN inbox_status = 'received' THEN 1 ELSE 0 END AS unread FROM " +
      detail::Inboxes() + " UNION ALL SELECT jid, created_at AS at, 0 AS unread FROM " +
      detail::Deliveries() + " WHERE id IN (SELECT MAX(id) FROM " + detail::Deliveries() +
      " GROUP BY jid)) t GROUP BY t.jid) g) n" + where + " ORDER BY n.last_at DESC, n.jid LIMIT ? OFFSET ?";
  auto rows = orm::Query(sql, params);
  if (!rows) return rows.error();

  std::vector<std::string> jids;
  for (const auto& row : *rows) jids.push_back(row.TextOf("jid"));
  auto latest = LatestOf(jids);
  if (!latest) return latest.error();
  auto names = detail::NamesOf(jids);
  if (!names) return names.error();

  std::vector<Conversation> out;
  for (const auto& row : *rows) {
    Conversation c;
    c.jid = row.TextOf("jid");
    c.is_group = IsGroup(c.jid);
    c.phone = helper::GetPhoneFromWID(c.jid);
    if (auto it = names->find(c.jid); it != names->end()) c.name = it->second;
    c.unread = row.IntOf("unread");
    if (auto it = latest->find(c.jid); it != latest->end()) {
      c.last_text = it->second.text;
      c.last_direction = it->second.direction;
      c.last_type = it->second.type;
      c.last_at = it->second.at;
    }
    out.push_back(std::move(c));
  }
  return out;
}

helper::Result<std::vector<Contact>> ListContacts(const std::string& search, std::size_t limit) {
  std::vector<orm::Value> params;
  const auto where = SearchCondition(search, params);
  params.push_back(orm::Int(static_cast<std::int64_t>(Clamp(limit))));
  const auto sql = "SELECT n.jid FROM (SELECT k.jid, " + NameColumns("k.jid") + " FROM (SELECT jid FROM " +
                   detail::Contacts() + " UNION SELECT jid FROM " + detail::Recipients() +
                   " UNION SELECT DISTINCT jid FROM " + detail::Inboxes() + ") k WHERE k.jid <> '') n" +
                   where +
                   " ORDER BY COALESCE(NULLIF(n.contact_name, ''), "
                   "NULLIF(n.recipient_name, ''), n.jid), n.jid LIMIT ?";
  auto rows = orm::Query(sql, params);
  if (!rows) return rows.error();
  std::vector<std::string> jids;
  for (const auto& row : *rows) jids.push_back(row.TextOf("jid"));
  auto names = detail::NamesOf(jids);
  if (!names) return names.error();
  std::vector<Contact> out;
  for (const auto& jid : jids) {
    Contact c{jid, IsGroup(jid), helper::GetPhoneFromWID(jid), ""};
    if (auto it = names->find(jid); it != names->end()) c.name = it->second;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace zelvora::inbox
