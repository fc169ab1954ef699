// app/modules/appserver/api/media/media.cpp: the "/api/v1/media" handlers. See media.hpp.
#include "modules/appserver/api/media/media.hpp"

#include <filesystem>
#include <system_error>

#include "helper/files.hpp"
#include "helper/mimetype.hpp"
#include "helper/random.hpp"
#include "model/model.hpp"
#include "modules/appserver/api/media/stored.hpp"
#include "modules/appserver/api/threads/threads.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/media_intake.hpp"
#include "modules/utils/reply.hpp"
#include "modules/utils/uploads.hpp"

namespace zelvora::appserver::api::media {
namespace {

using nlohmann::json;

// Stores, lists, describes and deletes uploaded media, where each item is a file on disk plus a
// row in the media table. An upload writes the file first, then checks it, then saves the row, and
// removes the file again if either later step fails. Deletion runs the other way, row before file,
// and is refused while a pending delivery still uses the attachment. Rows are found by sid, the
// identifier clients see, and Item gives them the same JSON shape in the list and in the single
// lookup.
constexpr std::string_view kInvalidInput = "Invalid input data";
// A page is built in memory: the dashboard asks for 24 or 100; a caller asking for millions gets this.
constexpr std::int64_t kMaxLimit = 1000;
// Item reads its columns by name from rows selected with this list, so a member added there needs
// its column here too.
constexpr std::string_view kColumns =
    "id, sid, mimetype, file_type, file_name, file_size, file_path, created_at, updated_at";

// Leaving out data passes no value at all, which is distinct from passing a JSON null. The
// handlers return this void call directly to send a reply and stop in one statement.
void Reply(Response& response, int code, std::string message, std::optional<json> data = std::nullopt) {
  utils::SendJSON(response,
                  utils::Envelope{.code = code, .message = std::move(message), .data = std::move(data)});
}

std::string TimeText(const orm::Row& row, std::string_view column) {
  const auto time = row.TimeOf(column);
  return time ? orm::ToRfc3339(*time) : std::string();
}

// _id carries the sid used in the routes, while id is the row number. The size is passed on as the
// stored text, not as a number.
nlohmann::ordered_json Item(const orm::Row& row) {
  return {{"id", row.IntOf("id")},
          {"_id", row.TextOf("sid")},
          {"mimetype", row.TextOf("mimetype")},
          {"type", row.TextOf("file_type")},
          {"name", row.TextOf("file_name")},
          {"size", row.TextOf("file_size")},
          {"url", row.TextOf("file_path")},
          {"created_at", TimeText(row, "created_at")},
          {"updated_at", TimeText(row, "updated_at")}};
}

std::string MediaTable() {
  return orm::QuoteName(orm::TableName(model::kMedia));
}

// Has three outcomes: an error when the query fails, an empty optional when no row matches, and
// the row itself. The handlers need the difference to answer 500 or 404.
helper::Result<std::optional<orm::Row>> FindBySid(const std::string& sid) {
  auto rows =
      orm::Query("SELECT " + std::string(kColumns) + " FROM " + MediaTable() + " WHERE sid = ? LIMIT 1",
                 {orm::Text(sid)});
  if (!rows) return rows.error();
  if (rows->empty()) return std::optional<orm::Row>();
  return std::optional<orm::Row>(std::move(rows->front()));
}

}  // namespace

void UploadMedia(Request& request, Response& response) {
  logger::Log("Upload media request from:", request.remote_ip);
  auto record = utils::SaveUploadedBytes(request.body);
  if (!record) {
    if (record.error().code == "refused")
      return Reply(response, 400, "An error occured: " + record.error().text);
    if (record.error().code == "disk") return Reply(response, 400, "Disk not writable");
    return Reply(response, 400, std::string(kInvalidInput));
  }
  const auto kib = std::stoll(record->file_size);
  Reply(response, 200, "Media uploaded",
        json{{"id", record->sid},
             {"filename", record->file_name},
             {"filesize", std::to_string(kib / 1024) + " MB"}});
}

void CollectionMedia(Request& request, Response& response) {
  const auto query = threads::ReadListQuery(request, kMaxLimit);
  const auto direction = query.sort == "asc" ? " ASC" : " DESC";
  // Every value of the statement is bound or comes from the fixed choices above.
  const std::string order = query.sort_by == "date"
                                ? std::string("created_at") + direction + ", id" + direction
                                : std::string("id") + direction;
  auto rows = orm::Query("SELECT " + std::string(kColumns) + " FROM " + MediaTable() + " ORDER BY " + order +
                             " LIMIT ? OFFSET ?",
                         {orm::Int(query.limit), orm::Int(query.Offset())});
  auto total = orm::Count(model::kMedia);
  if (!rows || !total) logger::Log("Media list failed:", !rows ? rows.error().text : total.error().text);
  const std::int64_t count = total && rows ? *total : 0;

  nlohmann::ordered_json items = nullptr;
  if (rows && total)
    for (const auto& row : *rows) items.push_back(Item(row));
  // The envelope's members in ascending order like every other reply: "data" keeps its place before
  // "message".
  auto body = utils::ToOrderedJson(utils::Envelope{.code = 200, .message = "Api v1", .data = json(nullptr)});
  body["data"] =
      nlohmann::ordered_json{{"items", std::move(items)}, {"pagination", threads::Pagination(query, count)}};
  utils::SendJSON(response, body);
}

void DownloadMedia(Request& request, Response& response) {
  auto row = FindBySid(request.Param("sid"));
  if (!row) return Reply(response, 500, "Database error");
  if (!row->has_value()) return Reply(response, 404, "Media not found");
  // The envelope's members in ascending order like every other reply: "data" keeps its place before
  // "message".
  auto body = utils::ToOrderedJson(utils::Envelope{.code = 200, .message = "Api v1", .data = json(nullptr)});
  body["data"] = Item(**row);
  utils::SendJSON(response, body);
}

helper::Status RemoveMediaItem(const std::string& sid) {
  auto row = FindBySid(sid);
  if (!row) return helper::MakeError("db", row.error().text);
  if (!row->has_value()) return helper::MakeError("not_found", "Media not found");
  const auto file_path = (*row)->TextOf("file_path");
  // A queued message still needs its attachment: removing it would leave the message retried forever.
  auto in_use =
      orm::QueryInt("SELECT COUNT(*) FROM " + orm::QuoteName(orm::TableName(model::kMessageDelivery)) +
                        " WHERE delivery_status = ? AND attachment = ?",
                    {orm::Text("pending"), orm::Text(file_path)});
  if (!in_use) return helper::MakeError("db", in_use.error().text);
  if (*in_use > 0) return helper::MakeError("in_use", "Media is used by a pending message");
  auto removed = orm::DeleteById(model::kMedia, static_cast<std::uint64_t>((*row)->IntOf("id")));
  if (!removed) return helper::MakeError("db", removed.error().text);
  RemoveStoredFile(file_path);
  return {};
}

void DeleteMedia(Request& request, Response& response) {
  const auto sid = request.Param("sid");
  auto removed = RemoveMediaItem(sid);
  if (!removed && removed.error().code == "db") return Reply(response, 500, "Database error");
  if (!removed && removed.error().code == "not_found") return Reply(response, 404, "Media not found");
  if (!removed) return Reply(response, 409, removed.error().text);
  Reply(response, 200, "Media deleted", json{{"id", sid}});
}

// The :sid part must keep its name, since the handlers read it with Param("sid").
void SetApiRouter(Router& router) {
  router.Post("/api/v1/media", UploadMedia);
  router.Get("/api/v1/media", CollectionMedia);
  router.Get("/api/v1/media/:sid", DownloadMedia);
  router.Delete("/api/v1/media/:sid", DeleteMedia);
}

}  // namespace zelvora::appserver::api::media
