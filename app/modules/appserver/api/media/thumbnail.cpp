// app/modules/appserver/api/media/thumbnail.cpp: the media grid's thumbnails. See media.hpp.
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "helper/files.hpp"
#include "helper/folders.hpp"
#include "helper/images.hpp"
#include "modules/appserver/api/media/media.hpp"
#include "modules/appserver/api/media/stored.hpp"
#include "modules/appserver/static_files.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/uploads.hpp"

namespace zelvora::appserver::api::media {
namespace fs = std::filesystem;
namespace {

constexpr unsigned kThumbnailSide = 150;
// Larger stored files are not decoded for a thumbnail: camera images are a few MB, and the decode of a
// file this size already costs seconds of CPU.
constexpr std::uintmax_t kMaxThumbnailSourceBytes = 32 * 1024 * 1024;
// Files whose decoding failed, remembered so that asking again costs a stat instead of a decode.
constexpr std::size_t kRememberedFailures = 1024;

// A grey document-with-picture icon for files that are not there.
constexpr std::string_view kPlaceholderSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="150" height="150" viewBox="0 0 4.5 4.5">)"
    R"(<path fill="#70777f" d="M1 .5h1.8L3.6 1.3v2.7H1z" opacity=".35"/>)"
    R"(<path fill="#70777f" d="M1.3 3.5l.7-.9.5.6.4-.4.5.7z"/>)"
    R"(<path fill="#70777f" d="M1.9 2.1a.3.3 0 1 0 0-.01z"/></svg>)";

// "yyyy/mm/dd/name" from the four route values, or nullopt when one of them is not a plain name.
std::optional<std::string> RelativeImagePath(const Request& request) {
  std::string relative;
  for (const auto* key : {"year", "month", "day", "filename"}) {
    const auto value = request.Param(key);
    if (!helper::JoinInside("", value)) return std::nullopt;
    // The slash goes in front of later values only: "2024", "05", "01", "a.png" give
    // "2024/05/01/a.png". KeptThumbnail depends on there being no leading slash.
    relative += (relative.empty() ? "" : "/") + value;
  }
  return relative;
}

// True when `kept` exists and was written after the image last changed.
bool IsCurrent(const fs::path& kept, const fs::path& image) {
  std::error_code ec;
  const auto kept_time = fs::last_write_time(kept, ec);
  // The usual result of the first request for an image: nothing is kept yet.
  if (ec) return false;
  const auto image_time = fs::last_write_time(image, ec);
  // `ec` has to be tested first, because a failed read yields the smallest possible time and any
  // thumbnail would then look newer than its image. Equal times count as current.
  return !ec && kept_time >= image_time;
}

// What identifies one version of a file: a rewritten file is tried again.
struct FileVersion {
  fs::file_time_type written;
  std::uintmax_t size = 0;
  bool operator==(const FileVersion&) const = default;
};

std::optional<FileVersion> VersionOf(const fs::path& file) {
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  return FileVersion{written, size};
}

// The files that failed to decode, the oldest forgotten first beyond kRememberedFailures.
class FailedDecodes {
 public:
  bool Contains(const std::string& file, const FileVersion& version) {
    std::lock_guard lock(mutex_);
    const auto it = failed_.find(file);
    return it != failed_.end() && it->second == version;
  }
  void Add(const std::string& file, const FileVersion& version) {
    std::lock_guard lock(mutex_);
    if (failed_.insert_or_assign(file, version).second) order_.push_back(file);
    while (order_.size() > kRememberedFailures) {
      failed_.erase(order_.front());
      order_.pop_front();
    }
  }

 private:
  std::mutex mutex_;  // guards: failed_, order_
  std::unordered_map<std::string, FileVersion> failed_;
  std::deque<std::string> order_;  // insertion order of failed_'s keys
};

FailedDecodes& Failures() {
  static FailedDecodes failures;
  return failures;
}

void SendThumbnail(Response& response, std::string jpeg) {
  response.Send(200, std::move(jpeg), "image/jpeg");
  SetUntrustedFileHeaders(response, "image/jpeg");
}

}  // namespace

void GetImageThumbnail(Request& request, Response& response) {
  if (!MayPreview(request, response)) return;
  const fs::path folder = utils::UploadMountFolder();
  const auto relative = RelativeImagePath(request);
  const auto image = relative ? ResolveInside(folder, *relative) : std::nullopt;
  const auto kept = image ? KeptThumbnail(folder, *relative) : fs::path();
  if (image && IsCurrent(kept, *image)) {
    if (auto jpeg = ReadWholeFile(kept)) return SendThumbnail(response, std::move(*jpeg));
  }
  const auto version = image ? VersionOf(*image) : std::nullopt;
  const auto undecodable = [&] { response.Send(400, "Failed to decode image"); };
  if (version && Failures().Contains(image->string(), *version)) return undecodable();
  if (version && version->size > kMaxThumbnailSourceBytes) {
    Failures().Add(image->string(), *version);
    return undecodable();
  }
  const auto bytes = version ? ReadWholeFile(*image) : std::nullopt;
  if (!bytes) {
    response.Send(200, std::string(kPlaceholderSvg), "image/svg+xml");
    SetUntrustedFileHeaders(response, "image/svg+xml");
    return;
  }
  // No waiting for a turn: the request is answered at once, and a client may simply ask again.
  auto jpeg = helper::GetImageTumbnail(*bytes, kThumbnailSide, kThumbnailSide,
                                       helper::ResizeKernel::kLanczos3, std::chrono::milliseconds(0));
  if (!jpeg && jpeg.error().code == "busy") {
    response.Send(503, "Server busy");
    response.SetHeader("Retry-After", "1");
    return;
  }
  if (!jpeg) {
    Failures().Add(image->string(), *version);
    return undecodable();
  }
  std::error_code ec;
  fs::create_directories(kept.parent_path(), ec);
  if (auto saved = helper::WriteFileReplacing(kept.string(), *jpeg); !saved)
    logger::Log("Keep thumbnail failed:", saved.error().text);
  SendThumbnail(response, std::move(*jpeg));
}

}  // namespace zelvora::appserver::api::media
