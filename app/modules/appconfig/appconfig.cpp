// app/modules/appconfig/appconfig.cpp: the process-wide configuration reader and its loader.
// State: `Reader` below holds the loaded file and the optional master file under one shared_mutex. Reads
// take it shared; Set and loading take it exclusive. File I/O and logging happen outside the lock: a
// write-back copies the YAML text out first, a master reload parses first and swaps in after.
#include "modules/appconfig/appconfig.hpp"

#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>

#include "helper/paths.hpp"
#include "modules/appconfig/detail/config_path.hpp"
#include "modules/appconfig/detail/config_tree.hpp"
#include "modules/logger/console.hpp"

namespace zelvora::appconfig {
namespace fs = std::filesystem;
using detail::ConfigTree;

namespace {

// What a master file looked like when it was read; a different stamp means it changed on disk.
struct FileStamp {
  fs::file_time_type modified;
  std::uintmax_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> StampOf(const std::string& path) {
  std::error_code ec;
  const auto modified = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return FileStamp{modified, size};
}

struct Reader {
  std::shared_mutex mutex;  // guards every member below
  ConfigTree main;
  std::string main_path;
  std::optional<ConfigTree> master;
  std::string master_path;
  std::optional<FileStamp> master_stamp;
};

Reader& TheReader() {
  static Reader reader;
  return reader;
}

// Serializes write-backs so two of them never interleave their files (the reader lock is not held then).
std::mutex write_back_mutex;

std::string Upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// An empty variable counts as unset, so `FOO=` in a service file cannot blank a key by accident.
std::optional<std::string> EnvOverride(std::string_view key) {
  std::string name = Upper(key);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') {
    std::replace(name.begin(), name.end(), '.', '_');
    value = std::getenv(name.c_str());
  }
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Truth words of YAML and environment values: "1", "t", "true" in any case; anything else is false.
bool ToBool(const std::string& text) {
  const auto lower = detail::Lower(text);
  return lower == "1" || lower == "t" || lower == "true";
}

std::int64_t ToInt(const std::string& text) {
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec == std::errc() && ptr == end) return value;
  return ToBool(text) ? 1 : 0;
}

[[noreturn]] void Exit(int status) {
  std::exit(status);
}

void InstallMain(ConfigTree tree, std::string path) {
  auto& reader = TheReader();
  std::unique_lock lock(reader.mutex);
  reader.main = std::move(tree);
  reader.main_path = std::move(path);
  reader.master.reset();
  reader.master_path.clear();
  reader.master_stamp.reset();
}

// Reads the master file at `path` into the reader; a missing file leaves no master loaded.
void LoadMaster(const std::string& path) {
  auto& reader = TheReader();
  const auto stamp = StampOf(path);
  if (!helper::IsRegularFile(path)) {
    std::unique_lock lock(reader.mutex);
    reader.master.reset();
    reader.master_path.clear();
    reader.master_stamp.reset();
    return;
  }
  auto parsed = ConfigTree::ParseFile(path);
  {
    std::unique_lock lock(reader.mutex);
    reader.master_path = path;
    reader.master_stamp = stamp;
    if (parsed) reader.master = std::move(parsed.value());
  }
  if (!parsed) logger::Log("Fatal error config file:", parsed.error().text);
}

// Reads the master file again when its stamp moved since the last read.
void RefreshMaster() {
  auto& reader = TheReader();
  std::string path;
  std::optional<FileStamp> held;
  {
    std::shared_lock lock(reader.mutex);
    path = reader.master_path;
    held = reader.master_stamp;
  }
  if (path.empty()) return;
  if (StampOf(path) != held) LoadMaster(path);
}

std::string Lookup(std::string_view key) {
  if (auto value = EnvOverride(key)) return *value;
  auto& reader = TheReader();
  std::shared_lock lock(reader.mutex);
  return reader.main.Find(key).value_or("");
}

void SetNode(std::string_view key, const YAML::Node& value) {
  auto& reader = TheReader();
  std::unique_lock lock(reader.mutex);
  reader.main.Set(key, value);
}

}  // namespace

void LoadConfig(const std::string& flag_value) {
  const std::string path = detail::ResolveConfigPath(flag_value, helper::RuntimeFolder());
  if (!helper::IsRegularFile(path)) {
    logger::Log("Setting file:", path, "not found");
    Exit(0);
  }
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) {
    logger::Log("File setting not found");
    Exit(1);
  }
  const auto [name, ext] = detail::SplitConfigName(absolute.string());
  std::string bare_ext = ext;
  std::erase(bare_ext, '.');
  logger::Verbose("Setting ext:", bare_ext);

  const auto cwd = fs::current_path(ec);
  const std::vector<std::string> folders = {ec ? std::string(".") : cwd.string(),
                                            absolute.parent_path().string()};
  const auto found = detail::FindConfigFile(name, folders);
  auto parsed = found ? ConfigTree::ParseFile(*found)
                      : helper::Result<ConfigTree>(
                            helper::MakeError("not_found", "Config File \"" + name + "\" Not Found in \"[" +
                                                               folders[0] + " " + folders[1] + "]\""));
  if (!parsed) {
    logger::WriteStdout("fatal error config file: default \n" + parsed.error().text);
    Exit(1);
  }
  InstallMain(std::move(parsed.value()), *found);

  if (GetBool("app.is_master") || GetBool("app.is_slave")) {
    const auto master_path = GetMasterSettingPath();
    logger::Log("Master setting file:", master_path);
    LoadMaster(master_path);
  }
}

std::string ConfigPath() {
  auto& reader = TheReader();
  std::shared_lock lock(reader.mutex);
  return reader.main_path;
}

std::string GetMasterSettingPath() {
  return helper::RuntimeFolder() + "/master.yaml";
}

std::string GetString(std::string_view key) {
  return Lookup(key);
}
bool GetBool(std::string_view key) {
  return ToBool(Lookup(key));
}
std::int64_t GetInt(std::string_view key) {
  return ToInt(Lookup(key));
}

std::string GetMasterString(std::string_view key) {
  RefreshMaster();
  auto& reader = TheReader();
  std::shared_lock lock(reader.mutex);
  if (!reader.master) return "";
  return reader.master->Find(key).value_or("");
}

void Set(std::string_view key, std::string_view value) {
  SetNode(key, YAML::Node(std::string(value)));
}
void Set(std::string_view key, const char* value) {
  Set(key, std::string_view(value ? value : ""));
}
void Set(std::string_view key, bool value) {
  SetNode(key, YAML::Node(value));
}
void Set(std::string_view key, std::int64_t value) {
  SetNode(key, YAML::Node(value));
}

bool WriteConfig() {
  std::string text;
  std::string path;
  {
    auto& reader = TheReader();
    std::shared_lock lock(reader.mutex);
    text = reader.main.Emit();
    path = reader.main_path;
  }
  if (path.empty()) return false;
  std::lock_guard write_lock(write_back_mutex);
  // Write beside the file and rename over it, so a full disk or a crash never leaves half a file.
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path temporary = target.string() + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      fs::remove(temporary, ec);
      return false;
    }
  }
  const auto status = fs::status(target, ec);
  if (!ec && fs::exists(status)) fs::permissions(temporary, status.permissions(), ec);
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

void LoadForTest(const std::string& path) {
  auto parsed = ConfigTree::ParseFile(path);
  if (!parsed) throw std::runtime_error(parsed.error().text);
  InstallMain(std::move(parsed.value()), path);
}

void LoadMasterForTest(const std::string& path) {
  LoadMaster(path);
}

}  // namespace zelvora::appconfig
