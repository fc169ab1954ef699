// app/modules/appserver/static_files.hpp: safe file lookup below a mounted folder.
// Invariant: a resolved path always lies inside the canonical mounted folder; anything else is "absent".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvora::appserver {

// The regular file that the decoded request tail names below folder, or nullopt when the tail has ".."
// segments, a NUL or backslash, names a directory, does not exist, or resolves (through symbolic links)
// outside the folder.
std::optional<std::filesystem::path> ResolveInside(const std::filesystem::path& folder,
                                                   std::string_view tail);

// "image/png" for "x.png"; "application/octet-stream" for unknown extensions.
std::string MimeTypeFor(const std::filesystem::path& file);

}  // namespace zelvora::appserver
