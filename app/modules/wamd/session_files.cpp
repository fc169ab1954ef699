// app/modules/wamd/session_files.cpp: where the session store may live, and its removal.
// The store's path is never an API caller's choice: it comes from the configuration file or is the default
// below the state folder. Whatever the setting holds, the engine opens and deletes only paths that
// IsSessionStorePath allows, so a setting written by an older release's API cannot make sign-out or reset
// delete another file, nor make the bridge create a database elsewhere.
// Thread: any.
#include <filesystem>
#include <system_error>

#include "helper/paths.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appconfig/state_folder.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/wamd/wamd.hpp"

namespace zelvora::wamd {
namespace fs = std::filesystem;

bool IsSessionStorePath(const std::string& path) {
  if (path.empty()) return false;
  for (const auto* key : {"app.wamd_session_path", "app.session_file"}) {
    if (const auto configured = appconfig::GetString(key); !configured.empty() && configured == path)
      return true;
  }
  if (helper::IsBelowFolder(path, appconfig::SessionFolder())) return true;
  return fs::path(path).lexically_normal() == fs::path(helper::RuntimeFolder()) / "whatsappmd.session";
}

std::string GetSessionPath() {
  if (const auto configured = appconfig::GetString("app.wamd_session_path"); !configured.empty())
    return configured;
  const auto stored = appsetting::GetString("whatsapp.sessionmd_path");
  return IsSessionStorePath(stored) ? stored : appconfig::DefaultSessionFile();
}

bool SessionFileExists() {
  std::error_code ec;
  return std::filesystem::exists(appsetting::GetString("whatsapp.sessionmd_path"), ec);
}

helper::Status RemoveSessionStore(const std::string& path) {
  if (!IsSessionStorePath(path)) {
    logger::Log("Session file outside the session folder, not deleted:", path);
    return helper::MakeError("refused", "not a session store path");
  }
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return helper::MakeError("not_found", "session file not found");
  if (fs::is_directory(status)) return helper::MakeError("refused", "the session path is a folder");
  fs::remove(path, ec);
  if (ec) return helper::MakeError("io", ec.message());
  return {};
}

helper::Status DeleteSessionFile() {
  helper::Status first;
  if (SessionFileExists()) {
    if (auto removed = RemoveSessionStore(GetSessionPath()); !removed && removed.error().code != "not_found")
      first = removed;
  }
  const auto extra = appconfig::GetString("app.session_file");
  std::error_code ec;
  if (!extra.empty() && std::filesystem::exists(extra, ec)) return RemoveSessionStore(extra);
  return first;
}

void PrepareSessionFolder() {
  const auto path = GetSessionPath();
  if (!helper::IsBelowFolder(path, appconfig::SessionFolder())) return;  // the operator's own place
  std::error_code ec;
  fs::create_directories(appconfig::SessionFolder(), ec);  // 0700 under the program's umask
  if (ec) logger::Log("Cannot create the session folder:", ec.message());
}

void NormalizeSessionPathSetting() {
  if (const auto configured = appconfig::GetString("app.wamd_session_path"); !configured.empty()) {
    appsetting::Set("whatsapp.sessionmd_path", configured);
    return;
  }
  const auto stored = appsetting::GetString("whatsapp.sessionmd_path");
  if (stored == "<nil>" || IsSessionStorePath(stored)) return;
  logger::Log("Session path outside the session folder, set back to the default:", stored);
  appsetting::Set("whatsapp.sessionmd_path", appconfig::DefaultSessionFile());
}

}  // namespace zelvora::wamd
