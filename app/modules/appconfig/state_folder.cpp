// app/modules/appconfig/state_folder.cpp: see state_folder.hpp.
#include "modules/appconfig/state_folder.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "helper/paths.hpp"
#include "modules/appconfig/appconfig.hpp"

namespace zelvora::appconfig {
namespace {

// Absolute (a relative configured folder is taken from the working directory at start) and without a
// trailing "/", so that paths below it compare by their text.
std::string Normalized(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  std::string text = ec ? path : absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string StateFolder() {
  if (auto configured = GetString("app.state_dir"); !configured.empty()) return Normalized(configured);
  if (const char* managed = std::getenv("STATE_DIRECTORY"); managed != nullptr && managed[0] == '/') {
    const std::string_view list(managed);
    return Normalized(std::string(list.substr(0, list.find(':'))));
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
  if (auto configured = GetString("server.assets_dir"); !configured.empty()) return Normalized(configured);
  return helper::RuntimeFolder() + "/resources/assets";
}

}  // namespace zelvora::appconfig
