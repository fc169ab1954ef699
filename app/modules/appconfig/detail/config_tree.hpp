// app/modules/appconfig/detail/config_tree.hpp: one parsed YAML configuration held in memory.
// The tree is what write-back emits; a flat index of dotted keys to scalar texts serves the reads, so a
// read never walks yaml-cpp nodes (whose shared internals are not meant for concurrent readers).
// Keys are lower-cased on load, as every key of the program is; reads and sets match them that way.
// Thread: none of its own; appconfig guards every instance with its lock.
#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "helper/result.hpp"

namespace zelvora::appconfig::detail {

class ConfigTree {
 public:
  // Parses YAML text; the root must be a mapping (or empty). The error text carries no file content.
  static helper::Result<ConfigTree> Parse(const std::string& text);
  // Reads and parses a file.
  static helper::Result<ConfigTree> ParseFile(const std::string& path);

  // The scalar text held at a dotted key; nullopt when absent or not a scalar.
  std::optional<std::string> Find(std::string_view key) const;

  // Sets one dotted key, creating the mappings on its way (a scalar in the way becomes a mapping). A key
  // with an empty part ("", "a..b") is ignored.
  void Set(std::string_view key, const YAML::Node& value);

  // Every held key as YAML text.
  std::string Emit() const;

 private:
  void Reindex();

  YAML::Node root_;
  std::unordered_map<std::string, std::string> scalars_;  // "database.prefix" -> "wa_"
};

// Lower-case ASCII copy; keys and boolean words compare this way.
std::string Lower(std::string_view text);

}  // namespace zelvora::appconfig::detail
