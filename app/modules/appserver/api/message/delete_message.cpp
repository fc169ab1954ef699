// app/modules/appserver/api/message/delete_message.cpp: DELETE "/api/v1/messages".
// Removes queued rows named by sid or by commit tag. Their errors, metadata and attachments stay: the
// deletion only takes the rows out of the delivery queue and the lists.
#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/model.hpp"
#include "modules/appserver/api/message/delete_request.hpp"
#include "modules/appserver/api/message/message.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/intake/intake_env.hpp"
#include "modules/intake/intake_reply.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/reply.hpp"

namespace zelvora::appserver::api::message {
namespace {

// Bound parameters per statement: far below every driver's limit, however many sids a client sends.
constexpr std::size_t kChunk = 500;

// Rows are deleted by `id`; `sid` is kept for the reply.
struct MatchedRow {
  std::int64_t id;
  std::string sid;
};

// 3 gives "?, ?, ?". The loops that call this run only while rows or sids remain, so `count` is at
// least 1 and the IN list is never empty.
std::string Placeholders(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
  return text;
}

// Adds the rows of one query to those already found. A failed query is logged and adds nothing, so
// the matches of the other queries still count.
void Collect(const helper::Result<std::vector<orm::Row>>& rows, std::vector<MatchedRow>& out) {
  if (!rows) {
    logger::Log("Find messages failed:", rows.error().text);
    return;
  }
  for (const auto& row : *rows) {
    const std::int64_t id = row.IntOf("id");
    // The same row can arrive twice, through its sid and through the tag, or through a sid
    // repeated in two chunks. The scan is linear, so the cost grows with the square of the
    // matches.
    const bool seen = std::any_of(out.begin(), out.end(), [&](const MatchedRow& m) { return m.id == id; });
    if (!seen) out.push_back({id, row.TextOf("sid")});
  }
}

// Sids and tag widen the match: a row qualifies by either one, it need not fit both. Request texts
// travel as bound parameters, and only quoted names and question marks enter the SQL text.
std::vector<MatchedRow> FindMatching(const DeleteRequest& request) {
  const std::string table = orm::QuoteName(orm::TableName(model::kMessageDelivery));
  const std::string select =
      "SELECT " + orm::QuoteName("id") + ", " + orm::QuoteName("sid") + " FROM " + table;
  std::vector<MatchedRow> matched;
  // With 1200 sids the chunks start at 0, 500 and 1000 and hold 500, 500 and 200. Without sids the
  // loop does not run.
  for (std::size_t start = 0; start < request.sids.size(); start += kChunk) {
    const std::size_t count = std::min(kChunk, request.sids.size() - start);
    std::vector<orm::Value> params;
    for (std::size_t i = start; i < start + count; ++i) params.emplace_back(request.sids[i]);
    Collect(orm::Query(select + " WHERE " + orm::QuoteName("sid") + " IN (" + Placeholders(count) +
                           ") ORDER BY " + orm::QuoteName("id"),
                       params),
            matched);
  }
  // An absent tag is "" here; querying with it would match rows whose commit_tag is an empty text.
  if (!request.tag.empty()) {
    Collect(orm::Query(
                select + " WHERE " + orm::QuoteName("commit_tag") + " = ? ORDER BY " + orm::QuoteName("id"),
                {request.tag}),
            matched);
  }
  return matched;
}

// Works from the ids already collected instead of repeating the search, so a row queued with the
// same tag after the lookup is left alone.
void DeleteRows(const std::vector<MatchedRow>& rows) {
  const std::string sql = "DELETE FROM " + orm::QuoteName(orm::TableName(model::kMessageDelivery)) +
                          " WHERE " + orm::QuoteName("id") + " IN (";
  for (std::size_t start = 0; start < rows.size(); start += kChunk) {
    const std::size_t count = std::min(kChunk, rows.size() - start);
    std::vector<orm::Value> params;
    for (std::size_t i = start; i < start + count; ++i) params.emplace_back(rows[i].id);
    if (auto deleted = orm::Exec(sql + Placeholders(count) + ")", params); !deleted) {
      logger::Log("Delete messages failed:", deleted.error().text);
    }
  }
}

}  // namespace

void DeleteMessage(Request& request, Response& response) {
  appsetting::ReloadIfChanged();
  auto parsed = ParseDeleteRequest(request.body);
  if (!parsed) return utils::SendJSONFromString(response, intake::EnvelopeJson(400, "Request invalid"));
  if (!parsed->tag.empty()) logger::Log("Delete message with tag:", parsed->tag);
  const std::vector<MatchedRow> rows = parsed->Empty() ? std::vector<MatchedRow>{} : FindMatching(*parsed);
  if (rows.empty())
    return utils::SendJSONFromString(response, intake::EnvelopeJson(404, "No message to delete"));
  nlohmann::json sids = nlohmann::json::array();
  for (const auto& row : rows) sids.push_back(row.sid);
  DeleteRows(rows);
  utils::SendJSONFromString(
      response,
      nlohmann::json{{"code", 200}, {"data", {{"sid", sids}}}, {"message", "Messages deleted"}}.dump());
}

}  // namespace zelvora::appserver::api::message
