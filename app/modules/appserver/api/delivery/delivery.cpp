// app/modules/appserver/api/delivery/delivery.cpp: see delivery.hpp.
#include "modules/appserver/api/delivery/delivery.hpp"
#include "modules/appserver/api/delivery/delivery_errors.hpp"

#include <date/tz.h>

#include <charconv>
#include <map>

#include "helper/phone.hpp"
#include "helper/timeutil.hpp"
#include "helper/trim.hpp"
#include "model/model.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/inbox/inbox.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/paging.hpp"
#include "modules/utils/reply.hpp"
#include "modules/utils/text_sanitize.hpp"
#include "modules/utils/uploads.hpp"

namespace zelvora::appserver::api::delivery {
namespace {

using nlohmann::ordered_json;

constexpr std::int64_t kDefaultPerPage = 50, kMaxPerPage = 100;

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

constexpr std::size_t kMaxTextFilterBytes = 200;

// A column without a readable time becomes an empty string, so the JSON member stays a string in
// either case.
std::string TimeText(const orm::Row& row, std::string_view column) {
  const auto time = row.TimeOf(column);
  return time ? orm::ToRfc3339(*time) : std::string();
}

ordered_json TimeOrNull(const orm::Row& row, std::string_view column) {
  const auto time = row.TimeOf(column);
  return time ? ordered_json(orm::ToRfc3339(*time)) : ordered_json(nullptr);
}

// The start of the day "YYYY-MM-DD" (plus `later` days) in the gateway's zone, in UTC; nullopt when the
// text is not such a day. An unknown zone counts in UTC.
std::optional<orm::Time> DayStart(std::string_view text, int later) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](std::size_t at, std::size_t length) {
    int value = -1;
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + length, value);
    return ec == std::errc() && end == text.data() + at + length ? value : -1;
  };
  const date::year_month_day day{date::year(number(0, 4)), date::month(static_cast<unsigned>(number(5, 2))),
                                 date::day(static_cast<unsigned>(number(8, 2)))};
  if (number(0, 4) < 1970 || !day.ok()) return std::nullopt;
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone(helper::TimezoneString());
  } catch (const std::exception&) {
    zone = date::locate_zone("UTC");
  }
  const auto local = date::local_days(day) + date::days(later);
  return std::chrono::floor<std::chrono::seconds>(zone->to_sys(local, date::choose::earliest));
}

// The WHERE clause of the filter, its values appended to `params`.
std::string WhereOf(const Paging& paging, std::vector<orm::Value>& params) {
  std::vector<std::string> conditions;
  if (!paging.jid.empty()) {
    conditions.push_back("jid = ?");
    params.push_back(orm::Text(paging.jid));
  }
  if (!paging.status.empty()) {
    conditions.push_back("delivery_status = ?");
    params.push_back(orm::Text(paging.status));
  }
  if (!paging.number.empty()) {
    if (paging.number.find('@') != std::string::npos) {
      conditions.push_back("jid = ?");
      params.push_back(orm::Text(paging.number));
    } else {
      // Digits only: the person and the group of that id, and longer numbers that start with it.
      conditions.push_back("jid LIKE ?");
      params.push_back(orm::Text(paging.number + "%"));
    }
  }
  if (!paging.text.empty()) {
    conditions.push_back("content LIKE ? ESCAPE '!'");
    params.push_back(orm::Text(inbox::ContainsPattern(paging.text)));
  }
  if (paging.created_from) {
    conditions.push_back("created_at >= ?");
    params.push_back(*paging.created_from);
  }
  if (paging.created_before) {
    conditions.push_back("created_at < ?");
    params.push_back(*paging.created_before);
  }
  std::string where;
  for (const auto& c : conditions) where += (where.empty() ? " WHERE " : " AND ") + c;
  return where;
}

constexpr std::string_view kColumns =
    "id, sid, jid, token, is_group, message_type, delivery_status, content, attachment, attachment_name, "
    "commit_tag, send_after, created_at, updated_at, delivered_at, read_at, details";

struct Life {
  std::string state;
  ordered_json sent_at;
};

Life LifeOf(const orm::Row& row) {
  const auto status = row.TextOf("delivery_status");
  const auto state = inbox::OutboundStateOf(status, row.TimeOf("delivered_at").has_value(),
                                            row.TimeOf("read_at").has_value());
  // The delivery loop's final status write is the row's last change: its time is when it went out.
  return {std::string(inbox::OutboundStateName(state)),
          status == "sent" ? TimeOrNull(row, "updated_at") : ordered_json(nullptr)};
}

