// app/helper/download.hpp: fetches a URL into a file, bounded in size and time.
// The body goes to a temporary file beside the destination that replaces it only after the whole body
// arrived, so a refused, broken or oversized transfer leaves no file (and no partial file) behind.
// Only http and https are fetched (redirects too, at most kMaxRedirects; https alone under a kHttpsOnly
// policy); certificates are verified.
// An HTTP error status (400 and up) is a failure: an error page is never saved as the file asked for.
// Thread: any; each call uses its own transfer handle and waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "helper/address_gate.hpp"
#include "helper/result.hpp"
#include "helper/transport_policy.hpp"

namespace zelvora::helper {

struct DownloadLimits {
  std::int64_t max_bytes = 100LL * 1024 * 1024;  // WhatsApp refuses larger media anyway
  std::chrono::seconds total_time{300};          // whole transfer, redirects included
  std::chrono::seconds connect_time{20};
  Reach reach = Reach::kPublicOnly;
  // With kPublicOnly: internal addresses and networks that may still be reached (comma-separated,
  // "10.1.2.3, 192.168.0.0/16"), e.g. a media server of the operator's own network.
  std::string allowed_internal{};
  TransportPolicy transport{};  // http and https, the system's certificate store
};

inline constexpr long kMaxRedirects = 10;

// The browser identity DownloadFileWithUA sends: some image hosts answer only browsers.
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:104.0) Gecko/20100101 Firefox/104.0";

// GET `url` into `destination` (mode 0666 before the umask, replacing an existing file).
// Error codes: "bad_url", "refused" (an internal address under kPublicOnly), "transport", "http_status",
// "too_large", "io".
Status DownloadFile(std::string_view destination, std::string_view url, const DownloadLimits& limits = {});

// The same with the header "User-Agent: <kBrowserUserAgent>" (profile pictures).
Status DownloadFileWithUA(std::string_view destination, std::string_view url,
                          const DownloadLimits& limits = {});

}  // namespace zelvora::helper
