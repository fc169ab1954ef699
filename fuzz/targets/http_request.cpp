// fuzz/targets/http_request.cpp: raw bytes as an HTTP request through the server's own parser, then every
// reader a handler may call on what came out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "modules/appserver/server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvora::appserver;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto request = ParseRequestBytes(bytes, 64 * 1024);
  if (!request) return 0;
  (void)request->Fields();
  (void)request->Json();
  (void)request->Query("a");
  (void)request->Cookie("_rivoza_token");
  (void)request->ContentType();
  return 0;
}
