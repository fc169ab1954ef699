// app/modules/appconfig/state_folder.cpp: see state_folder.hpp.
#include "modules/appconfig/state_folder.hpp"

#include <cstdlib>
#include <string_view>

#include "helper/paths.hpp"
#include "modules/appconfig/appconfig.hpp"

namespace zelvora::appconfig {
namespace {

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string StateFolder() {
  if (auto configured = GetString("app.state_dir"); !configured.empty())
    return WithoutTrailingSlash(std::move(configured));
  if (const char* managed = std::getenv("STATE_DIRECTORY"); managed != nullptr && managed[0] == '/') {
    const std::string_view list(managed);
    return WithoutTrailingSlash(std::string(list.substr(0, list.find(':'))));
  }
  return helper::RuntimeFolder();
}

std::string SessionFolder() {
  return StateFolder() + "/session";
}

std::string DefaultSessionFile() {
  return SessionFolder() + "/whatsappmd.session";
}

std::string AssetsFolder() {
  if (auto configured = GetString("server.assets_dir"); !configured.empty())
    return WithoutTrailingSlash(std::move(configured));
  return helper::RuntimeFolder() + "/resources/assets";
}

}  // namespace zelvora::appconfig
