// app/modules/appserver/api/v2/threads/recipients.cpp: see recipients.hpp.
#include "modules/appserver/api/v2/threads/recipients.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>

#include "helper/phone.hpp"
#include "helper/text.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appserver/api/threads/threads.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/reply.hpp"
#include "modules/utils/uploads.hpp"

namespace zelvora::appserver::api::v2threads {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Resolves the route's "id" for the per-recipient handlers. A malformed id, a failed query and a
// missing row all come back as nullopt, so callers answer each of them with the same NotFound.
std::optional<orm::Row> FindRecipient(const Request& request) {
  const auto text = request.Param("id");
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // from_chars stops at the first non-digit, so the end check is what rejects "12x"; a sign, an
  // empty text or a number beyond 64 bits sets ec. Zero is refused before the database is asked.
  if (ec != std::errc() || end != text.data() + text.size() || id == 0) return std::nullopt;
  auto row = orm::FindById(model::kRecipient, id);
  // Two layers are tested: the outer one is the query's outcome, the inner one whether a row was
  // found.
  if (!row || !*row) return std::nullopt;
  return **row;
}

void NotFound(Response& response) {
  utils::SendJSON(response, utils::Envelope{.code = 404, .message = "Not found", .success = false});
}

}  // namespace

// Shared by the list and by the "contact" member of the messages answer, so a change here alters
// both. Insertion order is the order clients see.
ordered_json TransformApi(const orm::Row& r) {
  const auto jid = r.TextOf("jid");
  // The file name is derived from the jid alone, so whatever stores the pictures must build it the
  // same way for the lookup below to succeed.
  const auto picture =
      helper::GetPhoneFromWID(jid) + "-" + std::to_string(helper::StringToCRC32(jid)) + ".jpg";
  std::error_code ec;
  // With the error_code overload an unreadable folder counts as "no picture" instead of throwing;
  // "photo" is then an empty string, not null. This costs one file system check per recipient
  // listed.
  const bool has_picture = std::filesystem::exists(utils::ProfilePictureFolder() + "/" + picture, ec);
  ordered_json f;
  f["id"] = r.IntOf("id");
  f["jid"] = jid;
  f["phone"] = r.TextOf("phone");
  f["type"] = r.TextOf("recipient_type");
  f["name"] = r.TextOf("name");
  f["stats_draft"] = r.IntOf("total_draft");
  f["stats_sent"] = r.IntOf("total_delivered");
  f["stats_error"] = r.IntOf("total_error");
  f["stats_total"] = r.IntOf("total_message");
  f["preview"] = r.TextOf("preview");
  f["photo"] = has_picture ? "/profile-picture/" + picture : std::string();
  f["flagged"] = r.IntOf("flagged") == 1;
  f["payload"] = nullptr;
  f["onwa"] = r.IntOf("on_whatsapp") != 0;
  return f;
}

void GetRecipients(Request&, Response& response) {
  auto rows = orm::FindWhere(model::kRecipient, {},
                             {.column = "updated_at", .direction = orm::Direction::kDescending});
  // The data member starts as null and is replaced below by an ordered_json, because plain json
  // sorts its object keys and would lose the member order.
  auto body = utils::ToOrderedJson(
      utils::Envelope{.code = 200, .message = "Get recipient list", .data = json(nullptr)});
  ordered_json data = ordered_json::object();
  // These defaults stay when the query fails or the table is empty: clients get null and 0 rather
  // than an empty array.
  data["recipients"] = nullptr;
  data["total"] = 0;
  if (rows && !rows->empty()) {
    data["recipients"] = ordered_json::array();
    for (const auto& row : *rows) data["recipients"].push_back(TransformApi(row));
    data["total"] = rows->size();
  }
  body["data"] = std::move(data);
  utils::SendJSON(response, body);
}

