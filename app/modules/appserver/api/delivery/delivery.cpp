// app/modules/appserver/api/delivery/delivery.cpp: see delivery.hpp.
#include "modules/appserver/api/delivery/delivery.hpp"
#include "modules/appserver/api/delivery/delivery_errors.hpp"

#include <charconv>
#include <map>

#include "helper/timeutil.hpp"
#include "helper/trim.hpp"
#include "model/model.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/reply.hpp"
#include "modules/utils/text_sanitize.hpp"

namespace zelvora::appserver::api::delivery {
namespace {

using nlohmann::ordered_json;

// Serves the outbox list and the bulk withdrawal of pending messages. For the list, getPaging
// turns raw query text into a filter with usable values, GetDeliveries builds one parameterised
// SELECT from it, and the errors of the failed rows are then fetched in a single second query and
// joined to the items by delivery id. The action route goes through actionClearPending, which does
// its work in one UPDATE. The handlers share no mutable state in memory, so concurrent requests
// meet only in the database and the settings.
constexpr std::int64_t kDefaultPerPage = 50, kMaxPerPage = 100;
// Attachment values up to this many bytes are returned unchanged by MediaLink.
constexpr std::size_t kShortAttachment = 9;

// The trimmed query value; absent or empty keys take their default.
std::string QueryText(const Request& request, std::string_view key, std::string_view fallback) {
  // The copy into a std::string is made before the emptiness test, so a value of nothing but
  // spaces falls back to the default just like a missing key.
  const auto value = std::string(helper::TrimSpace(request.Query(key)));
  return value.empty() ? std::string(fallback) : value;
}

// The whole text must be a number: "12" gives 12, while "12abc", "+5", an empty text and a value
// too large for 64 bits give 0. Callers therefore treat 0 as unusable and replace it.
std::int64_t ToInt(const std::string& text) {
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  return ec == std::errc() && end == text.data() + text.size() ? number : 0;
}

// A column without a readable time becomes an empty string, so the JSON member stays a string in
// either case.
std::string TimeText(const orm::Row& row, std::string_view column) {
  const auto time = row.TimeOf(column);
  return time ? orm::ToRfc3339(*time) : std::string();
}

}  // namespace

Paging getPaging(const Request& request) {
  Paging paging;
  // "all" and unknown values leave paging.status empty, which GetDeliveries reads as no status
  // filter.
  const auto status = QueryText(request, "delivery_status", "all");
  if (status == "pending" || status == "sent" || status == "deleted" || status == "error")
    paging.status = status;
  paging.ascending = QueryText(request, "sort", "desc") == "asc";
  const auto sort_by = QueryText(request, "sort_by", "delivery_date");
  // Maps the names clients may sort by to real columns. Column names cannot be bound as SQL
  // parameters, so this list is what keeps request text out of ORDER BY; a new sort option has to
  // be added here.
  static const std::map<std::string, std::string> kColumns = {
      {"id", "id"}, {"status", "delivery_status"}, {"jid", "jid"}, {"type", "message_type"}};
  const auto column = kColumns.find(sort_by);
  // The default "delivery_date" is not a key of the map, so a request without sort_by is ordered
  // by id.
  paging.sort_column = column == kColumns.end() ? "id" : column->second;
  paging.jid = QueryText(request, "jid", "");
  paging.search = utils::SanitizeTextField(QueryText(request, "search", ""));
  // Pages start at 1, and text that is no number arrives here as 0, so "abc", "0" and "-3" all
  // become page 1. The offset computed later is then not negative.
  paging.page = std::max<std::int64_t>(ToInt(QueryText(request, "page", "1")), 1);
  paging.perpage = ToInt(QueryText(request, "perpage", "50"));
  // Out-of-range sizes fall back to the default and are not clamped to the nearest limit: 100
  // stays 100, but 101 and 0 both become 50.
  if (paging.perpage < 1 || paging.perpage > kMaxPerPage) paging.perpage = kDefaultPerPage;
  return paging;
}

// For example "media/2024/photo.jpg" loses ".jpg" and then its first 6 characters, giving
// "/api/v1/media/2024/photo". The head is cut by length, without checking that it really is
// "media/".
std::string MediaLink(const std::string& attachment) {
  if (attachment.size() <= kShortAttachment) return attachment;
  auto base = attachment;
  const auto dot = base.rfind('.');
  const auto slash = base.rfind('/');
  // A dot counts as the start of an extension only after the last slash, so "media/v1.2/photo"
  // keeps its folder name whole.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);
  // substr(6) throws when the text is shorter than 6, which can happen once the extension is gone:
  // "abc.longext" shrinks to "abc". The size test yields an empty tail instead.
  return "/api/v1/media/" + (base.size() > 6 ? base.substr(6) : std::string());
}

// The status is tested inside the UPDATE itself, so a delivery that has left "pending" by the time
// it runs is not touched. A failed statement returns 0, the same as nothing to withdraw.
std::int64_t actionClearPending() {
  const auto now = helper::FormatLocalTime(helper::UnixTimestamp());
  auto changed = orm::Exec("UPDATE " + orm::QuoteName(orm::TableName(model::kMessageDelivery)) +
                               " SET delivery_status = ?, updated_at = ? WHERE delivery_status = ?",
                           {orm::Text("deleted"), orm::Text(now), orm::Text("pending")});
  return changed ? *changed : 0;
}

void GetDeliveries(Request& request, Response& response) {
  const auto paging = getPaging(request);
  const auto table = orm::QuoteName(orm::TableName(model::kMessageDelivery));
  std::string where;
  // Values must be pushed in the order of their question marks in the statement: JID, status,
  // limit, offset.
  std::vector<orm::Value> params;
  if (!paging.jid.empty()) {
    where += " WHERE jid = ?";
    params.push_back(orm::Text(paging.jid));
  }
  if (!paging.status.empty()) {
    where += where.empty() ? " WHERE delivery_status = ?" : " AND delivery_status = ?";
    params.push_back(orm::Text(paging.status));
  }
  params.push_back(orm::Int(paging.perpage));
  // Page 3 with 50 per page skips 50 * 2 = 100 rows.
  params.push_back(orm::Int(paging.perpage * (paging.page - 1)));
  // sort_column comes from a fixed list, never from the request's text.
  auto rows = orm::Query(
      "SELECT id, sid, jid, token, is_group, message_type, delivery_status, content, attachment, "
      "attachment_name, commit_tag, send_after, created_at FROM " +
          table + where + " ORDER BY " + orm::QuoteName(paging.sort_column) +
          (paging.ascending ? " ASC" : " DESC") + " LIMIT ? OFFSET ?",
      params);
  if (!rows) {
    utils::SendJSON(response,
                    utils::Envelope{.code = 400, .message = "Error querying: " + rows.error().text});
    return;
  }
  const auto total = orm::Count(model::kMessageDelivery);
  const std::int64_t total_item = total ? *total : 0;
  // Rounds up: 120 items at 50 per page give (120 + 49) / 50 = 3 pages. An empty table still
  // reports 1 page.
  const std::int64_t total_page =
      paging.perpage >= total_item ? 1 : (total_item + paging.perpage - 1) / paging.perpage;

  // The ids are gathered first so that one query covers the whole page instead of one per row. The
  // page size limit also bounds this list to 100 ids.
  std::vector<std::int64_t> failed;
  for (const auto& row : *rows)
    if (row.TextOf("delivery_status") == "error") failed.push_back(row.IntOf("id"));
  auto errors = ErrorsOf(failed, ErrorLogging::kEachDelivery);

  // Starts as null, and push_back turns it into an array on the first item, so a page without rows
  // is sent as null and not as [].
  ordered_json items = nullptr;
  for (const auto& row : *rows) {
    const auto id = row.IntOf("id");
    ordered_json item;
    item["id"] = id;
    item["sid"] = row.TextOf("sid");
    item["jid"] = row.TextOf("jid");
    item["phone"] = "";
    item["recipient_type"] = row.IntOf("is_group") == 1 ? "group" : "individual";
    item["message_type"] = row.TextOf("message_type");
    item["delivery_status"] = row.TextOf("delivery_status");
    item["message_content"] = row.TextOf("content");
    item["attachment"] = MediaLink(row.TextOf("attachment"));
    item["tag"] = row.TextOf("commit_tag");
    const auto found = errors.find(id);
    item["errors"] = found == errors.end() ? ordered_json(nullptr) : found->second;
    item["send_after"] = TimeText(row, "send_after");
    item["created_at"] = TimeText(row, "created_at");
    items.push_back(std::move(item));
  }
  ordered_json pagination;
  pagination["page"] = paging.page;
  pagination["perpage"] = paging.perpage;
  pagination["total_page"] = total_page;
  pagination["total_item"] = total_item;
  auto body = utils::ToOrderedJson(
      utils::Envelope{.code = 200, .message = "Get message delivery", .data = nlohmann::json(nullptr)});
  // Attached after the conversion because plain nlohmann::json sorts object keys, which would lose
  // the member order built above.
  body["data"] = ordered_json{{"items", std::move(items)}, {"pagination", std::move(pagination)}};
  utils::SendJSON(response, body);
}

void DoDeliveryActionRoute(Request& request, Response& response) {
  appsetting::ReloadIfChanged();
  utils::Envelope reply{.code = 200, .message = "Delivery action"};
  if (request.Param("action") == "clear_pending") {
    reply.data = nlohmann::json{{"action", "clear_pending"}};
    (void)actionClearPending();
  }
  utils::SendJSON(response, reply);
}

}  // namespace zelvora::appserver::api::delivery
