// app/modules/appconfig/appconfig.hpp: the configuration file (YAML) and the optional master file.
// One process-wide reader holds the file; every read and set runs under one lock, so a set or a
// write-back never runs beside a read. Keys are dotted paths ("database.prefix"); an absent key reads as
// "", false or 0. Every key may be overridden by an environment variable named as the key in upper case
// (dots kept: DATABASE.PREFIX); because shells cannot export names with dots, DATABASE_PREFIX is accepted
// too (the dotted name wins when both are set; an empty variable counts as unset). Overrides are read live
// and never written back to the file. Keys compare case-insensitively (they are lower-cased on load). Thread:
// any, after LoadConfig returned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvora::appconfig {

// Loads the file named by the `config` flag; on return the reader holds it. Ends the process on the
// documented failures (missing file or a directory: status 0; unreadable or bad YAML: status 1). Loads
// the master file when app.is_master or app.is_slave is set.
// Path rules: the flag value "config.yaml" (the default) means the program's folder joined with
// "config.yaml", or /opt/zelvora/config.yaml when the program runs from a throw-away build folder
// (a folder under /tmp with a component starting "zelvora-build"). Any other value is used as given.
// The file actually read is <name>.yaml or <name>.yml from the working directory first, then from the
// named file's folder (<name> is the file name without its extension).
void LoadConfig(const std::string& flag_value);

// The path of the file that was actually read (for write-back, banners and device registration).
std::string ConfigPath();

// The program's folder followed by "/master.yaml".
std::string GetMasterSettingPath();

std::string GetString(std::string_view key);
bool GetBool(std::string_view key);
std::int64_t GetInt(std::string_view key);

// Master file reads (empty when no master file is loaded). The file is read again when it changed on
// disk since the last read; a broken new version is logged and the last good one is kept.
std::string GetMasterString(std::string_view key);

// In-memory set of one key; WriteConfig writes every held key back over the loaded file.
void Set(std::string_view key, std::string_view value);
void Set(std::string_view key, const char* value);  // keeps a literal from picking the bool overload
void Set(std::string_view key, bool value);
void Set(std::string_view key, std::int64_t value);
bool WriteConfig();  // false when the file could not be written (callers do not report it)

// Tests: load a file without the path rules and process exits (throws std::runtime_error on a bad file)
// and drop any master file.
void LoadForTest(const std::string& path);
// Tests: load (or, for a missing file, drop) the master file from `path`.
void LoadMasterForTest(const std::string& path);

}  // namespace zelvora::appconfig
