// app/modules/appserver/web/templates.cpp: see templates.hpp.
#include "modules/appserver/web/templates.hpp"

#include <map>
#include <mutex>

#include "helper/template.hpp"
#include "modules/logger/console.hpp"

namespace zelvora::appserver::web {
namespace {
// Loads template files by name from one folder, keeps their text in memory when reloading is off,
// and renders them with JSON values. ConfigureTemplates must run before the first render, because
// folder and reload are read without a common lock.
std::string folder;                              // set once before serving
TemplateReload reload = TemplateReload::kNever;  // set once before serving
std::mutex cache_mutex;
// guards: cache (file name -> template text)
std::map<std::string, std::string, std::less<>> cache;
}  // namespace

void ConfigureTemplates(std::string template_folder, TemplateReload reload_mode) {
  folder = std::move(template_folder);
  reload = reload_mode;
  std::lock_guard lock(cache_mutex);
  // Texts loaded from an earlier folder would otherwise still be found under the same names.
  cache.clear();
}

const std::string& TemplateFolder() {
  return folder;
}

helper::Result<std::string> RenderFileTemplate(std::string_view name, const nlohmann::json& values) {
  // Names are ours ("index", "login", "error/404"), never taken from a request.
  std::string text;
  {
    std::lock_guard lock(cache_mutex);
    // The text is copied out, so rendering runs without the lock.
    if (auto it = cache.find(name); it != cache.end() && reload == TemplateReload::kNever) text = it->second;
  }
  // Empty text stands for a miss, so an empty template file is read again on each call.
  if (text.empty()) {
    auto content = helper::GetFileContent(folder + "/" + std::string(name) + ".html");
    if (!content) return content.error();
    text = std::move(*content);
    if (reload == TemplateReload::kNever) {
      std::lock_guard lock(cache_mutex);
      // Two threads may miss together and both read the file; emplace keeps the first entry.
      // Failed reads return earlier and are retried next time.
      cache.emplace(std::string(name), text);
    }
  }
  return helper::RenderMustache(text, values);
}

void SendRenderFailure(Response& response, std::string_view name, const helper::Error& error) {
  logger::Log("template", name, "failed:", error.text);
  response.Send(500, "Internal Server Error");
}

}  // namespace zelvora::appserver::web
