// app/modules/appserver/api/threads/threads.cpp: see threads.hpp.
#include "modules/appserver/api/threads/threads.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

#include "helper/phone.hpp"
#include "helper/random.hpp"
#include "helper/text.hpp"
#include "helper/textshape.hpp"
#include "model/model.hpp"
#include "modules/appflag/appflag.hpp"
#include "modules/appserver/api/delivery/delivery_errors.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/inbox/inbox.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/paging.hpp"
#include "modules/utils/reply.hpp"
#include "modules/utils/uploads.hpp"

namespace zelvora::appserver::api::threads {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Table name quoted for direct use in SQL; names cannot be bound as parameters the way values are.
std::string Table(const model::Table& table) {
  return orm::QuoteName(orm::TableName(table));
}

// Empty text when the column holds no time. GetThreadIndex passes that on, GetThreadSingle
// replaces it.
std::string TimeText(const orm::Row& row, std::string_view column) {
  const auto time = row.TimeOf(column);
  return time ? orm::ToRfc3339(*time) : std::string();
}

std::string Thumbnail(const orm::Row& row) {
  return row.TextOf("message_type") == "image"
             ? utils::AttachmentLink(row.TextOf("attachment"), appsetting::GetString("app.base_url"))
             : std::string();
}

// Looks a delivery up by id when `key` is all digits (or empty), otherwise by sid.
helper::Result<std::optional<orm::Row>> FindDelivery(const std::string& key, bool by_number) {
  if (by_number) {
    // Stays 0 if the digits are too many for 64 bits, because from_chars leaves its target
    // untouched on failure. The lookup then runs with id 0.
    std::uint64_t id = 0;
    (void)std::from_chars(key.data(), key.data() + key.size(), id);
    return orm::FindById(model::kMessageDelivery, id);
  }
  return orm::FindFirst(model::kMessageDelivery, {{"sid", orm::Text(key)}});
}

// True for an empty text as well, as all_of is over an empty range; callers that care must test
// for that first.
bool AsciiDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Absent, empty and malformed values all give 0, so a caller cannot tell them from a real 0 and
// must pick defaults with that in mind. Only a malformed value such as "12x" is logged.
std::int64_t QueryInt(const Request& request, std::string_view key) {
  const auto text = request.Query(key);
  if (text.empty()) return 0;
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size()) {
    logger::Log("error parsing", std::string(key));
    return 0;
  }
  return number;
}

ListQuery ReadListQuery(const Request& request, std::int64_t max_limit) {
  ListQuery query;
  query.limit = std::clamp(QueryInt(request, "limit"), query.limit, std::max(max_limit, query.limit));
  query.page = utils::ClampPage(QueryInt(request, "page"), query.limit);
  if (const auto sort = request.Query("sort"); sort == "asc" || sort == "desc") query.sort = sort;
  if (const auto sort_by = request.Query("sort_by"); sort_by == "id" || sort_by == "date")
    query.sort_by = sort_by;
  return query;
}

ordered_json Pagination(const ListQuery& query, std::int64_t total) {
  // Written without total + limit, which could overflow for an unbounded limit.
  const std::int64_t page_total = total / query.limit + (total % query.limit != 0 ? 1 : 0);
  return {{"total", total},     {"page", query.page},       {"limit", query.limit},
          {"sort", query.sort}, {"sort_by", query.sort_by}, {"page_total", page_total}};
}

