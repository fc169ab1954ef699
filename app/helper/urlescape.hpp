// app/helper/urlescape.hpp: escaping texts for URLs.
// Pure functions. Thread: any.
#pragma once

#include <string>
#include <string_view>

namespace zelvora::helper {

// A query value: letters, digits and "-_.~" stay, a blank becomes "+", every other byte "%XX".
// "a&b\nc d" -> "a%26b%0Ac+d".
std::string QueryEscape(std::string_view text);

// One path segment: letters, digits, "-_.~" and ":" stay, every other byte (blank, "/", "?") "%XX".
std::string PathSegmentEscape(std::string_view text);

}  // namespace zelvora::helper
