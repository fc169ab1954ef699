// app/modules/utils/uploads.cpp: upload folders and the upload type policy.
#include "modules/utils/uploads.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "helper/files.hpp"
#include "helper/folders.hpp"
#include "helper/mimetype.hpp"
#include "helper/timeutil.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appconfig/detail/config_path.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/access.hpp"

namespace zelvora::utils {
namespace {

// Chooses the folders for uploads and profile pictures and decides which file types may be stored.
// The upload base is resolved again on each call from configuration, setting and built-in default,
// and the dated folder is built on top of it. The type check detects a file's MIME type and then
// applies a policy that refuses only unlisted "application" types. Nothing is cached here, so a
// changed setting counts from the next call.
constexpr std::string_view kUploadFolderKey = "app.upload_folder";  // both a setting and a configuration key

// The "application/..." types an upload may have; everything else under "application" (executables,
// installers, the older binary Word and PowerPoint formats, unknown binary data) is refused.
constexpr std::array<std::string_view, 17> kAllowedApplicationTypes = {
    "application/pdf",
    "application/x-zip",
    "application/zip",
    "application/x-zip-compressed",
    "application/s-compressed",
    "application/msexcel",
    "application/x-msexcel",
    "application/x-ms-excel",
    "application/x-excel",
    "application/x-dos_ms_excel",
    "application/xls",
    "application/x-xls",
    "application/vnd.ms-excel",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
    "application/x-photoshop",
};

constexpr std::string_view kApplicationPrefix = "application";

}  // namespace

std::string UploadMountFolder() {
  auto folder = appconfig::GetString(kUploadFolderKey);
  return folder.empty() ? SettingOrEmpty(kUploadFolderKey) : folder;
}

std::string GetBaseUploadFolder() {
  std::string setting = appsetting::GetString(kUploadFolderKey);
  if (appconfig::detail::IsTemporaryBuildFolder(setting)) setting = kDefaultUploadFolder;
  // Checked after the replacement above, so a setting that pointed into a build folder is now
  // judged by whether the default folder exists.
  const bool setting_exists = helper::FolderExists(setting);

  std::string configured = appconfig::GetString(kUploadFolderKey);
  if (configured.empty()) return setting_exists ? setting : std::string(kDefaultUploadFolder);
  if (configured.back() == '/') configured.pop_back();  // only one: "x//" keeps "x/"
  if (helper::FolderExists(configured)) return configured;
  // A configured folder that is missing does not end the search: the setting gets its turn before
  // the default.
  return setting_exists ? setting : std::string(kDefaultUploadFolder);
}

std::string AttachmentLink(std::string_view attachment, std::string_view base_url) {
  if (attachment.starts_with("http://") || attachment.starts_with("https://")) return std::string(attachment);
  const auto slash = attachment.rfind('/');
  const auto name = slash == std::string_view::npos ? attachment : attachment.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  return std::string(base_url) + (attachment.starts_with('/') ? "/uploads" : "/uploads/") +
         std::string(attachment);
}

std::string GetUploadFolder() {
  // Flooring the local time, not UTC, makes the folder change at local midnight: 23:30 UTC is
  // already the next day at UTC+7.
  const auto today = date::floor<date::days>(helper::WaktuSekarang().get_local_time());
  const std::string path = GetBaseUploadFolder() + "/" + date::format("%Y/%m/%d", today);
  std::error_code ec;
  // The error_code overload does not throw, and a folder that already exists is no error.
  std::filesystem::create_directories(path, ec);
  if (ec) logger::Log(ec.message());
  return path;
}

bool IsAllowedUploadType(std::string_view mime) {
  std::string lower(mime);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!lower.starts_with(kApplicationPrefix)) return true;
  // The whole string must match, so "Application/PDF" passes once lowered, while "application/pdf;
  // x=y" does not.
  return std::find(kAllowedApplicationTypes.begin(), kAllowedApplicationTypes.end(), lower) !=
         kAllowedApplicationTypes.end();
}

helper::Status IsLegalFile(std::string_view path) {
  const auto detected = helper::DetectFileType(path);
  // A detection failure is returned as it is, before the policy runs, so callers can tell an
  // unreadable file from a refused type.
  if (!detected) return detected.error();
  if (IsAllowedUploadType(detected->mime)) return {};
  const std::string refusal = detected->mime + " not allowed";
  logger::Log(refusal);
  return helper::MakeError("not_allowed", refusal);
}

std::string ProfilePictureFolder() {
  std::string base = appconfig::GetString("app.profile_picture_dir");
  if (base.empty()) base = helper::GetBasePath();
  return base + "/uploads/profile";
}

}  // namespace zelvora::utils
