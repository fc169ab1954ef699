// fuzz/targets/shortcode.cpp: a message text through the short-code renderer (its public render function
// only). The input is "template\0value": the value fills the variable "name".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "helper/shortcode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\0');
  const auto tmpl = input.substr(0, split);
  const auto value = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);
  (void)zelvora::helper::RenderShortCode(tmpl, {{"name", std::string(value)}});
  return 0;
}