void GetRecipientMessages(Request& request, Response& response) {
  const auto recipient = FindRecipient(request);
  if (!recipient) return NotFound(response);
  // This list sets no upper bound on the page size; the offset still cannot overflow.
  const auto query = threads::ReadListQuery(request, std::numeric_limits<std::int64_t>::max());
  const auto jid = recipient->TextOf("jid");

  const auto deliveries = orm::QuoteName(orm::TableName(model::kMessageDelivery));
  const auto errors = orm::QuoteName(orm::TableName(model::kMessageError));
  auto total_count = orm::Count(model::kMessageDelivery, {{"jid", orm::Text(jid)}});
  const std::int64_t total = total_count ? *total_count : 0;
  std::string sql =
      "SELECT d.id, d.sid, d.message_type, d.attachment, d.token, d.delivery_status, d.content, "
      "d.send_after, "
      "d.created_at, d.updated_at, COALESCE((SELECT JSON_ARRAYAGG(JSON_OBJECT('error_type', me.error_type, "
      "'content', me.content, 'is_private', me.is_private)) FROM " +
      errors + " me WHERE me.message_id = d.id), '[]') AS message_errors FROM " + deliveries +
      " d WHERE d.jid = ? ORDER BY " + (query.sort_by == "date" ? "d.send_after" : "d.id") +
      (query.sort == "asc" ? " ASC" : " DESC") + " LIMIT ? OFFSET ?";
  if (orm::DBType() == orm::Dialect::kSqlite) {
    for (auto at = sql.find("JSON_ARRAYAGG"); at != std::string::npos; at = sql.find("JSON_ARRAYAGG"))
      sql.replace(at, 13, "json_group_array");
    for (auto at = sql.find("JSON_OBJECT"); at != std::string::npos; at = sql.find("JSON_OBJECT"))
      sql.replace(at, 11, "json_object");
  }
  auto rows = orm::Query(sql, {orm::Text(jid), orm::Int(query.limit), orm::Int(query.Offset())});
  ordered_json items = nullptr;
  if (rows) {
    for (const auto& row : *rows) {
      ordered_json item;
      item["id"] = row.IntOf("id");
      item["_id"] = row.TextOf("sid");
      item["type"] = row.TextOf("message_type");
      item["attachment"] = utils::AttachmentLink(row.TextOf("attachment"));
      item["waid"] = row.TextOf("token");
      item["status"] = row.TextOf("delivery_status");
      item["content"] = row.TextOf("content");
      item["delivery_date"] = row.TextOf("send_after");
      auto parsed = ordered_json::parse(row.TextOf("message_errors"), nullptr, false);
      item["errors"] = parsed.is_discarded() ? ordered_json(nullptr) : parsed;
      item["created_at"] = row.TextOf("created_at");
      item["updated_at"] = row.TextOf("updated_at");
      items.push_back(std::move(item));
    }
  }
  auto body = utils::ToOrderedJson(
      utils::Envelope{.code = 200, .message = "Get recipient messages", .data = json(nullptr)});
  ordered_json data = ordered_json::object();
  data["contact"] = TransformApi(*recipient);
  data["items"] = std::move(items);
  data["jid"] = jid;
  data["pagination"] = threads::Pagination(query, total);
  body["data"] = std::move(data);
  utils::SendJSON(response, body);
}

// The recipient is looked up before the action is read, so an unknown id answers NotFound whatever
// the action.
void RecipientAction(Request& request, Response& response) {
  const auto recipient = FindRecipient(request);
  if (!recipient) return NotFound(response);
  if (request.Param("action") == "clear-flag") {
    (void)orm::UpdateById(model::kRecipient, static_cast<std::uint64_t>(recipient->IntOf("id")),
                          {{"flagged", orm::Int(0)}});
    utils::SendJSON(response, utils::Envelope{.code = 200, .message = "Flag cleared", .success = true});
    return;
  }
  utils::SendJSON(response, utils::Envelope{.code = 200, .message = "Get recipient list", .success = true});
}

}  // namespace zelvora::appserver::api::v2threads
