// app/modules/appserver/cors.cpp: see cors.hpp.
#include "modules/appserver/cors.hpp"

#include <algorithm>

#include "helper/trim.hpp"

namespace zelvora::appserver {

// Consumes the view one item at a time; without a further comma, substr takes the rest and the
// list becomes empty, which ends the loop. Trimming comes before the empty test, so "a, ,b" gives
// {"a", "b"}.
std::vector<std::string> SplitOriginList(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const auto comma = list.find(',');
    auto item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    item = helper::TrimSpace(item);
    if (!item.empty()) out.emplace_back(item);
  }
  return out;
}

// The returned closure owns the options. An unlisted origin is not refused here: the request
// passes on and only lacks the allow header, which makes the browser withhold the answer from the
// page.
Middleware Cors(CorsOptions options) {
  return [options = std::move(options)](Request& request, Response& response) {
    const auto origin = request.Header("Origin");
    const bool any = std::find(options.allow_origins.begin(), options.allow_origins.end(), "*") !=
                     options.allow_origins.end();
    std::string allowed;
    if (any) {
      allowed = "*";
    } else if (!origin.empty() && std::find(options.allow_origins.begin(), options.allow_origins.end(),
                                            origin) != options.allow_origins.end()) {
      allowed = origin;
    }
    const bool preflight = request.method == "OPTIONS" && request.HasHeader("Access-Control-Request-Method");
    if (!preflight) {
      if (!allowed.empty()) response.SetHeader("Access-Control-Allow-Origin", allowed);
      // A cache must not serve one origin's answer to another; with "*" the answer is the same for
      // all, so no Vary is needed.
      if (!any) response.AddHeader("Vary", "Origin");
      return Flow::kContinue;
    }
    response.AddHeader("Vary", "Origin");
    response.AddHeader("Vary", "Access-Control-Request-Method");
    response.AddHeader("Vary", "Access-Control-Request-Headers");
    if (!allowed.empty()) {
      response.SetHeader("Access-Control-Allow-Origin", allowed);
      response.SetHeader("Access-Control-Allow-Methods", options.allow_methods);
      if (!options.allow_headers.empty())
        response.SetHeader("Access-Control-Allow-Headers", options.allow_headers);
    }
    // An unlisted origin gets 204 too, but without allow headers, so the browser does not send the
    // real request.
    response.status = 204;
    return Flow::kDone;
  };
}

}  // namespace zelvora::appserver
