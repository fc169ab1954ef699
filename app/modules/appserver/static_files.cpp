// app/modules/appserver/static_files.cpp: see static_files.hpp.
#include "modules/appserver/static_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <utility>

namespace zelvora::appserver {
namespace fs = std::filesystem;

// Finds the file a request path names below a folder, picks its content type from the extension,
// reads it whole into memory and fills the response. The path is checked twice: first as text,
// segment by segment, then as a canonical path with links resolved. SendCallerFile chains the
// reading, typing and header steps but does no path check of its own, so its callers must pass a
// path they have already settled. Nothing here keeps state between calls.
std::optional<fs::path> ResolveInside(const fs::path& folder, std::string_view tail) {
  if (tail.find('\0') != std::string_view::npos || tail.find('\\') != std::string_view::npos)
    return std::nullopt;
  fs::path relative;
  while (!tail.empty()) {
    const auto slash = tail.find('/');
    const auto segment = tail.substr(0, slash);
    // The last segment has no slash, so tail becomes empty and ends the loop. "css//./a.css"
    // yields css, an empty segment, "." and a.css, which leaves css/a.css.
    tail = slash == std::string_view::npos ? std::string_view{} : tail.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return std::nullopt;  // never climb, even when it would stay inside
    relative /= std::string(segment);
  }
  if (relative.empty()) return std::nullopt;  // the folder itself: no listing
  std::error_code ec;
  const auto root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  // A missing file or a dangling link sets ec here and ends as nullopt.
  const auto file = fs::canonical(root / relative, ec);  // follows links: checked against root below
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  // Compares whole path components, not characters: with root /srv/www, the file /srv/www-old/a
  // stops at www against www-old, so root_end falls short of the end and the file is refused.
  const auto [root_end, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (root_end != root.end()) return std::nullopt;
  return file;
}

bool IsDashboardAssetName(std::string_view relative_path) {
  // What scripts/build-web.sh puts into the folder (the Vite build and Swagger UI), and what a build of
  // the dashboard may add: icons, pictures, fonts. JSON is absent on purpose: it is data, not a page part.
  static constexpr std::string_view kAssetExtensions[] = {
      ".js",  ".mjs",  ".css", ".html", ".svg",   ".png", ".jpg", ".jpeg",
      ".gif", ".webp", ".ico", ".woff", ".woff2", ".ttf", ".map",
  };
  std::string_view last;
  for (std::string_view rest = relative_path; !rest.empty();) {
    const auto slash = rest.find('/');
    const auto segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (segment.empty()) continue;
    if (segment.front() == '.') return false;
    last = segment;
  }
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(last.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(std::begin(kAssetExtensions), std::end(kAssetExtensions), ext) !=
         std::end(kAssetExtensions);
}

std::string MimeTypeFor(const fs::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".pdf", "application/pdf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".mp4", "video/mp4"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".zip", "application/zip"},
      {".map", "application/json"},
  }};
  // Only the last extension counts: "a.tar.gz" gives ".gz", which is not in the table and falls
  // through to the default.
  auto ext = file.extension().string();
  // Taking unsigned char matters: tolower is undefined for the negative values a plain char can
  // hold.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [known, type] : kTypes)
    if (known == ext) return std::string(type);
  return "application/octet-stream";
}

void SetUntrustedFileHeaders(Response& response, std::string_view content_type) {
  // Types a browser displays as a picture, a sound or a video and never as a document with scripts.
  // SVG is an image type but a document with scripts: it is not listed.
  static constexpr std::string_view kInlineTypes[] = {
      "image/png", "image/jpeg", "image/gif", "image/webp", "image/x-icon", "image/bmp", "audio/", "video/",
  };
  // Parameters are cut off before comparing, so "Image/PNG; q=1" becomes "image/png". Without a
  // semicolon the whole string is kept.
  std::string type(content_type.substr(0, content_type.find(';')));
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  const bool inline_safe = std::any_of(std::begin(kInlineTypes), std::end(kInlineTypes), [&](auto known) {
    // Entries ending in a slash match a whole family by prefix, the others must be equal.
    // "video/mp4" matches "video/", while "image/svg+xml" matches nothing and becomes an
    // attachment.
    return known.ends_with('/') ? type.starts_with(known) : type == known;
  });
  response.SetHeader("X-Content-Type-Options", "nosniff");
  response.SetHeader("Content-Security-Policy", "sandbox");
  if (!inline_safe) response.SetHeader("Content-Disposition", "attachment");
}

std::optional<std::string> ReadWholeFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  // An empty file sets the fail bit on content, not on in, so it comes back as an empty string and
  // not as nullopt.
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

bool SendCallerFile(Response& response, const fs::path& file) {
  // Read before the response is touched, so a failure leaves it as the caller passed it.
  auto content = ReadWholeFile(file);
  if (!content) return false;
  const auto type = MimeTypeFor(file);
  response.Send(200, std::move(*content), type);
  SetUntrustedFileHeaders(response, type);
  return true;
}

}  // namespace zelvora::appserver
