// app/modules/appsetting/fetch_templates.cpp: page templates from the template server, https only.
#include <string_view>
#include <utility>

#include "helper/httpclient.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/appsetting/defaults.hpp"
#include "modules/logger/console.hpp"

namespace zelvora::appsetting {

void FetchTemplates() {
  logger::Log("get template");
  const std::string server = appconfig::GetString("template.server_url");
  if (server.empty()) return;  // nowhere to fetch from
  if (!server.starts_with("https://")) {
    logger::Log("Template server is not https, the templates are kept:", helper::RedactedUrl(server));
    return;
  }
  const helper::HttpLimits limits{.transport = {.schemes = helper::Schemes::kHttpsOnly}};
  const std::pair<std::string_view, std::string_view> templates[] = {
      {"server.template_auth", "/template/latest/auth.html"},
      {"server.template_dashboard", "/template/latest/dashboard.html"},
  };
  for (const auto& [key, path] : templates) {
    const std::string current = GetString(key);
    if (!current.empty() && current != "<nil>") continue;
    const std::string page = helper::HTTPGet(server + std::string(path), limits);
    Set(key, page);
    if (key == "server.template_auth") logger::Verbose("Template auth:", page);
  }
}

}  // namespace zelvora::appsetting
