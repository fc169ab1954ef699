// app/modules/appserver/api/media/preview.cpp: stored files handed out by sid or by file name. See media.hpp.
#include "model/model.hpp"
#include "modules/appserver/api/media/media.hpp"
#include "modules/appserver/api/media/stored.hpp"
#include "modules/appserver/static_files.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/access.hpp"
#include "modules/utils/media_links.hpp"
#include "modules/utils/uploads.hpp"

namespace zelvora::appserver::api::media {
namespace {

// "yyyy/mm/dd/name" of the dated preview routes, the part a signed link covers ("" for other routes).
std::string DatedFile(const Request& request) {
  const auto year = request.Param("year");
  if (year.empty()) return "";
  const auto day = request.Param("date").empty() ? request.Param("day") : request.Param("date");
  const auto name = request.Param("file").empty() ? request.Param("filename") : request.Param("file");
  return year + "/" + request.Param("month") + "/" + day + "/" + name;
}

}  // namespace

bool MayPreview(const Request& request, Response& response) {
  appsetting::ReloadIfChanged();
  if (utils::SettingOrEmpty("server.access_media_preview") == "public" || utils::IsLoggedIn(request) ||
      utils::APIRequestIsAuthorized(request))  // the API key reads every stored file through the API anyway
    return true;
  if (const auto file = DatedFile(request);
      !file.empty() && utils::MediaSignatureValid(file, request.Query("expires"), request.Query("signature")))
    return true;
  response.Send(200, "Unauthorized!");
  return false;
}

namespace {

void FileNotFound(Response& response) {
  response.Send(200, "File not found", "text/html; charset=utf-8");
}

// The Media row's stored path matching `where` (one equality), or "" when there is none.
std::string StoredPathWhere(std::string_view column, const std::string& value) {
  auto row = orm::FindFirst(model::kMedia, {{std::string(column), orm::Text(value)}});
  if (!row) logger::Log("Media lookup failed:", row.error().text);
  return row && row->has_value() ? (*row)->TextOf("file_path") : std::string();
}

void SendStored(Response& response, const std::string& file_path) {
  logger::Log("Get file:", utils::GetBaseUploadFolder() + file_path);
  const auto file = file_path.empty() ? std::nullopt : StoredFile(file_path);
  if (file && SendCallerFile(response, *file)) return;
  if (!file_path.empty()) logger::Log("Not found:", utils::GetBaseUploadFolder() + file_path);
  FileNotFound(response);
}

}  // namespace

void ImagePreviewController(Request& request, Response& response) {
  if (!MayPreview(request, response)) return;
  SendStored(response, StoredPathWhere("sid", request.Param("sid")));
}

void ImagePreviewFromPathController(Request& request, Response& response) {
  if (!MayPreview(request, response)) return;
  const auto file = request.Param("file");
  if (file.empty()) return FileNotFound(response);
  // Uploads are named after their row ("<sid><extension>"); other writers name files their own way, so the
  // stored name is what identifies the row.
  auto file_path = StoredPathWhere("file_name", file);
  if (file_path.empty()) file_path = StoredPathWhere("sid", file);
  SendStored(response, file_path);
}

void SetPageRouter(Router& router) {
  for (const std::string prefix : {"", "/account/:account"}) {
    router.Get(prefix + "/media/preview/:sid", ImagePreviewController);
    router.Get(prefix + "/media-preview/uploads/:year/:month/:date/:file", ImagePreviewFromPathController);
    router.Get(prefix + "/download/v1/:year/:month/:date/:file", ImagePreviewFromPathController);
  }
  router.Get("/media/thumbnail/:year/:month/:day/:filename", GetImageThumbnail);
}

}  // namespace zelvora::appserver::api::media
