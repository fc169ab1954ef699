// app/helper/sniff.hpp: the MIME type of a file's first bytes by the WHATWG MIME Sniffing Standard.
// This is what WhatsApp message attachments carry as their type (a browser-compatible answer such as
// "image/png" or "text/plain; charset=utf-8"), unlike the deeper libmagic detection of mimetype.hpp that
// the upload policy uses. Pure function. Thread: any.
#pragma once

#include <string>
#include <string_view>

namespace zelvora::helper {

// At most this many leading bytes are examined.
inline constexpr std::size_t kSniffBytes = 512;

// Always a valid MIME type; "application/octet-stream" when nothing matches.
std::string SniffContentType(std::string_view bytes);

// The same over the first kSniffBytes of a file; an unreadable file gives "application/octet-stream".
std::string SniffFileContentType(std::string_view path);

}  // namespace zelvora::helper
