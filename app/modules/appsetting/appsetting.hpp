// app/modules/appsetting/appsetting.hpp: the settings store: the Setting table with an in-memory copy.
//
// Invariants:
// 1. A write reaches the Setting table before the in-memory copy. The table is the truth: another process
//    (the other half in split mode, the command line, an operator's SQL) writes the table, and this process
//    sees it at its next Reload, or at the next ReloadIfChanged after the change stamp moved (a write that
//    renews no stamp: within a second).
// 2. Reads never throw and never touch the database, except that the first read of an empty copy loads it
//    (installing the defaults when the table is empty). A key that is not in the copy reads as "<nil>".
// 3. The copy only grows or changes for the life of the process: rows deleted from the table keep their
//    last value in memory.
//
// Thread: any, once the database is open (orm::connectDB). One reader/writer lock guards the copy; no
// database call, log line or callback runs under it.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::appsetting {

// One in-memory setting. DataType is filled only by the first load from the table (writes and reloads
// clear it); nothing reads it.
struct ConfigEntry {
  std::string Key;
  std::string DataType;
  std::string Value;
};

// The master JSON file. Only ipv6_domains is used (webhook dispatch posts to those domains directly).
struct MasterSetting {
  std::string version;
  std::int64_t build_version = 0;
  std::vector<std::string> ipv6_domains;
};

// ---- typed reads ----

// Unknown keys read "<nil>" (five characters), not "": older callers and the dashboard compare against it.
std::string GetString(std::string_view key);
// The text as a decimal integer; 0 when it does not parse ("<nil>", "", " 5", "5 ", "1e3").
std::int64_t GetInt(std::string_view key);
std::int64_t GetInt64(std::string_view key);
std::int32_t GetInt32(std::string_view key);  // GetInt cut to 32 bits
// True only for exactly "1" or "true" ("True", "yes", " 1" and "<nil>" are false).
bool GetBool(std::string_view key);

// ---- writes ----

// Writes the value's text form to the table and then to the copy. Numbers are written in decimal, booleans
// as "true"/"false" (use "1"/"0" texts where a Part stores a flag). Always returns true: database errors
// are not reported, the copy is updated regardless.
bool Set(std::string_view key, std::string_view value);
inline bool Set(std::string_view key, const char* value) {
  return Set(key, std::string_view{value});
}
inline bool Set(std::string_view key, const std::string& value) {
  return Set(key, std::string_view{value});
}
inline bool Set(std::string_view key, bool value) {
  return Set(key, std::string_view{value ? "true" : "false"});
}
template <std::integral T>
bool Set(std::string_view key, T value) {
  return Set(key, std::string_view{std::to_string(value)});
}

// Merges every row of the table into the copy (never removes a key; an empty table changes nothing).
void Reload();

// Reload, but only when the table may have changed outside this process since the last load: what
// request handlers call instead of Reload. Writes of this process reach the copy directly. On SQLite the
// database's own change counter (`PRAGMA data_version`, moved by other connections' commits) tells; on
// MySQL the stamp setting (kStampKey), which every write through this store or the command line renews,
// and, for writes made outside the program (plain SQL), a checksum of the table taken at most once a second.
void ReloadIfChanged();
inline constexpr std::string_view kStampKey = "app2.settings_stamp";

// Renews the stamp after a write of the table (Set does it itself); nothing to do on SQLite.
void RenewStamp();

// Start step: fill the copy (installing the defaults into an empty table) and give app.signature a fresh
// UUID when it is empty.
void PrepareSettings();

// Inserts every default setting in one transaction (the table is expected to be empty). Prints the
// generated initial operator password once on standard output.
void InstallSettings();

// Inserts the default settings whose keys the table lacks (the database update of older installations),
// logging "Save new setting:" with each key; returns how many were inserted. Prints the initial password when
// app.password was among them.
std::size_t InstallMissingSettings();

// The initial password again, when this run generated it (the start prints it after the banner: the first
// lines scroll away). And its end: the private file removed once the password was changed.
void RepeatInitialPassword();
void ForgetInitialPassword();

// ---- one-setting command line ----

// The keys --set-option-key accepts.
const std::vector<std::string_view>& SettableKeys();

// Applies --set-option-key/--set-option-value. Returns nullopt only when no key was given (the start goes
// on); otherwise the exit status after handling it (the row is written directly to the table; app.password
// is stored as its bcrypt hash; the switches as "1" or "0"): 0 when written, kSettingFlagUsage for a key that
// cannot be set this way or an empty value, kSettingFlagFailed when the key has no row in this database
// (nothing written: most likely another configuration's database) or the database failed (printed).
std::optional<int> ApplySettingFlag(std::string_view key, std::string_view value);
inline constexpr int kSettingFlagFailed = 1;
inline constexpr int kSettingFlagUsage = 2;

// Start step: ApplySettingFlag with the parsed flags; ends the process when it returns a status.
void WatchUpdateSettingFlag();

// ---- master file ----

// The program's folder followed by "/master.json".
std::string GetMasterSettingPath();
// Reads GetMasterSettingPath(), else "/opt/zelvora/master.json", when it exists. Unreadable or malformed
// files leave Master() empty (or partly filled).
void LoadMasterSeting();
MasterSetting Master();

// ---- start checks ----

// The database update of the self-update module; called by CheckInstallSetting when needed.
using DatabaseUpdateHook = std::function<void()>;

// Start step: a database without the "app2.instance_id" setting row predates it and needs the database
// update; runs `do_update` then. Returns true when it ran.
bool CheckInstallSetting(const DatabaseUpdateHook& do_update);

// ---- inspection and tests ----

std::size_t Size();   // number of keys in the copy
void ResetForTest();  // forgets the copy and the master file (tests only)

}  // namespace zelvora::appsetting