void GetThreadIndex(Request& request, Response& response) {
  const bool single = QueryInt(request, "single") == 1;
  auto perpage = QueryInt(request, "perpage");
  if (perpage == 0) perpage = 25;
  const bool ascending = request.Query("sort") == "asc";
  auto sort_by = request.Query("sortby");
  if (sort_by.empty()) sort_by = "send_after";
  const auto jid = request.Query("jid");
  const auto search = request.Query("search");
  const auto status = request.Query("delivery_status");
  const auto clear_recipient = QueryInt(request, "clear_recipient");

  json errors = json::object();
  if (sort_by != "id" && sort_by != "send_after" && sort_by != "jid")
    errors["sort_by"] = json::array({"Invalid filter data"});
  if (perpage > 100) errors["perpage"] = json::array({"Maximum list shoud be 100"});
  if (perpage < 10) errors["perpage"] = json::array({"Minimum list shoud be 10"});
  if (!errors.empty()) {
    utils::SendJSON(response, utils::Envelope{.code = 400, .message = "Validation error", .error = errors});
    return;
  }
  const auto page = utils::ClampPage(QueryInt(request, "page"), perpage);
  const std::int64_t offset = utils::PageOffset(page, perpage);
  if (appflag::Get().verbose) {
    logger::Print("is Single:", single, "Page:", page, "PerPage:", perpage,
                  "Sort:", ascending ? "asc" : "desc", "SortBy:", sort_by, "JID:", jid, "Search:", search);
    logger::Log("Offset:", offset);
  }

  std::string where;
  std::vector<orm::Value> params;
  auto add = [&](const std::string& condition, orm::Value value) {
    where += (where.empty() ? " WHERE " : " AND ") + condition;
    params.push_back(std::move(value));
  };
  if (!jid.empty()) add("jid = ?", orm::Text(jid));
  if (status == "pending" || status == "sent" || status == "error" || status == "delete" ||
      status == "deleted")
    add("delivery_status = ?", orm::Text(status));
  if (!search.empty()) add("content LIKE ?", orm::Text("%" + search + "%"));
  const auto table = Table(model::kMessageDelivery);
  std::string sql =
      "SELECT id, sid, jid, is_group, message_type, content AS message_content, delivery_status, "
      "commit_tag, attachment, send_after, created_at FROM " +
      table;
  if (!single) {
    where += (where.empty() ? " WHERE " : " AND ") +
             std::string("id IN (SELECT MAX(id) FROM " + table + " GROUP BY jid)");
  }
  params.push_back(orm::Int(perpage));
  params.push_back(orm::Int(offset));
  // sort_by is one of three fixed column names (validated above).
  auto rows = orm::Query(sql + where + " ORDER BY " + orm::QuoteName(sort_by) +
                             (ascending ? " ASC" : " DESC") + " LIMIT ? OFFSET ?",
                         params);
  std::vector<orm::Row> found = rows ? std::move(*rows) : std::vector<orm::Row>{};
  if (!found.empty() && clear_recipient > 0)
    (void)orm::UpdateById(model::kRecipient, static_cast<std::uint64_t>(clear_recipient),
                          {{"flagged", orm::Int(0)}});
  std::vector<std::int64_t> ids;
  for (const auto& row : found) ids.push_back(row.IntOf("id"));
  auto errors_of = delivery::ErrorsOf(ids, delivery::ErrorLogging::kQuiet);
  ordered_json messages = ordered_json::array();
  for (const auto& row : found) {
    const auto id = row.IntOf("id");
    const auto jid_text = row.TextOf("jid");
    std::string phone = jid_text;
    for (auto at = phone.find("@s.whatsapp.net"); at != std::string::npos; at = phone.find("@s.whatsapp.net"))
      phone.erase(at, 15);
    const auto content = row.TextOf("message_content");
    ordered_json entry;
    entry["id"] = id;
    entry["sid"] = row.TextOf("sid");
    entry["jid"] = jid_text;
    entry["phone"] = phone;
    entry["recipient_type"] = row.IntOf("is_group") == 1 ? "group" : "individual";
    entry["message_type"] = row.TextOf("message_type");
    entry["delivery_status"] = row.TextOf("delivery_status");
    entry["message_content"] = single ? content : helper::Utf8Prefix(content, 128);
    entry["tag"] = row.TextOf("commit_tag");
    const auto errs = errors_of.find(id);
    entry["errors"] = errs == errors_of.end() ? ordered_json::array() : errs->second;
    entry["thumbnail"] = Thumbnail(row);
    entry["send_after"] = TimeText(row, "send_after");
    entry["created_at"] = TimeText(row, "created_at");
    messages.push_back(std::move(entry));
  }
  auto body = utils::ToOrderedJson(utils::Envelope{.code = 200, .message = "success", .data = json(nullptr)});
  body["data"] = ordered_json::object();
  body["data"]["messages"] = std::move(messages);
  body["data"]["total"] = found.size();
  utils::SendJSON(response, body);
}

