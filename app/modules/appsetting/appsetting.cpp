// TEMPORARY stand-in until the settings store lands from the storage branch.
#include "modules/appsetting/appsetting.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "model/model.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::appsetting {
namespace {
// Holds the settings as a map in memory, filled from the Setting table and guarded by one
// reader/writer lock. Reads use only the map; Set writes the table and then the map.
std::shared_mutex mux;
std::map<std::string, std::string, std::less<>> all;
void LoadAll() {
  auto rows =
      orm::Query("SELECT setting_key, setting_value FROM " + orm::QuoteName(orm::TableName(model::kSetting)));
  // A failed query leaves the copy as it was.
  if (!rows) return;
  // Locked only after the query, so readers do not wait for the database.
  std::unique_lock lock(mux);
  for (const auto& r : *rows) all[r.TextOf("setting_key")] = r.TextOf("setting_value");
}
}  // namespace
std::string GetString(std::string_view key) {
  std::shared_lock lock(mux);
  auto it = all.find(key);
  return it == all.end() ? "<nil>" : it->second;
}
std::int64_t GetInt(std::string_view key) {
  try {
    std::size_t used = 0;
    auto text = GetString(key);
    auto v = std::stoll(text, &used);
    // Rejects trailing text: "5 " converts one of two characters and gives 0. "<nil>" throws and
    // also ends as 0.
    return used == text.size() ? v : 0;
  } catch (...) {
    return 0;
  }
}
bool GetBool(std::string_view key) {
  auto v = GetString(key);
  return v == "1" || v == "true";
}
bool Set(std::string_view key, std::string_view value) {
  (void)orm::Upsert(
      model::kSetting,
      {{"setting_key", orm::Text(std::string(key))}, {"setting_value", orm::Text(std::string(value))}},
      "setting_key", {"setting_value"});
  std::unique_lock lock(mux);
  all[std::string(key)] = std::string(value);
  return true;
}
void Reload() {
  LoadAll();
}
}  // namespace zelvora::appsetting
