// app/modules/cloudapi/media_info.hpp: a media-library row as the Cloud API's media object. Media ids of
// the Cloud routes are the rows' sids: an upload answers one, a send by media id names one, and an inbound
// attachment's id in the Cloud webhook is the row its file was saved as.
// Thread: any (database reads, file hashing).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "helper/result.hpp"

namespace zelvora::cloudapi {

struct MediaObject {
  std::string id;  // the row's sid
  std::string mime_type;
  std::string sha256;          // of the stored file, lower-case hex
  std::int64_t file_size = 0;  // bytes
  std::string file_path;       // below the upload base ("/2026/12/15/<name>")
  std::string file_name;
};

// The row with that sid and its stored file; nullopt when there is no such row or its file is gone.
helper::Result<std::optional<MediaObject>> FindMedia(std::string_view id);

// {"messaging_product":"whatsapp","url","mime_type","sha256","file_size","id"}.
std::string MediaJson(const MediaObject& media, const std::string& url);

// Where a media object's file is downloaded (with the bearer token): "<base>/cloudapi/media/<id>".
std::string MediaDownloadPath(std::string_view id);

}  // namespace zelvora::cloudapi
