// app/modules/appserver/static_files.hpp: safe file lookup below a mounted folder.
// Invariant: a resolved path always lies inside the canonical mounted folder; anything else is "absent".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "modules/appserver/response.hpp"

namespace zelvora::appserver {

// The regular file that the decoded request tail names below folder, or nullopt when the tail has ".."
// segments, a NUL or backslash, names a directory, does not exist, or resolves (through symbolic links)
// outside the folder.
std::optional<std::filesystem::path> ResolveInside(const std::filesystem::path& folder,
                                                   std::string_view tail);

// True when a path below the assets folder ("dashboard-2.4.0/index.js") names a kind of file a built
// dashboard or the API viewer consists of (scripts, style sheets, pages, images, fonts, source maps), and
// no segment is hidden (starts with "."). Databases, YAML, keys, certificates, archives, extension-less
// files and dotfiles are never assets.
bool IsDashboardAssetName(std::string_view relative_path);

// "image/png" for "x.png"; "application/octet-stream" for unknown extensions.
std::string MimeTypeFor(const std::filesystem::path& file);

// Headers for a file whose content a caller chose (uploads, media, profile pictures), served from the
// dashboard's own origin: "X-Content-Type-Options: nosniff" and "Content-Security-Policy: sandbox" always,
// and "Content-Disposition: attachment" for every type that is not an image, sound or video a browser
// shows inline (HTML, SVG, XML, scripts, PDF, unknown types...), so such a file is saved, never run or
// rendered as a page of the dashboard. `content_type` is the reply's Content-Type.
void SetUntrustedFileHeaders(Response& response, std::string_view content_type);

// The whole content of a file, or nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file);

// Sends a file whose content a caller chose: status 200, MimeTypeFor's type and SetUntrustedFileHeaders.
// False (nothing sent) when the file cannot be read.
bool SendCallerFile(Response& response, const std::filesystem::path& file);

}  // namespace zelvora::appserver
