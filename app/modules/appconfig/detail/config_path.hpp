// app/modules/appconfig/detail/config_path.hpp: how the `config` flag turns into the file that is read.
// Pure functions apart from FindConfigFile (which looks at the disk), so the rules are testable alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::appconfig::detail {

// The flag's default value: it means "config.yaml beside the program".
inline constexpr std::string_view kDefaultFlagValue = "config.yaml";
// Where an installed program lives; used instead of a throw-away build folder.
inline constexpr std::string_view kInstallFolder = "/opt/zelvora";
// A program started straight from a throw-away build (for example `cmake -B /tmp/zelvora-build-x`) lives in
// a folder under /tmp with a component starting with this marker. Its folder holds no configuration, so
// the installed one is read. Other folders under /tmp are ordinary (tests copy the program there).
inline constexpr std::string_view kTemporaryBuildMarker = "zelvora-build";
// Extensions a configuration file may carry, in search order; whichever is found is parsed as YAML.
inline const std::vector<std::string> kConfigExtensions = {"yaml", "yml"};

bool IsTemporaryBuildFolder(std::string_view folder);

// The flag value "config.yaml" gives <runtime folder>/config.yaml (or /opt/zelvora/config.yaml from a
// throw-away build); any other value is used as given.
std::string ResolveConfigPath(std::string_view flag_value, std::string_view runtime_folder);

struct ConfigName {
  std::string name;  // final component with every occurrence of the extension removed ("my.conf")
  std::string ext;   // from the last "." of the final component, dot included (".yaml"); may be empty
};
ConfigName SplitConfigName(std::string_view path);

// The first folder (in order) holding <name>.<ext> for an accepted ext; nullopt when none does.
std::optional<std::string> FindConfigFile(const std::string& name, const std::vector<std::string>& folders);

}  // namespace zelvora::appconfig::detail
