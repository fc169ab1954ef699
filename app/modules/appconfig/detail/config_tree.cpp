// app/modules/appconfig/detail/config_tree.cpp: parse, index, set and emit one YAML configuration.
#include "modules/appconfig/detail/config_tree.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace zelvora::appconfig::detail {
namespace {

// Holds one configuration in two forms: a YAML tree that is edited and emitted, and a flat index
// that answers lookups. Parsing lower-cases the keys, stores the tree and builds the index; a set
// changes the tree and then rebuilds the index, so the two agree after each call. Lookups depend
// on keys being lowered the same way on load, set and find: "Database.Prefix" splits into
// "database" and "prefix".
std::vector<std::string> SplitKey(std::string_view key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = key.find('.', start);
    parts.push_back(
        Lower(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A copy of `node` whose mapping keys are lower-cased at every depth.
YAML::Node LowerKeys(const YAML::Node& node) {
  if (node.IsMap()) {
    YAML::Node out(YAML::NodeType::Map);
    // Keys that differ only in case ("Port" and "port") fall on one entry here, and the one
    // visited later replaces the other.
    for (const auto& entry : node) out[Lower(entry.first.Scalar())] = LowerKeys(entry.second);
    return out;
  }
  if (node.IsSequence()) {
    YAML::Node out(YAML::NodeType::Sequence);
    for (const auto& item : node) out.push_back(LowerKeys(item));
    return out;
  }
  return YAML::Clone(node);
}

void IndexInto(const YAML::Node& node, const std::string& prefix,
               std::unordered_map<std::string, std::string>& out) {
  for (const auto& entry : node) {
    const std::string key = prefix.empty() ? entry.first.Scalar() : prefix + "." + entry.first.Scalar();
    const YAML::Node& value = entry.second;
    if (value.IsMap()) {
      IndexInto(value, key, out);
    } else if (value.IsScalar()) {
      // With `prefix: wa_` under `database`, this stores "database.prefix" -> "wa_". Sequences
      // match no branch, so Find gives nullopt for them although Emit still writes them.
      out[key] = value.Scalar();
    } else if (value.IsNull()) {
      // A key with no value is present but empty: Find returns "" for it, not nullopt.
      out[key] = "";
    }
  }
}

}  // namespace

std::string Lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

helper::Result<ConfigTree> ConfigTree::Parse(const std::string& text) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return helper::MakeError("bad_yaml", e.what());
  }
  if (!root.IsNull() && !root.IsMap()) {
    return helper::MakeError("bad_yaml", "the file does not hold a mapping of keys");
  }
  ConfigTree tree;
  // An empty file becomes an empty mapping, so a later Set has a map to add keys to.
  tree.root_ = root.IsNull() ? YAML::Node(YAML::NodeType::Map) : LowerKeys(root);
  tree.Reindex();
  return tree;
}

helper::Result<ConfigTree> ConfigTree::ParseFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // An empty file inserts no characters, which sets the fail bit on `text` and not on `in`, so it
  // still reaches Parse as "".
  if (in) text << in.rdbuf();
  if (!in || in.bad()) return helper::MakeError("unreadable", "open " + path + ": the file cannot be read");
  return Parse(text.str());
}

std::optional<std::string> ConfigTree::Find(std::string_view key) const {
  const auto found = scalars_.find(Lower(key));
  if (found == scalars_.end()) return std::nullopt;
  return found->second;
}

void ConfigTree::Set(std::string_view key, const YAML::Node& value) {
  const auto parts = SplitKey(key);
  // "", "a..b" or "a.": no such key can be read back, so it is not written either
  if (std::any_of(parts.begin(), parts.end(), [](const std::string& part) { return part.empty(); })) return;
  // Handles are moved with reset(): yaml-cpp's operator= on a handle would overwrite the node it points at.
  YAML::Node node;
  node.reset(root_);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    YAML::Node child;
    child.reset(node[parts[i]]);
    // True for a missing key as well as a scalar or sequence. With `a: 1`, setting "a.b" drops the
    // 1 and makes `a` a mapping.
    if (!child.IsMap()) {
      node[parts[i]] = YAML::Node(YAML::NodeType::Map);
      child.reset(node[parts[i]]);
    }
    node.reset(child);
  }
  node[parts.back()] = value;
  // A full rebuild is needed because one set can remove other keys: giving "database" a scalar
  // must also drop "database.prefix" from the index.
  Reindex();
}

std::string ConfigTree::Emit() const {
  YAML::Emitter out;
  out << root_;
  return std::string(out.c_str()) + "\n";
}

void ConfigTree::Reindex() {
  scalars_.clear();
  IndexInto(root_, "", scalars_);
}

}  // namespace zelvora::appconfig::detail
