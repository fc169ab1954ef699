// app/modules/appsetting/store.cpp: the in-memory copy of the Setting table, typed reads and writes.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "helper/random.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/appsetting/defaults.hpp"
#include "modules/appsetting/detail/master.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::appsetting {
namespace {

constexpr std::string_view kNil = "<nil>";
constexpr std::string_view kInstanceKey = "app2.instance_id";

struct Store {
  std::shared_mutex Mux;  // guards: allSettings, SettingKeyMap, loaded_stamp, local_writes, written_at
  std::map<std::string, ConfigEntry, std::less<>> allSettings;
  std::map<std::string, std::uint64_t, std::less<>> SettingKeyMap;  // key -> id of its row, for loaded rows
  std::string loaded_stamp;  // the change stamp read before the last full read of the table
  // Sets of this process so far, and for each key set the count just after its last Set: a Reload whose
  // rows were read before that Set must not put the older value back.
  std::uint64_t local_writes = 0;
  std::map<std::string, std::uint64_t, std::less<>> written_at;
};
Store g_store;
// One Set at a time: the table and the copy take two writes of one key in the same order.
std::mutex g_set_mutex;

struct LoadedRow {
  std::string key;
  std::string data_type;
  std::string value;
  std::uint64_t id;
};

std::vector<LoadedRow> ReadAllRows() {
  std::vector<LoadedRow> out;
  auto rows = orm::FindWhere(model::kSetting, {});
  if (!rows) return out;  // database errors leave the copy as it is
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    out.push_back({row.TextOf("setting_key"), row.TextOf("data_type"), row.TextOf("setting_value"),
                   static_cast<std::uint64_t>(row.IntOf("id"))});
  }
  return out;
}

bool IsEmpty() {
  std::shared_lock lock(g_store.Mux);
  return g_store.allSettings.empty();
}

// First use: read the table (installing the defaults into an empty one) and fill the copy. The rows are
// read outside the lock; whoever finds the copy still empty under the exclusive lock fills it.
void LoadFromTable() {
  logger::Verbose("Load setting from DB");
  auto rows = ReadAllRows();
  logger::Verbose("Setting in database", rows.size());
  if (rows.empty()) {
    auto count = orm::Count(model::kSetting);
    if (count && *count == 0) {  // truly empty, not a failed read
      InstallSettings();
      rows = ReadAllRows();
    }
  }
  std::unique_lock lock(g_store.Mux);
  if (!g_store.allSettings.empty()) return;
  g_store.SettingKeyMap.clear();
  for (auto& row : rows) {
    g_store.SettingKeyMap[row.key] = row.id;
    g_store.allSettings[row.key] = ConfigEntry{row.key, std::move(row.data_type), std::move(row.value)};
  }
}

void EnsureLoaded() {
  if (IsEmpty()) LoadFromTable();
}

std::optional<std::string> Lookup(std::string_view key) {
  EnsureLoaded();
  std::shared_lock lock(g_store.Mux);
  auto it = g_store.allSettings.find(key);
  if (it == g_store.allSettings.end()) return std::nullopt;
  return it->second.Value;
}

// Whole-text decimal, like the settings have always been parsed: an optional sign, digits, nothing else.
std::int64_t ParseDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return 0;
  return out;
}

// The table's change stamp as this dialect keeps it; "" when it cannot be read (then every check reloads).
// Writes made outside this program (an operator's SQL, such as setting command.close_app by hand) renew no
// stamp. A checksum over the whole table catches them; it is taken at most once per period, so the check
// that request handlers make stays a one-row read and such a write is seen within the period.
constexpr std::chrono::seconds kOutsideWritePeriod{1};
std::mutex g_checksum_mutex;  // guards: g_checksum, g_checksum_taken
std::string g_checksum;
std::optional<std::chrono::steady_clock::time_point> g_checksum_taken;

