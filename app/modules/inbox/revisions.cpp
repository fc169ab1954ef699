// app/modules/inbox/revisions.cpp: edits and deletions for everyone marked on the stored message. See
// inbox.hpp.
#include <algorithm>

#include "modules/inbox/detail/sql.hpp"
#include "modules/inbox/inbox.hpp"

namespace zelvora::inbox {
namespace {

// "62812:7@s.whatsapp.net" -> "62812@s.whatsapp.net": one person's devices are the same writer.
std::string WithoutDevice(const std::string& address) {
  const auto at = address.find('@');
  const auto colon = address.find(':');
  if (colon == std::string::npos || at == std::string::npos || colon > at) return address;
  return address.substr(0, colon) + address.substr(at);
}

bool SameWriter(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const auto& x : a) {
    if (x.empty()) continue;
    for (const auto& y : b)
      if (WithoutDevice(x) == WithoutDevice(y)) return true;
  }
  return false;
}

}  // namespace

helper::Result<std::int64_t> ApplyRevision(const Revision& revision) {
  if (revision.message_id.empty() || revision.jid.empty()) return std::int64_t{0};
  auto rows = orm::Query("SELECT id, payload FROM " + detail::Inboxes() + " WHERE sid = ? AND jid = ?",
                         {orm::Text(revision.message_id), orm::Text(revision.jid)});
  if (!rows) return rows.error();
  std::int64_t changed = 0;
  for (const auto& row : *rows) {
    const bool own_sender = SameWriter(detail::SenderOf(row.TextOf("payload")).addresses, revision.made_by);
    // Edits come only from the writer; a deletion also from the account (an admin deleting in a group).
    const bool allowed = own_sender || (!revision.edited_text && revision.by_account);
    if (!allowed) continue;
    const auto id = orm::Int(row.IntOf("id"));
    auto updated =
        revision.edited_text
            ? orm::Exec("UPDATE " + detail::Inboxes() +
                            " SET edited_text = ?, edited_at = ?, updated_at = ? WHERE id = ? AND "
                            "(edited_at IS NULL OR edited_at <= ?)",
                        {orm::Text(*revision.edited_text), revision.at, orm::Now(), id, revision.at})
            : orm::Exec("UPDATE " + detail::Inboxes() +
                            " SET revoked_at = ?, updated_at = ? WHERE id = ? AND revoked_at IS NULL",
                        {revision.at, orm::Now(), id});
    if (!updated) return updated.error();
    changed += *updated;
  }
  return changed;
}

}  // namespace zelvora::inbox
