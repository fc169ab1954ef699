// fuzz/targets/bridge_line.cpp: the bridge's stdout, line by line, as the engine reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "modules/wamd/bridge_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    (void)zelvora::wamd::ClassifyBridgeLine(rest.substr(0, newline));
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  return 0;
}
