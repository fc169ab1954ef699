// app/helper/mimetype.hpp: a file's MIME type and extension detected from its content (libmagic), never
// from its name. Each thread keeps its own libmagic handle (handles are not thread-safe), opened on first
// use. Thread: any.
#pragma once

#include <string>
#include <string_view>

#include "helper/result.hpp"

namespace zelvora::helper {

struct DetectedType {
  std::string mime;       // lower case, without parameters: "image/png", "application/pdf"
  std::string extension;  // with its dot (".png"); empty when the type has none. Letters and digits only.
};

// Error codes: "io" (the file cannot be opened or is not a regular file), "magic" (detection failed).
Result<DetectedType> DetectFileType(std::string_view path);
Result<DetectedType> DetectBytesType(std::string_view bytes);

// The usual extension of a MIME type (".jpg" for "image/jpeg"), or empty when the type is not known here.
std::string ExtensionForMime(std::string_view mime);

}  // namespace zelvora::helper