// The recorded errors of the rows in status "error" (only those show their errors).
std::map<std::int64_t, ordered_json> ErrorsOfFailed(const std::vector<orm::Row>& rows, ErrorLogging logging) {
  std::vector<std::int64_t> failed;
  for (const auto& row : rows)
    if (row.TextOf("delivery_status") == "error") failed.push_back(row.IntOf("id"));
  return ErrorsOf(failed, logging);
}

std::string LastErrorOf(const std::map<std::int64_t, ordered_json>& errors, std::int64_t id) {
  const auto found = errors.find(id);
  if (found == errors.end() || !found->second.is_array() || found->second.empty()) return "";
  return found->second.back().value("error_content", std::string());
}

// A CSV field: quoted, inner quotes doubled; a text a spreadsheet would run as a formula starts with "'".
std::string CsvField(std::string text) {
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
    text.insert(0, "'");
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

Paging getPaging(const Request& request) {
  Paging paging;
  const auto status = QueryText(request, "delivery_status", "all");
  if (status == "pending" || status == "sent" || status == "deleted" || status == "error")
    paging.status = status;
  paging.ascending = QueryText(request, "sort", "desc") == "asc";
  const auto sort_by = QueryText(request, "sort_by", "delivery_date");
  static const std::map<std::string, std::string> kColumns = {
      {"id", "id"}, {"status", "delivery_status"}, {"jid", "jid"}, {"type", "message_type"}};
  const auto column = kColumns.find(sort_by);
  paging.sort_column = column == kColumns.end() ? "id" : column->second;
  paging.jid = QueryText(request, "jid", "");
  paging.search = utils::SanitizeTextField(QueryText(request, "search", ""));
  paging.perpage = ToInt(QueryText(request, "perpage", "50"));
  if (paging.perpage < 1 || paging.perpage > kMaxPerPage) paging.perpage = kDefaultPerPage;
  paging.page = utils::ClampPage(ToInt(QueryText(request, "page", "1")), paging.perpage);

  const auto number = QueryText(request, "number", "");
  paging.number = number.find('@') != std::string::npos ? number : helper::GetPhoneNumberFromString(number);
  if (!number.empty() && paging.number.empty()) paging.refused = "number";
  paging.text = QueryText(request, "text", "");
  if (paging.text.size() > kMaxTextFilterBytes) paging.refused = "text";
  if (const auto from = QueryText(request, "date_from", ""); !from.empty()) {
    paging.created_from = DayStart(from, 0);
    if (!paging.created_from) paging.refused = "date_from";
  }
  if (const auto to = QueryText(request, "date_to", ""); !to.empty()) {
    paging.created_before = DayStart(to, 1);
    if (!paging.created_before) paging.refused = "date_to";
  }
  return paging;
}

std::int64_t actionClearPending() {
  // Stored times are UTC, as every other writer of the table writes them.
  auto changed = orm::Exec("UPDATE " + orm::QuoteName(orm::TableName(model::kMessageDelivery)) +
                               " SET delivery_status = ?, updated_at = ? WHERE delivery_status = ?",
                           {orm::Text("deleted"), orm::Value{orm::Now()}, orm::Text("pending")});
  return changed ? *changed : 0;
}

// The database's own text stays in the log (it names tables and columns); the caller gets a generic one.
void RefuseQueryFailure(const helper::Error& error, Response& response) {
  logger::Log("Delivery query failed:", error.text);
  utils::SendJSON(response, utils::Envelope{.code = 400, .message = "Error querying: database error"});
}

bool RefuseFilter(const Paging& paging, Response& response) {
  if (paging.refused.empty()) return false;
  utils::SendJSON(response,
                  utils::Envelope{.code = 400,
                                  .message = "Validation error",
                                  .error = nlohmann::json{{paging.refused, {"Invalid filter data"}}}});
  return true;
}

void GetDeliveries(Request& request, Response& response) {
  const auto paging = getPaging(request);
  if (RefuseFilter(paging, response)) return;
  const auto table = orm::QuoteName(orm::TableName(model::kMessageDelivery));
  std::vector<orm::Value> params;
  const auto where = WhereOf(paging, params);
  params.push_back(orm::Int(paging.perpage));
  params.push_back(orm::Int(utils::PageOffset(paging.page, paging.perpage)));
  // sort_column comes from a fixed list, never from the request's text.
  auto rows = orm::Query("SELECT " + std::string(kColumns) + " FROM " + table + where + " ORDER BY " +
                             orm::QuoteName(paging.sort_column) + (paging.ascending ? " ASC" : " DESC") +
                             " LIMIT ? OFFSET ?",
                         params);
  if (!rows) return RefuseQueryFailure(rows.error(), response);
  const auto total = orm::Count(model::kMessageDelivery);
  const std::int64_t total_item = total ? *total : 0;
  const std::int64_t total_page =
      paging.perpage >= total_item ? 1 : (total_item + paging.perpage - 1) / paging.perpage;

  auto errors = ErrorsOfFailed(*rows, ErrorLogging::kEachDelivery);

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
    item["attachment"] = utils::AttachmentLink(row.TextOf("attachment"));
    item["tag"] = row.TextOf("commit_tag");
    const auto found = errors.find(id);
    item["errors"] = found == errors.end() ? ordered_json(nullptr) : found->second;
    item["send_after"] = TimeText(row, "send_after");
    item["created_at"] = TimeText(row, "created_at");
    // The message's life, after the documented members.
    auto life = LifeOf(row);
    item["whatsapp_id"] = row.TextOf("token");
    item["state"] = life.state;
    item["sent_at"] = std::move(life.sent_at);
    item["delivered_at"] = TimeOrNull(row, "delivered_at");
    item["read_at"] = TimeOrNull(row, "read_at");
    item["failed_reason"] = LastErrorOf(errors, id);
    item["thumbnail"] = inbox::ThumbnailLink(row.TextOf("attachment"), row.TextOf("message_type"));
    item["attachment_name"] = row.TextOf("attachment_name");
    item["details"] = utils::DeliveryDetails(row.TextOf("details"));
    items.push_back(std::move(item));
  }
  ordered_json pagination;
  pagination["page"] = paging.page;
  pagination["perpage"] = paging.perpage;
  pagination["total_page"] = total_page;
  pagination["total_item"] = total_item;
  auto body = utils::ToOrderedJson(
      utils::Envelope{.code = 200, .message = "Get message delivery", .data = nlohmann::json(nullptr)});
  body["data"] = ordered_json{{"items", std::move(items)}, {"pagination", std::move(pagination)}};
  utils::SendJSON(response, body);
}

