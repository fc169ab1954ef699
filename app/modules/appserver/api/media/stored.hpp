// app/modules/appserver/api/media/stored.hpp: where the media group finds stored files and kept thumbnails.
// Thread: any.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvora::appserver::api::media {

// The existing regular file a Media row's `file_path` ("/yyyy/mm/dd/name") names below the upload base;
// nullopt when it is missing or would lie outside the base (through ".." or a link).
std::optional<std::filesystem::path> StoredFile(std::string_view file_path);

// The thumbnail kept for the image at `relative` ("yyyy/mm/dd/name") below the thumbnail folder: a JPEG
// in a hidden folder of its own there, mirroring the dated folders.
std::filesystem::path KeptThumbnail(const std::filesystem::path& folder, std::string_view relative);

// Removes a file and its kept thumbnail; a missing file is no error. Failures are logged.
void RemoveStoredFile(std::string_view file_path);

}  // namespace zelvora::appserver::api::media
