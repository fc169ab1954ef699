// app/modules/appsetting/master.cpp: the master JSON file (domains that webhooks reach directly).
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "helper/json_input.hpp"
#include "helper/paths.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/appsetting/detail/master.hpp"
#include "modules/logger/console.hpp"

namespace zelvora::appsetting {
namespace {

// Holds one process-wide MasterSetting, filled from a JSON file in the runtime folder or, when
// that is no regular file, from the fixed path below. LoadMasterSeting reads and decodes into a
// local value and takes the exclusive lock only to swap it in, so readers do not wait on the disk.
// Master copies the value out under the shared lock, and until a load gets through it returns a
// default-constructed one.
constexpr const char* kFallbackMasterPath = "/opt/zelvora/master.json";

std::shared_mutex g_master_mux;  // guards: g_master
MasterSetting g_master;

// Fills what decodes; a member of the wrong type or a broken document leaves the rest empty.
MasterSetting Decode(const std::string& text) {
  MasterSetting out;
  const auto doc = helper::ParseJsonInput(text);
  if (!doc.is_object()) return out;
  if (auto it = doc.find("version"); it != doc.end() && it->is_string()) out.version = it->get<std::string>();
  // An integer such as 7 is taken; 7.0 or "7" leaves the default in place.
  if (auto it = doc.find("build_version"); it != doc.end() && it->is_number_integer()) {
    out.build_version = it->get<std::int64_t>();
  }
  if (auto it = doc.find("ipv6_domains"); it != doc.end() && it->is_array()) {
    for (const auto& domain : *it) {
      if (domain.is_string()) out.ipv6_domains.push_back(domain.get<std::string>());
    }
  }
  return out;
}

}  // namespace

namespace detail {
void ResetMaster() {
  std::unique_lock lock(g_master_mux);
  g_master = MasterSetting{};
}
}  // namespace detail

std::string GetMasterSettingPath() {
  return helper::RuntimeFolder() + "/master.json";
}

void LoadMasterSeting() {
  std::string path = GetMasterSettingPath();
  std::error_code ec;
  // The error_code overload makes a failed lookup count as no file instead of throwing.
  if (!std::filesystem::is_regular_file(path, ec)) path = kFallbackMasterPath;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return;
  logger::Log("Load master json setting:", path);
  MasterSetting decoded = Decode(text.str());
  std::unique_lock lock(g_master_mux);
  // Replaces the whole value rather than merging: a file that decodes to nothing also clears what
  // an earlier load had set.
  g_master = std::move(decoded);
}

MasterSetting Master() {
  std::shared_lock lock(g_master_mux);
  return g_master;
}

}  // namespace zelvora::appsetting
