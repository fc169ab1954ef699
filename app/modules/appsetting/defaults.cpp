// app/modules/appsetting/defaults.cpp: the 180 default settings and their generated values.
#include "modules/appsetting/defaults.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "helper/encoding.hpp"
#include "helper/identity.hpp"
#include "helper/password.hpp"
#include "helper/paths.hpp"
#include "helper/random.hpp"
#include "helper/rsa.hpp"
#include "helper/timeutil.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appconfig/state_folder.hpp"
#include "modules/logger/console.hpp"
#include "version.hpp"

namespace zelvora::appsetting {
namespace {

// Produces the key, type and value of each setting a new installation starts with. Generate first
// works out the values that depend on the configuration, the program's folder or random data;
// DefaultSettings then places them in the list next to the fixed ones. The operator password
// travels in two forms, as a hash among the entries and as plain text in initial_password, which
// is what PrintInitialPassword is meant to show. Nothing is kept between calls, so entries and
// password must come from the same call to match.
constexpr std::size_t kInitialPasswordLength = 20;  // 80 random bits of lower-case hex
constexpr std::size_t kPrivateKeyBytes = 32;        // app.private_key: 44 characters of base64
constexpr std::size_t kMinApiUrlLength = 8;         // shorter configured API URLs cannot be real ones

// Only an empty text counts as not configured; anything else is returned unchanged and unchecked.
// The fallback is built by the caller even when it is not needed, so it should stay cheap and free
// of side effects.
std::string OrDefault(const std::string& configured, std::string fallback) {
  return configured.empty() ? std::move(fallback) : configured;
}

// Everything the list computes, made once per call.
struct Generated {
  std::string base;  // the program's folder
  // Kept as text because it is joined into the addresses below and stored as text in server.port.
  std::string port;
  std::string base_url;
  std::string server_url;
  std::string rest_api_url;
  std::string socket_url;
  std::string upload_folder;
  // In cluster mode this and sessionmd_path hold the same path; otherwise they name two different
  // files in the program's folder.
  std::string session_path;
  std::string sessionmd_path;
  // Ends with a slash in both forms, "/" and "//host/", so a relative path can be appended
  // directly.
  std::string assets_url;
  // Plain text, needed because the operator could not be told the password from its hash. It goes
  // to initial_password and must not be put among the entries.
  std::string password;
  std::string password_hash;
  // Both halves come from one generation, so the public and private keys stored under two settings
  // belong together.
  helper::RsaKeyPair rsa;
  std::string install_time;
};

Generated Generate() {
  Generated g;
  g.base = helper::RuntimeFolder();
  g.port = OrDefault(appconfig::GetString("server.port"), "3000");
  g.base_url = OrDefault(appconfig::GetString("server.base_url"), "http://localhost:" + g.port);
  g.server_url = OrDefault(appconfig::GetString("server.url"), ":" + g.port);
  const std::string api_url = appconfig::GetString("server.api_url");
  g.rest_api_url = api_url.size() >= kMinApiUrlLength ? api_url : "http://localhost:" + g.port + "/api/";
  g.socket_url = OrDefault(appconfig::GetString("server.ws_url"), "ws://localhost:" + g.port + "/ws");
  if (appconfig::GetBool("cluster.enabled")) {
    g.upload_folder = appconfig::GetString("cluster.upload_folder");
    g.session_path = g.sessionmd_path = appconfig::GetString("app.session_file");
  } else {
    g.upload_folder = g.base + "/uploads";
    // The session store lives in the state folder, never beside the program (a folder the service may
    // be unable to write, and one that program upgrades replace).
    g.session_path = appconfig::SessionFolder() + "/whatsapp.session";
    g.sessionmd_path = appconfig::DefaultSessionFile();
  }
  const std::string assets_host = appconfig::GetString("template.assets_host");
  // Without an assets host the gateway serves the dashboard's application itself (appconfig::AssetsFolder at
  // "/assets/"): the root of whatever address the browser used, so no request leaves the machine.
  g.assets_url = assets_host.empty() ? "/" : "//" + assets_host + "/";
  g.password = helper::RandomStringWithLength(kInitialPasswordLength);
  auto hash = helper::HashPassword(g.password, helper::kBcryptCost);
  if (!hash) {
    // Hashing a short hex text only fails when the system's crypt library is broken.
    logger::Log("Error hash password.", hash.error().text);
    logger::Flush();
    std::abort();
  }
  g.password_hash = std::move(hash.value());
  g.rsa = helper::GenRsaKey();
  g.install_time = helper::UnixTimestampString();
  return g;
}

// The generated password of this run, for the repeat after the banner (never logged, never stored in clear
// except in the private file below).
std::mutex initial_password_mutex;  // guards: initial_password
std::string initial_password;

// Single quotes around a shell word that needs them.
std::string ShellWord(const std::string& word) {
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789/._-+:=@") == std::string::npos;
  if (plain) return word;
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs as printed: this very program and this very configuration file (without --config another folder's
// config.yaml, or none, would be read).
std::string PasswordCommand() {
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || program.empty()) program = "zelvora";
  std::string command = ShellWord(program);
  if (const auto config = appconfig::ConfigPath(); !config.empty())
    command += " --config " + ShellWord(config);
  return command + " --set-option-key app.password --set-option-value '<new password>'";
}

// Beside the configuration file: the folder the operator already knows (and the service may write).
std::string InitialPasswordFile() {
  const auto config = appconfig::ConfigPath();
  if (config.empty()) return "";
  return (std::filesystem::path(config).parent_path() / "initial-password.txt").string();
}

bool WritePrivateFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0;  // an older file of that name may have had other bits
  std::size_t written = 0;
  while (ok && written < text.size()) {
    const auto n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<std::size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  return ok;
}

}  // namespace

void PrintInitialPassword(const std::string& password) {
  const auto command = PasswordCommand();
  logger::Print("Initial dashboard password for user admin:", password);
  logger::Print("Change it now:", command);
  const auto file = InitialPasswordFile();
  if (!file.empty()) {
    const std::string text =
        "Initial dashboard password for user admin: " + password + "\nChange it now: " + command + "\n";
    if (WritePrivateFile(file, text)) {
      logger::Print("The password is also in", file,
                    "(readable only by this user; it is removed when the password changes)");
    } else {
      logger::Print("Could not write", file);
    }
  }
  std::lock_guard lock(initial_password_mutex);
  initial_password = password;
}

void RepeatInitialPassword() {
  std::string password;
  {
    std::lock_guard lock(initial_password_mutex);
    password = initial_password;
  }
  if (password.empty()) return;
  logger::Print("Initial dashboard password for user admin:", password, "(also in",
                InitialPasswordFile() + ")");
}

void ForgetInitialPassword() {
  {
    std::lock_guard lock(initial_password_mutex);
    initial_password.clear();
  }
  const auto file = InitialPasswordFile();
  std::error_code ec;
  if (!file.empty() && std::filesystem::remove(file, ec))
    logger::Log("Removed the initial password file", file);
}

DefaultSettingList DefaultSettings() {
  logger::Verbose("Install settings");
  const Generated g = Generate();
  const std::string s = "string", b = "bool", i = "int", i64 = "int64";
  DefaultSettingList list;
  list.initial_password = g.password;
  list.entries = {
      {"app2.instance_id", s, "zv23-" + helper::RandomString()},
      {"app.instance_id", s, helper::UUIDv4()},
      {"app.repo_public_key", s, appconfig::GetString("update.repo_public_key")},
      {"app.repo_ip", s, ""},
      {"app.rsa_public_key", s, g.rsa.public_pem},
      {"app.rsa_private_key", s, g.rsa.private_pem},
      {"app.with_hub", b, "1"},
      {"app.signature", s, helper::GetMachineID()},
      {"app.private_key", s, helper::Base64Encode(helper::SecureRandomBytes(kPrivateKeyBytes))},
      {"app.binary_path", s, ""},
      {"app.name", s, "Zelvora"},
      {"app.logo", s, ""},
      {"app.installed", b, "0"},
      {"app.version", s, std::string(Version)},
      {"app.build_version", i, std::to_string(BuildVersion)},
      {"app.environment", s, "production"},
      {"app.error_log", s, "access.log"},
      {"app.timezone", s, "Asia/Jakarta"},
      {"app.login", s, "admin"},
      {"app.login_email", s, "admin@localhost"},
      {"app.password", s, g.password_hash},
      {"app.device_api_key", s, "u" + helper::RandomStringWithLength(15) + "." + helper::RandomString()},
      {"app.dashboard_message", s, ""},
      {"app.dashboard_warning", s, ""},
      {"app.web_session", s, helper::RandomStringWithPrefix("ses_")},
      {"app.web_fingerprint", s, helper::RandomString()},
      {"app.upload_folder", s, g.upload_folder},
      {"app.base_url", s, g.base_url},
      {"app.log_age_day", i, "30"},
      {"app.sync_contacts", b, "0"},
      {"app.auto_delete_inbox", b, "0"},
      {"app.auto_delete_day", i, "15"},
      {"auth.error_message", s, ""},
      {"server.ssl_certificate", s, ""},
      {"server.ssl_key", s, ""},
      {"server.assets_dir", s, appconfig::AssetsFolder()},
      {"server.is_ipv6", b, "0"},
      {"server.is_ssl", b, "0"},
      {"server.assets_url", s, g.assets_url},
      {"server.enabled", b, "1"},
      {"server.attachment_size", s, "5096"},
      {"server.cors_origin", s,
       "http://127.0.0.1,http://localhost,http://localhost:3000,http://localhost:3030"},
      {"server.template_reload", b, "0"},
      {"server.template_dir", s, g.base + "/resources/template"},
      {"server.port", i, g.port},
      {"server.url", s, g.server_url},
      {"server.base_url", s, g.base_url},
      {"server.rest_api_url", s, g.rest_api_url},
      {"server.socket_server_url", s, g.socket_url},
      {"server.use_master_template", b, "1"},
      // Previews need a session (or a signed link) unless the operator makes them "public".
      {"server.access_media_preview", s, "login"},
      {"server.template_auth", s, BuiltinAuthTemplate()},
      {"server.template_dashboard", s, BuiltinDashboardTemplate()},
      {"server.use_ip_whitelist", b, "0"},
      {"server.ip_whitelist", s, ""},
      {"server.use_ip_blacklist", b, "0"},
      {"server.ip_blacklist", s, ""},
      {"sender.phone_number", s, ""},
      {"sender.is_online", b, "0"},
      {"sender.status", s, "pending"},
      {"sender.pause", b, "0"},
      {"sender.type", s, "legacy"},
      {"sender.is_multidevice", b, "0"},
      {"sender.skip_ping", b, "0"},
      {"sender.scan_uri", s, ""},
      {"sender.scan_secret_key", s, ""},
      {"sender.expired", i64, "0"},
      {"sender.last_message_id", i, "0"},
      {"sender.last_message_attempt", s, "0"},
      {"sender.security_level", s, "3"},
      {"sender.sending_errors", s, "0"},
      {"sender.offline_notification", s, "1"},
      {"sender.offline_should_notify", s, "1"},
      {"sender.last_offline_notification_at", s, "0"},
      {"sender.offline_notification_message", s, "WhatsApp sender OFFLINE"},
      {"data_version.home", s, "1"},
      {"data_version.notification", s, "1"},
      {"data_version.message", s, "1"},
      {"data_version.message_item", s, "1"},
      {"data_version.setting", s, "1"},
      {"data_version.contact", s, "1"},
      {"webhook.ignore_status", b, "0"},
      {"webhook.send_my_message", b, "0"},
      {"webhook.runtime", s, "standalone"},
      {"webhook.enabled", b, "0"},
      // Delivery and read receipts of sent messages posted as outbox events (an "event" key and times).
      {"webhook.send_receipt_hook", b, "0"},
      {"webhook.header_key", s, "zelvora-key"},
      {"webhook.header_value", s, helper::UUIDv4()},
      {"webhook.url", s, ""},
      // Durable posts (stored, retried, signed the Standard Webhooks way); off keeps the plain posts.
      {"webhook.durable", b, "0"},
      {"webhook.signing_secret", s, ""},
      {"telegramlog.enabled", b, "0"},
      {"telegramlog.bot_token", s, ""},
      {"telegramlog.user_id", i, ""},
      {"telegramlog.message_template", s, ""},
      {"autorestart_server.enabled", b, "0"},
      {"autorestart_server.duration", i64, "0"},
      {"autorestart_server.last_restart", i64, g.install_time},
      {"autorestart_sender.enabled", b, "1"},
      {"autorestart_sender.duration", i64, "15"},
      {"autorestart_sender.last_restart", i64, g.install_time},
      {"api_adapter.starsender", b, "1"},
      {"api_adapter.wablas", b, "1"},
      {"api_adapter.wanotifid", b, "1"},
      {"api_adapter.woonotifcom", b, "1"},
      {"api_adapter.woowa", b, "1"},
      {"whatsapp.enabled", b, "1"},
      {"whatsapp.hard_restart_on_error", b, "0"},
      {"whatsapp.min_sleep", i64, "2"},
      {"whatsapp.max_sleep", i64, "10"},
      {"whatsapp.runtime_interval", i64, "10"},
      {"whatsapp.session_path", s, g.session_path},
      {"whatsapp.sessionmd_path", s, g.sessionmd_path},
      {"whatsapp.enable_remote_scan", b, "0"},
      {"whatsapp.time_correction_plus", i64, "0"},
      {"whatsapp.time_correction_minus", i64, "0"},
      {"whatsapp.version_major", i, "2"},
      {"whatsapp.version_minor", i, "2230"},
      {"whatsapp.version_patch", i, "10"},
      {"whatsapp.last_login", i64, "0"},
      {"whatsapp.record_inbox", b, "1"},
      {"whatsapp.warmup_seconds", i, "60"},
      {"whatsapp.set_phone", s, ""},
      {"whatsapp.set_phone_error", s, ""},
      {"whatsapp.validate_jid", b, "1"},
      {"whatsapp.walogin_otp_code", s, ""},
      {"command.close_app_server", b, "0"},
      {"command.close_app_sender", b, "0"},
      {"command.close_app", b, "0"},
      {"command.signout", b, "0"},
      {"command.sender", s, ""},
      {"command.walogin_with_otp", b, "0"},
      {"cluster.enable", b, "0"},
      {"cluster.master_url", s, ""},
      {"cluster.header_key", s, "Slave-Key"},
      {"cluster.header_value", s, ""},
      {"sendermd.qr_code", s, ""},
      {"sendermd.qr_expired_date", i64, "0"},
      {"sendermd.qr_expired_date_human", s, ""},
      {"sendermd.is_syncing_contacts", b, "0"},
      {"sendermd.qr_must_scan", b, "0"},
      {"sendermd.qr_error_sender", s, ""},
      {"sendermd.remote_qr_id", s, ""},
      {"update_hash.messages", s, "1"},
      {"update_hash.contacts", s, "1"},
      {"update_hash.settings", s, "1"},
      {"update_hash.online_status", s, "1"},
      {"push_vendor.enabled", b, "0"},
      {"push_vendor.name", s, ""},
      {"push_vendor.endpoint", s, ""},
      {"push_vendor.secret_key", s, ""},
      {"push_vendor.public_key", s, ""},
      {"auto_upgrade.enabled", b, "1"},
      {"auto_upgrade.last_check_at", i64, "0"},
      {"auto_upgrade.last_upgrade_at", i64, "0"},
      {"auto_upgrade.do_upgrade", b, "0"},
      {"auto_upgrade.new_build_version", s, "0"},
      {"auto_upgrade.new_app_link", s, ""},
      {"auto_upgrade.old_app_path", s, ""},
      {"auto_upgrade.template_enabled", b, "1"},
      {"ui.scheme", s, "default"},
      {"ui.color_primary", s, ""},
      {"ui.color_secondary", s, ""},
      {"ui.color_tertiary", s, ""},
      {"ui.font_family", s, ""},
      {"ui.payload", s, ""},
      {"dev_mode.enabled", b, "1"},
      {"dev_mode.enable_interactive_dev_message", b, "1"},
      {"smtp.schema", s, ""},
      {"smtp.from_email", s, ""},
      {"smtp.host", s, ""},
      {"smtp.port", i, ""},
      {"smtp.user", s, ""},
      {"smtp.password", s, ""},
      {"smtp.security", s, ""},
      {"smtp.tls", b, "0"},
      {"reset_password.has_request", b, "0"},
      {"reset_password.otp_code", i, "0"},
      {"reset_password.activation_token", s, ""},
      {"reset_password.expires_at", i, "0"},
      {"whatsapp.is_lazy_mode", b, "1"},
      {"whatsapp.simulate_typing", b, "0"},
      {"whatsapp.typing_speed", i, "6"},
  };
  return list;
}

}  // namespace zelvora::appsetting
