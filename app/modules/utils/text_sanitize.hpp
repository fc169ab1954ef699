// app/modules/utils/text_sanitize.hpp: plain text out of client text that may carry HTML.
// Thread: any (gumbo keeps no shared state).
#pragma once

#include <string>
#include <string_view>

namespace zelvora::utils {

// Every HTML element removed (tags and attributes; script, style and similar elements with their
// content), the text kept, character references decoded: "<b>Hi</b> &amp; bye" -> "Hi & bye".
std::string SanitizeTextField(std::string_view text);

}  // namespace zelvora::utils
