// app/modules/appconfig/detail/config_path.cpp: path rules of the configuration file.
#include "modules/appconfig/detail/config_path.hpp"

#include <filesystem>

#include "helper/paths.hpp"

namespace zelvora::appconfig::detail {
namespace fs = std::filesystem;

// Turns the `config` flag into the file to read: one function resolves a path, the next reduces it
// to a bare name, and the last looks for that name in the caller's folders. The file found can
// therefore differ from the path resolved. A throw-away build is recognised component by
// component: /tmp/a/zelvora-build-x qualifies, /var/tmp/zelvora-build-x does not.
bool IsTemporaryBuildFolder(std::string_view folder) {
  const fs::path path(folder);
  auto part = path.begin();
  if (part == path.end() || *part != "/") return false;
  if (++part == path.end() || *part != "tmp") return false;
  for (++part; part != path.end(); ++part) {
    if (part->string().starts_with(kTemporaryBuildMarker)) return true;
  }
  return false;
}

std::string ResolveConfigPath(std::string_view flag_value, std::string_view runtime_folder) {
  if (flag_value != kDefaultFlagValue) return std::string(flag_value);
  const fs::path folder =
      IsTemporaryBuildFolder(runtime_folder) ? fs::path(kInstallFolder) : fs::path(runtime_folder);
  return (folder / kDefaultFlagValue).string();
}

ConfigName SplitConfigName(std::string_view path) {
  const std::string base = fs::path(path).filename().string();
  const auto dot = base.rfind('.');
  if (dot == std::string::npos) return {base, ""};
  ConfigName out{"", base.substr(dot)};
  // Matches go by text, not by position, so "a.yaml.yaml" gives "a". `ext` holds at least the dot,
  // so `pos` advances on every pass.
  for (std::size_t pos = 0; pos < base.size();) {
    if (base.compare(pos, out.ext.size(), out.ext) == 0) {
      pos += out.ext.size();
    } else {
      out.name += base[pos++];
    }
  }
  return out;
}

std::optional<std::string> FindConfigFile(const std::string& name, const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    // Both extensions are tried in one folder before the next, so a .yml in the first folder beats
    // a .yaml in the second.
    for (const auto& ext : kConfigExtensions) {
      const auto candidate = (fs::path(folder) / (name + "." + ext)).string();
      if (helper::IsRegularFile(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace zelvora::appconfig::detail
