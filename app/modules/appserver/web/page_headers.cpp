// app/modules/appserver/web/page_headers.cpp: see page_headers.hpp.
#include "modules/appserver/web/page_headers.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "helper/encoding.hpp"
#include "modules/appserver/cross_site.hpp"

namespace zelvora::appserver::web {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string Sha256Base64(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return helper::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// The 'sha256-…' sources of every <script> element without a src attribute, over its text as sent.
std::string InlineScriptHashes(std::string_view html) {
  const auto lower = Lower(html);
  std::string sources;
  for (auto open = lower.find("<script"); open != std::string::npos; open = lower.find("<script", open + 1)) {
    const auto tag_end = lower.find('>', open);
    if (tag_end == std::string::npos) break;
    const auto close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    const std::string_view tag(lower.data() + open, tag_end - open);
    if (tag.find(" src=") != std::string_view::npos) continue;
    const auto hash = Sha256Base64(html.substr(tag_end + 1, close - tag_end - 1));
    if (!hash.empty()) sources += " 'sha256-" + hash + "'";
  }
  return sources;
}

}  // namespace

std::string PagePolicy(std::string_view html, std::string_view assets_url) {
  std::string scripts = "'self'";
  if (const auto assets = OriginOf(assets_url); !assets.empty()) scripts += " " + assets;
  scripts += InlineScriptHashes(html);
  return "script-src " + scripts +
         "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'";
}

void SetPageHeaders(Response& response, std::string_view html, std::string_view assets_url) {
  response.SetHeader("Cache-Control", "no-store");
  response.SetHeader("X-Frame-Options", "DENY");
  response.SetHeader("Referrer-Policy", "same-origin");
  response.SetHeader("Content-Security-Policy", PagePolicy(html, assets_url));
}

}  // namespace zelvora::appserver::web
