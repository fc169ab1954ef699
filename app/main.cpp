// app/main.cpp: the process entry and its start order.
// Start-up is single-threaded up to the split by mode. Every step runs in order; a step that exits ends
// the process there (one-shot flags, failures). The numbered comments count the start steps in the order
// they run below.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "helper/crypto.hpp"
#include "helper/folders.hpp"
#include "helper/httpclient.hpp"
#include "helper/identity.hpp"
#include "helper/paths.hpp"
#include "helper/timeutil.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appconfig/state_folder.hpp"
#include "modules/appflag/appflag.hpp"
#include "modules/appserver/api/autoresponse/autoresponse.hpp"
#include "modules/appserver/appserver.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/appsetting/defaults.hpp"
#include "modules/cloudapi/webhook.hpp"
#include "modules/device/device.hpp"
#include "modules/intake/intake_env.hpp"
#include "modules/logger/applog.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/updateapp/updateapp.hpp"
#include "modules/utils/telegram.hpp"
#include "modules/utils/uploads.hpp"
#include "modules/utils/urls.hpp"
#include "modules/wamd/autorespond.hpp"
#include "modules/wamd/inbound.hpp"
#include "modules/wamd/wamd.hpp"
#include "state/state.hpp"
#include "version.hpp"

namespace zelvora {
namespace {

// HTTP server: serves in the foreground until it is stopped (a listener that cannot be set up ends the
// process with status 1 inside Start).
int RunServer() {
  appserver::Start();
  return 0;
}

std::string Banner() {
  return fmt::format("Zelvora [v.{} build.{}]", Version, BuildVersion);
}

// The settings that hand work from the dashboard to the engine; cleared at every start so that no
// command or login state survives a restart.
constexpr std::string_view kClearedToZero[] = {
    "command.signout",          "command.close_app",        "command.close_app_server",
    "command.close_app_sender", "sender.last_message_id",   "sender.last_message_attempt",
    "sendermd.qr_must_scan",    "command.walogin_with_otp",
};
constexpr std::string_view kClearedToEmpty[] = {
    "command.sender",
    "sendermd.qr_expired_date",
    "sendermd.qr_error_sender",
    "whatsapp.set_phone",
    "whatsapp.set_phone_error",
    "whatsapp.walogin_otp_code",
    "whatsapp.otp_code_expired_date",
};

void NormalizeSettings() {
  updateapp::PrepareSystem();
  if (appsetting::GetString("app.signature").empty())
    appsetting::Set("app.signature", helper::GetMachineID());
  if (!appsetting::GetBool("server.use_master_template")) appsetting::FetchTemplates();
  for (const auto key : kClearedToZero) appsetting::Set(key, "0");
  for (const auto key : kClearedToEmpty) appsetting::Set(key, "");
  wamd::NormalizeSessionPathSetting();
  // The dashboard's folder is the configuration's (or the program's own); a value an API caller stored
  // before it stopped being writable is replaced.
  appsetting::Set("server.assets_dir", appconfig::AssetsFolder());
  std::error_code ec;
  if (const auto self = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) {
    appsetting::Set("app.binary_path", self.string());
  }
  appsetting::Reload();
  // Time-zone agreement: the database's value wins when it is a known zone name.
  const std::string config_zone = appconfig::GetString("app.timezone");
  const std::string setting_zone = appsetting::GetString("app.timezone");
  if (!config_zone.empty() && config_zone != setting_zone && helper::IsListedTimezone(setting_zone)) {
    appconfig::Set("app.timezone", setting_zone);
    appconfig::WriteConfig();
  }
}

// Exits the process when one of the one-shot actions is set (the first in this order wins).
void RunOneShotActions(const appflag::Flags& flags) {
  if (flags.reset_template) {
    utils::ResetTemplate();
    std::exit(0);
  }
  if (flags.upgrade) {
    updateapp::WatchAppUpgrade();  // returns only when nothing was installed
    std::exit(1);
  }
  if (flags.install) {
    logger::Print("Installation done");
    std::exit(1);
  }
  if (flags.update) {
    updateapp::DoUpdate();
    logger::Print("Update done");
    std::exit(1);
  }
  if (flags.reset) {
    wamd::ResetDevice();
    std::exit(1);
  }
}

void CreateProfilePictureFolder() {
  std::error_code ec;
  std::filesystem::create_directories(utils::ProfilePictureFolder(), ec);
  if (ec) logger::Log(ec.message());
}

// "sender": the engine alone, in the foreground (with the operations listener when app.ops_port is set).
// "server": the HTTP server alone. Anything else: the engine on its own thread beside the server in the
// foreground.
int RunByMode(const std::string& mode) {
  // Before the engine starts: its first events may already be for the Cloud-shaped receiver.
  cloudapi::InstallWebhooks();
  if (mode != "server") {
    wamd::InstallInbound();
    // Rule edits through the dashboard refill this process's trigger cache at once.
    appserver::api::autoresponse::SetRulesChangedHandler(utils::ReloadAutoresponseTriggers);
  }
  if (mode == "sender") {
    const auto ops_port = appconfig::GetInt("app.ops_port");
    const auto ops = appserver::OpsListener::Start(
        static_cast<unsigned short>(ops_port > 0 && ops_port < 65536 ? ops_port : 0));
    wamd::Start();
    return 0;
  }
  if (mode == "server") {
    logger::Log("Server mode");
    return RunServer();
  }
  std::jthread engine([] {
    try {
      wamd::Start();
    } catch (const std::exception& e) {
      logger::Log("engine stopped:", e.what());
    } catch (...) {
      logger::Log("engine stopped: unknown error");
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
  });
  const int status = RunServer();
  wamd::Stop();
  return status;
}

// Every connection costs a descriptor: take the whole allowance the system grants (systemd's usual soft
// limit of 1024 is far below its hard limit), so that a crowd of clients meets the server's own
// connection cap first.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) logger::Log("cannot raise the open file limit");
}

constexpr int kMallocArenas = 4;

// A damaged database file (the start's quick check found problems) is said loudly, in every channel the
// operator may be watching, instead of serving quietly with whatever rows survived (settings among them:
// allow lists, keys). The process goes on so the dashboard can be reached; readiness stays "not ready".
std::string DamagedDatabaseText() {
  return "Database damaged: " + orm::StartDamage() + " (" + appconfig::GetString("database.file_path") +
         "); restore it from a backup or repair it";
}
void ReportDamagedDatabase() {
  logger::Log(DamagedDatabaseText());
  logger::Error(DamagedDatabaseText(), "app", "main");
}
// Telegram needs the settings (its token): sent once they are loaded. The switch telegramlog.enabled is not
// asked: on a damaged file it may be among the rows that are gone.
void NotifyDamagedDatabase() {
  (void)utils::SendTelegramLogHTML(
      utils::DamagedDatabaseNoticeText(appsetting::GetString("app.name"), DamagedDatabaseText()));
}

}  // namespace
}  // namespace zelvora

