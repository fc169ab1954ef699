// app/modules/wamd/engine_files.cpp
#include "modules/wamd/engine_files.hpp"

#include <curl/curl.h>
#include <magic.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <vips/vips8>

#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"

namespace zelvora::wamd::files {
namespace {

// Entries must be lower case, because IsLegalFile lowers the sniffed type before comparing. The
// array size has to follow the list: too small doesn't compile, too large leaves empty entries at
// the end.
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

constexpr int kThumbnailSize = 64;
// A profile picture is a few hundred KiB; anything far larger is not one.
constexpr curl_off_t kMaxDownloadBytes = 20 * 1024 * 1024;
// Bounds the whole transfer, connecting included. It is a long because curl_easy_setopt is
// variadic and reads exactly that type for this option.
constexpr long kDownloadTimeoutSeconds = 60;
constexpr const char* kBrowserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:104.0) Gecko/20100101 Firefox/104.0";

struct MagicCloser {
  void operator()(magic_set* m) const { magic_close(m); }
};

// The database is loaded once per thread, on first use. A failed load leaves a null handle that is
// not retried for the life of the thread. The thread keeps ownership, so callers must not close
// the handle.
magic_t ThreadMagic() {
  thread_local std::unique_ptr<magic_set, MagicCloser> handle = [] {
    magic_t m = magic_open(MAGIC_MIME_TYPE);
    // magic_load returns 0 on success, and a null path selects the default database.
    if (m != nullptr && magic_load(m, nullptr) != 0) {
      magic_close(m);
      m = nullptr;
    }
    return std::unique_ptr<magic_set, MagicCloser>(m);
  }();
  return handle.get();
}

// Builds a name only; no file is created. Process id 4321, random value 77 and suffix "-thumb.jpg"
// give "zelvora-4321-77-thumb.jpg" in the system's temporary folder.
std::string TempName(std::string_view suffix) {
  std::random_device random;
  return (std::filesystem::temp_directory_path() /
          ("zelvora-" + std::to_string(::getpid()) + "-" + std::to_string(random()) + std::string(suffix)))
      .string();
}

// libcurl expects the number of bytes consumed, while fwrite counts items, hence the
// multiplication. A short write, as on a full disk, returns less than was offered and makes
// libcurl abort the transfer.
size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

}  // namespace

std::string UploadBase() {
  auto base = appconfig::GetString("app.upload_folder");
  // Stored attachment paths begin with "/", so a trailing slash is dropped here: "/srv/up/"
  // becomes "/srv/up".
  if (!base.empty()) return base.ends_with('/') ? base.substr(0, base.size() - 1) : base;
  base = appsetting::GetString("app.upload_folder");
  // The literal text "<nil>" counts as an unset value.
  if (!base.empty() && base != "<nil>") return base;
  return "/opt/zelvora/uploads";
}

helper::Result<std::string> DetectMime(const std::string& path) {
  if (::access(path.c_str(), R_OK) != 0)
    return helper::MakeError("io", "open " + path + ": cannot read file");
  magic_t magic = ThreadMagic();
  if (magic == nullptr) return helper::MakeError("mime", "MIME detection unavailable");
  // The returned text belongs to the handle and is overwritten by its next use, so it is copied
  // into a string before returning.
  const char* type = magic_file(magic, path.c_str());
  if (type == nullptr) return helper::MakeError("mime", magic_error(magic) ? magic_error(magic) : "unknown");
  return std::string(type);
}

// Only "application/..." types are held against the list: "image/png" and "text/plain" pass,
// "application/pdf" passes as an entry, and "application/x-sharedlib" is refused. A file that
// can't be sniffed is refused with the detection error.
helper::Status IsLegalFile(const std::string& path) {
  auto mime = DetectMime(path);
  if (!mime) return mime.error();
  std::string type = *mime;
  // The lambda takes unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  if (type.size() >= 11 && type.starts_with("application") &&
      std::find(kAllowedApplicationTypes.begin(), kAllowedApplicationTypes.end(), type) ==
          kAllowedApplicationTypes.end()) {
    return helper::MakeError("not_allowed", type + " not allowed");
  }
  return {};
}

helper::Result<std::string> MakeThumbnail(const std::string& image_path) {
  try {
    // Width and height form a box and the aspect ratio is kept, so a 1600x800 picture becomes
    // 64x32.
    auto thumb = vips::VImage::thumbnail(image_path.c_str(), kThumbnailSize,
                                         vips::VImage::option()->set("height", kThumbnailSize));
    // JPEG has no alpha channel, so transparent areas are blended onto white first.
    if (thumb.has_alpha())
      thumb = thumb.flatten(vips::VImage::option()->set("background", std::vector<double>{255}));
    const auto out = TempName("-thumb.jpg");
    thumb.jpegsave(out.c_str());
    return out;
  } catch (const vips::VError& e) {
    return helper::MakeError("image", e.what());
  }
}

helper::Status DownloadFileWithUA(const std::string& dest, const std::string& url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return helper::MakeError("bad_url", "unsupported URL scheme");
  }
  // The partial file sits beside the destination, so the final rename stays within one folder and
  // replaces an existing file in a single step.
  const auto temp = dest + ".part";
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (file == nullptr) return helper::MakeError("io", "cannot write " + dest);
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kBrowserAgent);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed, and the prefix check above sees only the first URL; this keeps later
  // hops to http and https as well.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kDownloadTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, kMaxDownloadBytes);
  // Keeps libcurl from using signals for timeouts, which matters in a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // Closing flushes the buffered tail, so it has to come before the rename.
  std::fclose(file);
  std::error_code ec;
  if (rc != CURLE_OK) {
    std::filesystem::remove(temp, ec);
    return helper::MakeError("download", curl_easy_strerror(rc));
  }
  std::filesystem::rename(temp, dest, ec);
  if (ec) return helper::MakeError("io", ec.message());
  return {};
}

}  // namespace zelvora::wamd::files