std::string TableChecksum() {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(g_checksum_mutex);
    if (g_checksum_taken && now - *g_checksum_taken < kOutsideWritePeriod) return g_checksum;
  }
  const auto row_crc = "CRC32(CONCAT_WS(CHAR(0), " + orm::QuoteName("setting_key") + ", " +
                       orm::QuoteName("setting_value") + "))";
  auto rows =
      orm::Query("SELECT COUNT(*) AS n, COALESCE(SUM(" + row_crc + "), 0) AS total, COALESCE(BIT_XOR(" +
                 row_crc + "), 0) AS mixed FROM " + orm::QuoteName(orm::TableName(model::kSetting)));
  std::string checksum;
  if (rows && !rows->empty()) {
    const auto& row = rows->front();
    checksum = std::to_string(row.IntOf("n")) + "/" + row.TextOf("total") + "/" + row.TextOf("mixed");
  }
  std::lock_guard lock(g_checksum_mutex);
  g_checksum = checksum;
  g_checksum_taken = now;
  return checksum;
}

// A fleet of many engines on one shared MySQL server would otherwise read every account's stamp and
// checksum at every poll of every engine: with the configuration key database.settings_check_s the copy
// is trusted for that many seconds after a check (writes of this process reach it at once; the other
// half's, the command line's and plain SQL are seen within the period). 0 or absent: check every time.
std::mutex g_check_mutex;  // guards: g_checked_at
std::optional<std::chrono::steady_clock::time_point> g_checked_at;

bool CheckDue() {
  const auto period = std::chrono::seconds(appconfig::GetInt("database.settings_check_s"));
  if (period <= std::chrono::seconds::zero()) return true;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(g_check_mutex);
  if (g_checked_at && now - *g_checked_at < period) return false;
  g_checked_at = now;
  return true;
}

std::string ReadStamp() {
  if (orm::DBType() == orm::Dialect::kSqlite) {
    // Held alone, the file changes only through this process's writes, which reach the copy directly:
    // no query (it would wait for the one connection behind every commit).
    if (orm::HeldExclusively()) return "held exclusively";
    // Every other connection's commit moves it, whatever wrote.
    auto version = orm::QueryInt("PRAGMA data_version");
    return version ? std::to_string(*version) : std::string();
  }
  auto rows = orm::QueryColumn("SELECT " + orm::QuoteName("setting_value") + " FROM " +
                                   orm::QuoteName(orm::TableName(model::kSetting)) + " WHERE " +
                                   orm::QuoteName("setting_key") + " = ?",
                               {orm::Text(std::string(kStampKey))});
  if (!rows) return std::string();
  // No row yet is a state too.
  return (rows->empty() ? std::string("none") : "row:" + rows->front()) + "|" + TableChecksum();
}

void StoreInCopy(std::string_view key, std::string_view value) {
  std::unique_lock lock(g_store.Mux);
  g_store.written_at[std::string(key)] = ++g_store.local_writes;
  g_store.allSettings[std::string(key)] = ConfigEntry{std::string(key), "", std::string(value)};
}

std::vector<orm::Values> AsRows(const std::vector<DefaultSetting>& entries) {
  std::vector<orm::Values> rows;
  rows.reserve(entries.size());
  for (const auto& e : entries) {
    rows.push_back({{"setting_key", e.key}, {"setting_value", e.value}, {"data_type", e.data_type}});
  }
  return rows;
}

}  // namespace

std::string GetString(std::string_view key) {
  return Lookup(key).value_or(std::string(kNil));
}

std::int64_t GetInt(std::string_view key) {
  return ParseDecimal(GetString(key));
}
std::int64_t GetInt64(std::string_view key) {
  return GetInt(key);
}
std::int32_t GetInt32(std::string_view key) {
  return static_cast<std::int32_t>(GetInt(key));
}

bool GetBool(std::string_view key) {
  logger::Verbose("Jumlah setting", Size());
  const std::string value = GetString(key);
  return value == "1" || value == "true";
}

bool Set(std::string_view key, std::string_view value) {
  EnsureLoaded();
  std::lock_guard one_at_a_time(g_set_mutex);
  std::optional<std::uint64_t> id;
  {
    std::shared_lock lock(g_store.Mux);
    auto it = g_store.SettingKeyMap.find(key);
    if (it != g_store.SettingKeyMap.end()) id = it->second;
  }
  if (id) {
    // A row deleted since it was loaded is not brought back; the copy still takes the value.
    auto row = orm::FindById(model::kSetting, *id);
    if (row && row->has_value()) {
      (void)orm::UpdateById(model::kSetting, *id, {{"setting_value", std::string(value)}});
    }
  } else {
    // Not loaded yet: the unique key makes a second write of the same key update the row it created.
    (void)orm::Upsert(model::kSetting,
                      {{"setting_key", std::string(key)}, {"setting_value", std::string(value)}},
                      "setting_key", {"setting_value"});
  }
  RenewStamp();
  StoreInCopy(key, value);
  return true;
}

