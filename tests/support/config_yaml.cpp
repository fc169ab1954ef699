// tests/support/config_yaml.cpp
#include "support/config_yaml.hpp"

namespace zelvora::testsupport {

// Turns flat dotted keys into YAML text, writing undotted keys at once and collecting the others
// by group so that each group heading appears once, after them.
std::string DottedKeysToYaml(const std::map<std::string, std::string>& keys) {
  std::map<std::string, std::map<std::string, std::string>> groups;
  std::string yaml;
  for (const auto& [key, value] : keys) {
    const auto dot = key.find('.');
    if (dot == std::string::npos) {
      yaml += key + ": \"" + value + "\"\n";  // a top-level key such as `mode`
    } else {
      // Only the first dot splits: "a.b.c" becomes entry "b.c" under "a".
      groups[key.substr(0, dot)][key.substr(dot + 1)] = value;
    }
  }
  for (const auto& [group, entries] : groups) {
    yaml += group + ":\n";
    for (const auto& [name, value] : entries) yaml += "  " + name + ": \"" + value + "\"\n";
  }
  return yaml;
}

}  // namespace zelvora::testsupport
