// app/modules/updateapp/runtime_path.cpp: which program file an upgrade replaces, and where it downloads to.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "helper/paths.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/updateapp/updateapp.hpp"

namespace zelvora::updateapp {
namespace {

// A configured path this short cannot be a real installation path ("", "/", "/opt").
constexpr std::size_t kShortestConfiguredPath = 5;

// Compares text only, so symbolic links and ".." are not resolved. With folder "/tmp/", trimmed to
// "/tmp", the path "/tmp/a" is inside, but "/tmpx/a" and "/tmp" itself are not.
bool IsInsideFolder(std::string_view path, std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return false;
  // The root needs its own case: the test below expects a slash right after the folder, and "/opt"
  // has 'o' there.
  if (folder == "/") return true;
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

UpgradeEnvironment UpgradeEnvironment::OfThisProcess() {
  UpgradeEnvironment env;
  std::error_code ec;
  // A failed read leaves running_program empty, which makes ResolveRuntimePath choose the default
  // program.
  if (const auto self = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) env.running_program = self;
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') env.temp_folder = tmp;
  return env;
}

helper::Result<std::string> ResolveRuntimePath(std::string_view configured, const UpgradeEnvironment& env) {
  if (configured.size() > kShortestConfiguredPath && helper::IsRegularFile(std::string(configured)))
    return std::string(configured);
  if (!env.running_program || IsInsideFolder(*env.running_program, env.temp_folder))
    return env.default_program;
  // Linux appends " (deleted)" to the link target once the running file is unlinked, so such a
  // path ends here as an error.
  if (!helper::IsRegularFile(*env.running_program))
    return helper::MakeError("not_found", "runtime path not found");
  return *env.running_program;
}

std::string TemporaryDownloadPath() {
  // A master's value is returned as it stands, with no fallback here to the runtime folder.
  if (appconfig::GetBool("app.is_master"))
    return appconfig::GetMasterString("upgrade.temporary_runtime_path");
  if (auto configured = appconfig::GetString("upgrade.temporary_runtime_path"); !configured.empty())
    return configured;
  return helper::RuntimeFolder() + "/zelvora.tmp";
}

}  // namespace zelvora::updateapp