int main(int argc, char** argv) {
  using namespace zelvora;
  // The database, the bridge's key store and every temporary copy hold secrets: nothing this process
  // creates is readable by other users (files 0600, folders 0700).
  ::umask(077);
  RaiseDescriptorLimit();
  // Most of the HTTP workers spend their time waiting for the group commit: an allocator arena per
  // thread (glibc's default allows 16 on two cores) only keeps freed memory of past bursts resident
  // (about 310 MiB after a burst of 100-recipient requests, 150 MiB with four arenas, same speed).
  // Without effect when the program is linked with mimalloc (its default build).
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  // 3. Dependency check: the encryption routine must work before anything relies on it.
  if (!helper::EncryptionSelfTest()) {
    logger::Log("OpenSSL not installed");
    return 1;
  }
  // 2. The live-update channel compares against the last data change; until one happens, the start.
  state::RequestHomeRefresh();
  // 1, 4. Flags.
  const auto& flags = appflag::Parse(argc, argv);
  logger::SetVerbose(flags.verbose);

  // 5. Configuration file.
  appconfig::LoadConfig(flags.config);
  // 8 (early). Version and ping need no database: answered before it is opened, they also work beside a
  // running gateway, which holds an SQLite file exclusively.
  if (flags.version) {
    logger::Print(Banner());
    return 0;
  }
  if (flags.ping) {
    logger::Print("PONG");
    return 0;
  }
  // 6. The database and its schema.
  orm::connectDB();
  if (!orm::StartDamage().empty()) ReportDamagedDatabase();

  // 7. Delete one queued message and stop.
  if (flags.delete_message > 0) return orm::DeleteMessageFlag(flags.delete_message);

  // 9, 10. Settings, then the time zone they name.
  appsetting::PrepareSettings();
  // 18 (early). The one-setting command line ends here, before normalisation: a one-shot command must not
  // clear the command settings of a gateway running on the same MySQL database, nor announce a start.
  appsetting::WatchUpdateSettingFlag();
  const std::string zone = appsetting::GetString("app.timezone");
  helper::ApplyTimezone(zone);

  // 11-14. Banner and configuration summary.
  logger::Print(Banner());
  const std::string config_path = appconfig::ConfigPath();
  if (helper::IsRegularFile(std::string(helper::kDevelopmentMarkerFile)))
    logger::Print("Local test     :", config_path);
  logger::Print("Config file   :", config_path);
  logger::Print("Enable prefork:", appconfig::GetBool("app.prefork"));
  logger::Print("Enable pprof  :", appconfig::GetBool("app.enable_pprof"));
  // Both switches belong to another server framework; an operator who sets them learns they change nothing.
  if (appconfig::GetBool("app.prefork"))
    logger::Print("app.prefork has no effect: one process serves requests with its own worker threads");
  if (appconfig::GetBool("app.enable_pprof"))
    logger::Print(
        "app.enable_pprof has no effect: no profiling endpoints are served; /metrics has the figures");
  if (appconfig::GetString("database.connection") == "sqlite") logger::Log("With SQLITE database");
  // Callers' "date" values are UTC wall clocks, not the zone above: where an operator looks first, say so
  // and name the correction the form endpoints add.
  logger::Logf(
      "Send dates    : read as UTC, form endpoints corrected by {} s (whatsapp.time_plus {}, "
      "whatsapp.time_minus {})",
      intake::ScheduleCorrectionSeconds(), appconfig::GetInt("whatsapp.time_plus"),
      appconfig::GetInt("whatsapp.time_minus"));
  logger::Verbose("MySQL name  :", appconfig::GetString("database.name"));
  logger::Verbose("MySQL user  :", appconfig::GetString("database.user"));
  logger::Verbose("MySQL prefix:", appconfig::GetString("database.prefix"));

  // 15, 16. Normalisation, then a fresh copy of the settings and the master file.
  NormalizeSettings();
  appsetting::Reload();
  appsetting::LoadMasterSeting();

  // 17. Start notice.
  if (appsetting::GetBool("telegramlog.enabled")) {
    (void)utils::SendTelegramLog(utils::StartNoticeText(appsetting::GetString("app.name"),
                                                        appsetting::GetString("server.base_url"),
                                                        appsetting::GetBool("whatsapp.validate_jid")));
    logger::Log("Offline report is ON", appsetting::GetBool("sender.offline_notification"));
    logger::Log("Disconnect report is ON", appsetting::GetBool("sender.offline_should_notify"));
  } else {
    logger::Log("Telegram log disabled");
  }
  if (!orm::StartDamage().empty()) NotifyDamagedDatabase();

  appsetting::RepeatInitialPassword();  // the lines above the banner scroll away before anyone reads them

  // 19-21. Cluster registration, one-shot actions, install check.
  if (appconfig::GetBool("cluster.enabled")) device::RegisterDevice();
  RunOneShotActions(flags);
  appsetting::CheckInstallSetting(updateapp::DoUpdate);

  // 22-26.
  logger::Log("Time zone:", helper::TimezoneString());
  logger::Info("Start application", "app", "main");
  if (appsetting::GetBool("auto_upgrade.enabled")) logger::Log("Auto upgrade is enabled");
  wamd::CheckWAVersion();
  updateapp::GenerateUpgradeKey();
  CreateProfilePictureFolder();

  // 27. Start by mode. Serving logs several lines per request: they are written in batches from here on.
  logger::WriteInBackground();
  return RunByMode(flags.mode);
}