void ExportDeliveries(Request& request, Response& response) {
  auto paging = getPaging(request);
  if (RefuseFilter(paging, response)) return;
  std::vector<orm::Value> params;
  const auto where = WhereOf(paging, params);
  params.push_back(orm::Int(kMaxExportRows));
  auto rows = orm::Query("SELECT " + std::string(kColumns) + " FROM " +
                             orm::QuoteName(orm::TableName(model::kMessageDelivery)) + where +
                             " ORDER BY id DESC LIMIT ?",
                         params);
  if (!rows) return RefuseQueryFailure(rows.error(), response);
  const auto errors = ErrorsOfFailed(*rows, ErrorLogging::kQuiet);
  std::string csv =
      "id,sid,to,type,content,attachment_name,status,state,whatsapp_id,queued_at,send_after,sent_at,"
      "delivered_at,read_at,failed_reason\r\n";
  for (const auto& row : *rows) {
    const auto life = LifeOf(row);
    const std::vector<std::string> fields = {
        row.TextOf("id"),
        row.TextOf("sid"),
        row.TextOf("jid"),
        row.TextOf("message_type"),
        row.TextOf("content"),
        row.TextOf("attachment_name"),
        row.TextOf("delivery_status"),
        life.state,
        row.TextOf("token"),
        TimeText(row, "created_at"),
        TimeText(row, "send_after"),
        life.sent_at.is_string() ? life.sent_at.get<std::string>() : std::string(),
        TimeText(row, "delivered_at"),
        TimeText(row, "read_at"),
        LastErrorOf(errors, row.IntOf("id"))};
    for (std::size_t i = 0; i < fields.size(); ++i) csv += (i ? "," : "") + CsvField(fields[i]);
    csv += "\r\n";
  }
  response.Send(200, std::move(csv), "text/csv; charset=utf-8");
  response.SetHeader("Content-Disposition", "attachment; filename=\"outbox.csv\"");
  response.SetHeader("X-Content-Type-Options", "nosniff");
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
