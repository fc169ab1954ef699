// app/helper/trim.hpp: white-space trimming of a text view (ASCII blanks, tabs and line ends).
// Thread: any.
#pragma once

#include <string_view>

namespace zelvora::helper {

inline std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace zelvora::helper