void Reload() {
  logger::Verbose("Reload setting db");
  std::uint64_t writes_before = 0;
  {
    std::shared_lock lock(g_store.Mux);
    writes_before = g_store.local_writes;
  }
  std::string stamp = ReadStamp();  // before the rows: a change in between is caught next time
  auto rows = ReadAllRows();
  std::unique_lock lock(g_store.Mux);
  g_store.loaded_stamp = std::move(stamp);
  for (auto& row : rows) {
    g_store.SettingKeyMap[row.key] = row.id;
    // Set by this process since the rows were read: the copy already holds the newer value.
    if (const auto written = g_store.written_at.find(row.key);
        written != g_store.written_at.end() && written->second > writes_before)
      continue;
    g_store.allSettings[row.key] = ConfigEntry{row.key, "", std::move(row.value)};
  }
}

void ReloadIfChanged() {
  if (!CheckDue()) return;
  const std::string stamp = ReadStamp();
  {
    std::shared_lock lock(g_store.Mux);
    if (!stamp.empty() && stamp == g_store.loaded_stamp && !g_store.allSettings.empty()) return;
  }
  Reload();
}

void RenewStamp() {
  if (orm::DBType() == orm::Dialect::kSqlite) return;  // the database counts commits itself
  (void)orm::Upsert(model::kSetting,
                    {{"setting_key", std::string(kStampKey)}, {"setting_value", helper::UUIDv4()}},
                    "setting_key", {"setting_value"});
}

void PrepareSettings() {
  logger::Verbose("Prepare. Jumlah setting:", Size());
  EnsureLoaded();
  const std::string signature = GetString("app.signature");
  if (!signature.empty()) return;  // "<nil>" counts as set, as it always has
  Set("app.signature", helper::UUIDv4());
  Reload();
}

void InstallSettings() {
  logger::Verbose("Install settings");
  DefaultSettingList defaults = DefaultSettings();
  if (orm::InsertBatch(model::kSetting, AsRows(defaults.entries)))
    PrintInitialPassword(defaults.initial_password);
}

std::size_t InstallMissingSettings() {
  auto existing =
      orm::QueryColumn("SELECT setting_key FROM " + orm::QuoteName(orm::TableName(model::kSetting)));
  if (!existing) return 0;
  DefaultSettingList defaults = DefaultSettings();
  std::vector<DefaultSetting> missing;
  bool with_password = false;
  for (auto& entry : defaults.entries) {
    if (std::find(existing->begin(), existing->end(), entry.key) != existing->end()) continue;
    with_password = with_password || entry.key == "app.password";
    missing.push_back(std::move(entry));
  }
  if (missing.empty() || !orm::InsertBatch(model::kSetting, AsRows(missing))) return 0;
  // Written by this process: a loaded copy takes them at once (on SQLite nothing else would reload them);
  // an empty one reads them with the rest of the table at its first use.
  if (!IsEmpty()) {
    for (const auto& entry : missing) StoreInCopy(entry.key, entry.value);
  }
  for (const auto& entry : missing) logger::Log("Save new setting:", entry.key);
  if (with_password) PrintInitialPassword(defaults.initial_password);
  return missing.size();
}

bool CheckInstallSetting(const DatabaseUpdateHook& do_update) {
  auto count = orm::Count(model::kSetting, {{"setting_key", std::string(kInstanceKey)}});
  if (!count || *count > 0) return false;
  if (do_update) do_update();
  return true;
}

std::size_t Size() {
  std::shared_lock lock(g_store.Mux);
  return g_store.allSettings.size();
}

void ResetForTest() {
  {
    std::unique_lock lock(g_store.Mux);
    g_store.allSettings.clear();
    g_store.SettingKeyMap.clear();
  }
  {
    std::lock_guard lock(g_check_mutex);
    g_checked_at.reset();
  }
  detail::ResetMaster();
}

}  // namespace zelvora::appsetting
