// app/modules/appserver/static_files.cpp: see static_files.hpp.
#include "modules/appserver/static_files.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zelvora::appserver {
namespace fs = std::filesystem;

std::optional<fs::path> ResolveInside(const fs::path& folder, std::string_view tail) {
  if (tail.find('\0') != std::string_view::npos || tail.find('\\') != std::string_view::npos)
    return std::nullopt;
  fs::path relative;
  while (!tail.empty()) {
    const auto slash = tail.find('/');
    const auto segment = tail.substr(0, slash);
    tail = slash == std::string_view::npos ? std::string_view{} : tail.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return std::nullopt;  // never climb, even when it would stay inside
    relative /= std::string(segment);
  }
  if (relative.empty()) return std::nullopt;  // the folder itself: no listing
  std::error_code ec;
  const auto root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  const auto file = fs::canonical(root / relative, ec);  // follows links: checked against root below
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  const auto [root_end, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (root_end != root.end()) return std::nullopt;
  return file;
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
  auto ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [known, type] : kTypes)
    if (known == ext) return std::string(type);
  return "application/octet-stream";
}

}  // namespace zelvora::appserver
