// tests/support/config_yaml.hpp: configuration files for tests, written from flat dotted keys.
#pragma once

#include <map>
#include <string>

namespace zelvora::testsupport {

// {"database.prefix": "zlv_"} -> "database:\n  prefix: \"zlv_\"\n" (one level of mappings, values quoted);
// a key without a dot ("mode") is written at the top level.
std::string DottedKeysToYaml(const std::map<std::string, std::string>& keys);

}  // namespace zelvora::testsupport
