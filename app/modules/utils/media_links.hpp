// app/modules/utils/media_links.hpp: signed, expiring links to stored media.
// Media previews need a dashboard session unless the operator made them public; a webhook receiver has
// no session, so the link an inbound webhook carries holds its own permission: "expires" (Unix seconds)
// and "signature" (HMAC-SHA-256 of the file's "yyyy/mm/dd/name" and the expiry under a key kept in the
// setting server.media_link_key, created on first use) as query values. The signature covers the file,
// not the route, so every preview route of that file accepts it.
// Thread: any.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zelvora::utils {

// How long a signed link works: long enough for receivers that fetch later, short enough that a leaked
// payload stops opening files.
inline constexpr std::chrono::seconds kMediaLinkLifetime = std::chrono::hours(24 * 7);

// `link` (a path ending in the file's "yyyy/mm/dd/name", `file`) with the expiry and signature appended.
std::string SignMediaLink(std::string_view link, std::string_view file);
// True when `signature` is the one SignMediaLink gave for `file` and `expires` has not passed.
bool MediaSignatureValid(std::string_view file, std::string_view expires, std::string_view signature);

}  // namespace zelvora::utils