void GetThreadSingle(Request& request, Response& response) {
  const auto key = request.Param("sid");
  auto row = FindDelivery(key, AsciiDigits(key));
  if (!row || !*row) {
    utils::SendJSON(response, utils::Envelope{.code = 404, .message = "Message not found"});
    return;
  }
  const auto& d = **row;
  const auto id = d.IntOf("id");
  auto errors_of = delivery::ErrorsOf({id}, delivery::ErrorLogging::kQuiet);
  const auto jid = d.TextOf("jid");
  const auto zero = std::string("0001-01-01T00:00:00Z");
  auto optional_time = [&](std::string_view column) {
    const auto text = TimeText(d, column);
    return text.empty() ? zero : text;
  };
  ordered_json m;
  m["id"] = id;
  m["sid"] = d.TextOf("sid");
  m["jid"] = jid;
  m["whatsapp_id"] = d.TextOf("token");
  m["phone"] = helper::GetPhoneFromWID(jid);
  m["is_group"] = jid.find("@g.us") != std::string::npos;
  m["message_type"] = d.TextOf("message_type");
  m["delivery_status"] = d.TextOf("delivery_status");
  m["message_content"] = d.TextOf("content");
  m["attachment"] = Thumbnail(d);
  m["commit_tag"] = d.TextOf("commit_tag");
  m["priority"] = d.IntOf("priority");
  const auto errs = errors_of.find(id);
  m["delivery_errors"] = errs == errors_of.end() ? ordered_json(nullptr) : errs->second;
  m["send_after"] = optional_time("send_after");
  m["delivered_at"] = optional_time("delivered_at");
  m["read_at"] = optional_time("read_at");
  m["created_at"] = optional_time("created_at");
  // The message's life, after the documented members: its state, when it went out (the delivery loop's
  // final status write is the row's last change) and why it failed.
  const auto status = d.TextOf("delivery_status");
  const auto state =
      inbox::OutboundStateOf(status, d.TimeOf("delivered_at").has_value(), d.TimeOf("read_at").has_value());
  m["state"] = inbox::OutboundStateName(state);
  const auto sent_at = status == "sent" ? TimeText(d, "updated_at") : std::string();
  m["sent_at"] = sent_at.empty() ? ordered_json(nullptr) : ordered_json(sent_at);
  m["failed_reason"] =
      errs == errors_of.end() || errs->second.empty() || state != inbox::OutboundState::kFailed
          ? std::string()
          : errs->second.back().value("error_content", std::string());
  m["details"] = utils::DeliveryDetails(d.TextOf("details"));
  auto body = utils::ToOrderedJson(utils::Envelope{.code = 200, .message = "success", .data = json(nullptr)});
  body["data"] = std::move(m);
  utils::SendJSON(response, body);
}

helper::Result<ResentCopy> ResendDelivery(std::uint64_t id) {
  const auto table = Table(model::kMessageDelivery);
  const auto now = orm::Now();
  ResentCopy copy{.id = 0, .sid = helper::UUIDv4()};
  // One statement: the copy is made only while the original is not pending, so a row that the delivery
  // loop holds right now cannot be queued twice, whatever happens between reading it and this write.
  const std::string columns =
      "rel_id, holder_id, tag_id, contact_id, parent_id, jid, message_type, message_id, content, "
      "attachment, "
      "attachment_name, priority, is_scheduled, is_group, payload, details, send_after_unix, send_after";
  // The copy is a new message: the receipts of the original (delivered_at, read_at, read_status) are not
  // its own, and a receipt for the copy's WhatsApp id only lands on a row that has none yet.
  auto copied = orm::Exec(
      "INSERT INTO " + table + " (sid, " + columns +
          ", commit_tag, attempt, token, delivery_status, read_status, created_at, updated_at) SELECT ?, " +
          columns + ", ?, 0, '', 'pending', 0, ?, ? FROM " + table +
          " WHERE id = ? AND delivery_status <> 'pending'",
      {orm::Text(copy.sid), orm::Text(helper::UUIDv4()), orm::Value{now}, orm::Value{now},
       orm::Int(static_cast<std::int64_t>(id))});
  if (!copied) return copied.error();
  if (*copied == 0) return copy;
  auto newest = orm::QueryInt("SELECT id FROM " + table + " WHERE sid = ?", {orm::Text(copy.sid)});
  if (!newest) return newest.error();
  copy.id = static_cast<std::uint64_t>(*newest);
  return copy;
}

void SingleMessageAction(Request& request, Response& response) {
  const auto key = request.Param("sid");
  const auto action = request.Param("action");
  auto plain = [&](json body) {
    response.SetHeader("Content-Type", "application/json");
    response.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  };
  if (key.empty() || action.empty()) return plain({{"code", 400}, {"message", "Invalid action"}});
  if (action != "resend") return plain({{"code", 400}, {"message", "Action not available"}});
  auto row = FindDelivery(key, helper::IsNumeric(key) && AsciiDigits(key));
  if (!row) {
    logger::Log("Resend: reading the message failed:", row.error().text);
    return plain({{"code", 400}, {"message", "Database error"}});
  }
  if (!*row) return plain({{"code", 400}, {"message", "record not found"}});
  const auto id = static_cast<std::uint64_t>((*row)->IntOf("id"));
  auto copy = ResendDelivery(id);
  if (!copy) {
    logger::Log("Resend: queueing the copy failed:", copy.error().text);
    return plain({{"code", 400}, {"message", "Database error"}});
  }
  if (copy->id == 0) return plain({{"code", 400}, {"message", "Message is still queued"}});
  plain({{"code", 200}, {"data", {{"_id", copy->sid}, {"id", copy->id}}}, {"message", "Message queued"}});
}

}  // namespace zelvora::appserver::api::threads
