// app/modules/appserver/errorweb/errorweb.cpp: see errorweb.hpp.
#include "modules/appserver/errorweb/errorweb.hpp"

#include "modules/appserver/web/templates.hpp"
#include "modules/utils/access.hpp"
#include "modules/utils/reply.hpp"

namespace zelvora::appserver::errorweb {

// Collects the settings in the order DashboardVariables declares its fields, because the braced
// return fills them by position.
DashboardVariables GetDashboardVariables() {
  auto base_url = utils::SettingOrEmpty("server.rest_api_url");
  for (auto at = base_url.find("api/"); at != std::string::npos; at = base_url.find("api/"))
    base_url.erase(at, 4);
  return {base_url, utils::SettingOrEmpty("server.socket_server_url"), "Dashboard",
          utils::SettingOrEmpty("app.device_api_key")};
}

void ErrorAPI404Route(Request&, Response& response) {
  // Only the content type: the API's CORS headers are not part of this reply.
  response.SetHeader("Content-Type", "application/json");
  response.body = utils::ToJson(utils::Envelope{.code = 404, .message = "Page not found"}).dump();
}

void Error404Route(Request&, Response& response) {
  auto page = web::RenderFileTemplate(
      "error/404", {{"title", "Page not found!"}, {"base_url", GetDashboardVariables().base_url}});
  // Returns before the page is dereferenced, since a failed render holds an error and no text.
  if (!page) return web::SendRenderFailure(response, "error/404", page.error());
  response.Html(std::move(*page));
}

void SetRouter(Router& router) {
  // Both patterns cover "/api/x", and the narrower one is registered first.
  router.Get("/api/*", ErrorAPI404Route);
  router.Get("/*", Error404Route);
}

}  // namespace zelvora::appserver::errorweb
