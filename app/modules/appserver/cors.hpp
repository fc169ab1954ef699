// app/modules/appserver/cors.hpp: cross-origin headers and pre-flight answers.
// Without credentials: "*" in the origin list allows every origin (header "*"); otherwise a listed
// origin is echoed back with "Vary: Origin". A pre-flight (OPTIONS with Access-Control-Request-Method)
// is answered here with 204; every other request passes on.
#pragma once

#include <string>
#include <vector>

#include "modules/appserver/router.hpp"

namespace zelvora::appserver {

struct CorsOptions {
  std::vector<std::string> allow_origins{};  // "*" or exact origins ("https://a.example")
  std::string allow_headers{};
  std::string allow_methods = "GET,POST,HEAD,PUT,DELETE,PATCH";
};

// Splits "a, b ,c" into {"a", "b", "c"} (empty items dropped).
std::vector<std::string> SplitOriginList(std::string_view list);

Middleware Cors(CorsOptions options);

}  // namespace zelvora::appserver
