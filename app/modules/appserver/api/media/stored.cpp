// app/modules/appserver/api/media/stored.cpp: see stored.hpp.
#include "modules/appserver/api/media/stored.hpp"

#include <system_error>

#include "modules/appserver/static_files.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/uploads.hpp"

namespace zelvora::appserver::api::media {
namespace fs = std::filesystem;
namespace {

// Hidden, so the dated folders stay as the writers of uploads made them.
constexpr std::string_view kThumbnailFolder = ".thumbnails";

// An empty optional means the lookup gave nothing to remove. The error_code overload keeps a
// failure from throwing, and a file that vanished since the lookup sets no error, so neither case
// is logged.
void RemoveLogged(const std::optional<fs::path>& file) {
  if (!file) return;
  std::error_code ec;
  fs::remove(*file, ec);
  if (ec) logger::Log("Remove file failed:", file->string(), ec.message());
}

}  // namespace

std::optional<fs::path> StoredFile(std::string_view file_path) {
  return ResolveInside(utils::GetBaseUploadFolder(), file_path);
}

fs::path KeptThumbnail(const fs::path& folder, std::string_view relative) {
  // The suffix is added to the full name, so "a.png" and "a.gif" keep separate thumbnails.
  // `relative` must not start with a slash: an absolute right side would replace the folder.
  return folder / kThumbnailFolder / (std::string(relative) + ".jpg");
}

void RemoveStoredFile(std::string_view file_path) {
  RemoveLogged(StoredFile(file_path));
  const fs::path thumbnails = fs::path(utils::UploadMountFolder()) / kThumbnailFolder;
  // Must follow the naming in KeptThumbnail, or thumbnails outlive their image.
  RemoveLogged(ResolveInside(thumbnails, std::string(file_path) + ".jpg"));
}

}  // namespace zelvora::appserver::api::media
