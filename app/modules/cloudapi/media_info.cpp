// app/modules/cloudapi/media_info.cpp: see media_info.hpp.
#include "modules/cloudapi/media_info.hpp"

#include <nlohmann/json.hpp>

#include "helper/files.hpp"
#include "model/model.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/uploads.hpp"

namespace zelvora::cloudapi {

helper::Result<std::optional<MediaObject>> FindMedia(std::string_view id) {
  if (id.empty()) return std::optional<MediaObject>();
  auto row = orm::FindFirst(model::kMedia, {{"sid", orm::Text(std::string(id))}});
  if (!row) return row.error();
  if (!row->has_value()) return std::optional<MediaObject>();
  MediaObject media;
  media.id = (*row)->TextOf("sid");
  media.mime_type = (*row)->TextOf("mimetype");
  media.file_path = (*row)->TextOf("file_path");
  media.file_name = (*row)->TextOf("file_name");
  const auto path = utils::GetBaseUploadFolder() + media.file_path;
  auto digest = helper::CalculateFileSHA256(path);
  if (!digest) return std::optional<MediaObject>();  // the row outlived its file
  media.sha256 = *digest;
  media.file_size = helper::FileSize(path);
  return std::optional<MediaObject>(std::move(media));
}

std::string MediaJson(const MediaObject& media, const std::string& url) {
  nlohmann::ordered_json body;
  body["messaging_product"] = "whatsapp";
  body["url"] = url;
  body["mime_type"] = media.mime_type;
  body["sha256"] = media.sha256;
  body["file_size"] = media.file_size;
  body["id"] = media.id;
  return body.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string MediaDownloadPath(std::string_view id) {
  return "/cloudapi/media/" + std::string(id);
}

}  // namespace zelvora::cloudapi
