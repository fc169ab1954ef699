// app/helper/download.cpp: bounded download-to-file on libcurl.
#include "helper/download.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "helper/files.hpp"

namespace zelvora::helper {
namespace {

// Streams one HTTP or HTTPS body through libcurl into a temporary file that takes the
// destination's place only on success. Download sets up the handle, checks the URL, creates the
// file and runs the transfer, during which curl passes the body piece by piece to WriteToSink. Why
// a transfer was stopped is left in Sink or the address gate, since curl's own code is less exact,
// and Download looks there first. The handle holds bare pointers to gate, sink and header list, so
// these must live until curl_easy_perform returns.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Where the write callback puts the body; it stops the transfer at the first error or at the size limit.
struct Sink {
  // Borrowed: Download owns the file and decides whether it is committed.
  ReplacingFile* file;
  std::int64_t max_bytes;
  std::int64_t received = 0;
  bool too_large = false;
  std::optional<Error> write_error;
};

size_t WriteToSink(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  // Counted before writing, so the piece that crosses the limit is not written: with a limit of
  // 100 and 90 received, a piece of 20 makes 110 and stops the transfer. Exactly 100 passes.
  sink->received += static_cast<std::int64_t>(bytes);
  if (sink->received > sink->max_bytes) {
    sink->too_large = true;
    return 0;  // any other count than `bytes` aborts the transfer
  }
  if (auto written = sink->file->Write(std::string_view(data, bytes)); !written) {
    sink->write_error = written.error();
    return 0;
  }
  return bytes;
}

enum class Identity { kLibraryDefault, kBrowser };

Status Download(std::string_view destination, std::string_view url, const DownloadLimits& limits,
                Identity identity) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return MakeError("transport", "cannot start a transfer");
  const std::string address(url);
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
  ApplyTransportPolicy(handle, limits.transport);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // timeouts without SIGALRM: safe beside other threads
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_time.count() * 1000));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_time.count() * 1000));
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");  // the limit counts decoded bytes
  AddressGate gate{.reach = limits.reach, .allowed_internal = limits.allowed_internal};
  InstallAddressGate(handle, gate);
  std::unique_ptr<curl_slist, HeaderListDeleter> headers;
  if (identity == Identity::kBrowser) {
    const std::string agent = "User-Agent: " + std::string(kBrowserUserAgent);
    headers.reset(curl_slist_append(nullptr, agent.c_str()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  }
  {
    // Parse the URL before any file is touched: an unusable URL changes nothing.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
      return MakeError("bad_url", "unusable URL");
    }
    char* scheme = nullptr;
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
    const bool allowed = scheme != nullptr && SchemeAllowed(scheme, limits.transport);
    curl_free(scheme);
    if (!allowed) return MakeError("bad_url", "the link's scheme is not allowed here");
  }

  auto file = ReplacingFile::Create(destination);
  if (!file) return file.error();
  Sink sink{.file = &*file, .max_bytes = limits.max_bytes, .write_error = std::nullopt};
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteToSink);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);

  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK && gate.refused) return MakeError("refused", "the link points to an internal address");
  if (sink.write_error) return *sink.write_error;
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return MakeError("too_large", "download larger than " + std::to_string(limits.max_bytes) + " bytes");
  }
  if (code != CURLE_OK) return MakeError("transport", curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) return MakeError("http_status", "download answered HTTP " + std::to_string(status));
  return file->Commit();
}

}  // namespace

Status DownloadFile(std::string_view destination, std::string_view url, const DownloadLimits& limits) {
  return Download(destination, url, limits, Identity::kLibraryDefault);
}

Status DownloadFileWithUA(std::string_view destination, std::string_view url, const DownloadLimits& limits) {
  return Download(destination, url, limits, Identity::kBrowser);
}

}  // namespace zelvora::helper
