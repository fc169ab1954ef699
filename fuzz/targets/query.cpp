// fuzz/targets/query.cpp: a request target ("/path?query") through the query, cookie and URL decoding
// readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "modules/appserver/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvora::appserver;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Request request;
  request.query = text;
  request.headers.emplace_back("Cookie", text);
  (void)request.Query("phone");
  (void)request.Query("");
  (void)request.Cookie("_rivoza_token");
  (void)UrlDecode(text, PlusMeans::kSpace);
  (void)UrlDecode(text, PlusMeans::kPlus);
  return 0;
}
