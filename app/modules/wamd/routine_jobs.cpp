// app/modules/wamd/routine_jobs.cpp: engine commands and scheduled restarts.
// The dashboard (possibly another process) writes command settings; the engine polls them here, acts,
// acknowledges by resetting the setting and mostly ends its own process, so that it starts afresh.
// Exit status 0: scheduled restart or lost device; 1: commanded stop, sign-out or reset.
// Thread: engine.
#include <chrono>
#include <optional>

#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/wamd/autorespond.hpp"
#include "modules/wamd/engine_internal.hpp"
#include "modules/wamd/wamd.hpp"

namespace zelvora::wamd {
namespace {

using detail::NowUnix;
using detail::ReloadSettings;
using detail::SetSetting;

// Settings written before they were ever stored read as "<nil>": that is no command.
bool IsSet(std::string_view text) {
  return !text.empty() && text != "<nil>";
}

// Below this a stored restart time is not a time at all (never written): it counts as now.
constexpr std::int64_t kEarliestRestartTime = 1000;

void AutoRestart(const std::string& role) {
  const auto prefix = "autorestart_" + role + ".";
  if (!appsetting::GetBool(prefix + "enabled") || appconfig::GetString("mode") != role) return;
  const auto now = NowUnix();
  auto last = appsetting::GetInt(prefix + "last_restart");
  if (last < kEarliestRestartTime) last = now;
  const auto duration = appsetting::GetInt(prefix + "duration") * 60;
  const auto next = last + duration;
  logger::Verbose("Duration:", duration);
  logger::Verbose("next restart:", next);
  if (next < now) {
    SetSetting(prefix + "last_restart", std::to_string(now));
    ReloadSettings();
    logger::Log("Time to restart " + role);
    logger::Log("Execute command: restart " + role);
    ExitProcess(0);
  }
}

// Keeps the operator's ages for the log and the inbox: once an hour is plenty for ages counted in days.
void PruneOldRowsHourly() {
  static std::optional<std::chrono::steady_clock::time_point> last;  // only the engine thread runs jobs
  const auto now = std::chrono::steady_clock::now();
  if (last && now - *last < std::chrono::hours(1)) return;
  last = now;
  PruneOldRows(orm::Now());
}

}  // namespace

void doRoutineJobs() {
  logger::Log("check command");
  checkRestartJob();
  commands();
  PruneOldRowsHourly();
  logger::Log("Routine jobs done");
}

void checkRestartJob() {
  const auto role = appconfig::GetString("mode");
  if (appsetting::GetBool("command.close_app")) {
    logger::Log("Execute command: close");
    ExitProcess(1);
  }
  if (role == "server" && appsetting::GetBool("command.close_app_server")) {
    logger::Log("Execute command: close server");
    ExitProcess(1);
  }
  if (role == "sender" && appsetting::GetBool("command.close_app_sender")) {
    logger::Log("Execute command: close sender");
    ExitProcess(1);
  }
  AutoRestart("server");
  AutoRestart("sender");
}

void commands() {
  ReloadSettings();
  // Rules edited through a server in another process (split mode) reach this sender's cache here.
  utils::ReloadAutoresponseTriggersIfChanged();
  const auto sender_command = appsetting::GetString("command.sender");
  if (IsSet(sender_command)) otherCommand(sender_command);
  if (appsetting::GetBool("command.signout")) {
    if (auto client = Wa()) (void)client->Call("disconnect");
    (void)DeleteSessionFile();
    logger::Log("Execute command: diconnect");
    SetSetting("command.signout", "0");
    ReloadSettings();
    ExitProcess(1);
  }
  const std::pair<const char*, const char*> closers[] = {
      {"command.close_app", "Execute command: close app"},
      {"command.close_app_server", "Execute command: close server"},
      {"command.close_app_sender", "Execute command: close sender"},
  };
  for (const auto& [key, line] : closers) {
    if (!appsetting::GetBool(key)) continue;
    logger::Log(line);
    SetSetting(key, "0");
    ReloadSettings();
    ExitProcess(1);
  }
}

void otherCommand(const std::string& command) {
  if (command == "reset") {
    ResetDeviceDisconnect();
    ExitProcess(1);
  }
  if (command == "sync_contacts") {
    SetSetting("command.sender", "");
    ReloadSettings();
  }
}

}  // namespace zelvora::wamd
