// app/modules/wamd/whatsapp.cpp: the engine's outer loop, one pass, the online state and session files.
// Thread: engine (Start/startWa and what they call); the state accessors from any thread.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "helper/phone.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/applog.hpp"
#include "modules/logger/console.hpp"
#include "modules/metrics/catalog.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/telegram.hpp"
#include "modules/wamd/connection.hpp"
#include "modules/wamd/delivery.hpp"
#include "modules/wamd/engine_internal.hpp"
#include "modules/wamd/wamd.hpp"
#include "state/state.hpp"

namespace zelvora::wamd {
namespace {

using nlohmann::json;

std::mutex engine_mutex;  // guards: timing, exit_handler, notice_sink, message_handler, wa, phone_number
EngineTiming timing;
ExitHandler exit_handler;
// Without a sink set by the program, notices go to the operator's Telegram chat.
NoticeSink notice_sink = [](const std::string& html) { (void)utils::SendTelegramLogHTML(html); };
MessageHandler message_handler;
// Set only while a pass has an open session store; null otherwise, so users of Wa() must check it.
std::shared_ptr<BridgeClient> wa;
// Filled by startWa after a successful connect. The end of a pass clears wa but not this, so a
// number here does not prove that a client exists.
std::string phone_number;

// Separate from engine_mutex, so group name lookups do not contend with the hooks and the client
// pointer.
std::mutex group_mutex;  // guards: group_names
std::map<std::string, std::string> group_names;

// Atomic rather than guarded, so Stop can be called from any thread and the sleep loop can poll it
// without a lock.
std::atomic<bool> stop_requested{false};

// The WhatsApp version floor announced by the client: older versions are refused by WhatsApp.
constexpr std::int64_t kVersionMajorFloor = 2;
constexpr std::int64_t kVersionMinorFloor = 3000;
constexpr std::int64_t kVersionPatchFloor = 1014908476;

// History-sync limits asked of WhatsApp when linking: keep everything the phone is willing to send.
constexpr int kFullSyncDays = 3650;
constexpr int kFullSyncSizeMb = 102400;
constexpr int kStorageQuotaMb = 102400;

// Lower bound for the warm-up: a setting of 0 or 3 still waits 10 units.
constexpr int kMinWarmupSeconds = 10;

// An empty or one-character setting falls back to the default label.
std::string DeviceLabel() {
  const auto label = appconfig::GetString("whatsapp.sender_label");
  return label.size() > 1 ? label : "Chrome (Linux)";
}

// The nested braces decide the JSON shape: "version" becomes an array because its elements are
// numbers, while "history_sync" becomes an object because each element is a pair starting with a
// string. Keep that pattern when adding entries.
json OpenArguments() {
  return {{"session_path", GetSessionPath()},
          {"label", DeviceLabel()},
          {"os", "Linux"},
          {"platform", "chrome"},
          {"version",
           {appsetting::GetInt("whatsapp.version_major"), appsetting::GetInt("whatsapp.version_minor"),
            appsetting::GetInt("whatsapp.version_patch")}},
          {"history_sync",
           {{"full_sync_days", kFullSyncDays},
            {"full_sync_size_mb", kFullSyncSizeMb},
            {"storage_quota_mb", kStorageQuotaMb}}}};
}

// A bridge that cannot answer is no reason to stop the program: the pass ends and the next one starts
// a fresh bridge. An error the bridge reports itself about the store is.
bool IsBridgeTrouble(const helper::Error& error) {
  return error.code == "bridge_failed" || error.code == "timeout";
}

}  // namespace

// ---- knobs and hooks ----

void SetTiming(const EngineTiming& t) {
  std::lock_guard lock(engine_mutex);
  timing = t;
}

// Returns a copy, so the caller works with one consistent set of values and holds no lock.
EngineTiming Timing() {
  std::lock_guard lock(engine_mutex);
  return timing;
}

// Sleeps in units of Timing().second, so a unit of 10 ms turns SleepSeconds(3) into 30 ms. The
// wait is cut into slices of at most 50 ms, which bounds how long a stop goes unnoticed. False
// means a stop was requested, even when the full time had passed; zero or less returns at once
// with the same meaning.
bool SleepSeconds(double seconds) {
  const auto unit = Timing().second;
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(unit * seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (stop_requested) return false;
    const auto left = until - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(50)));
  }
  return !stop_requested;
}

void SetExitHandler(ExitHandler handler) {
  std::lock_guard lock(engine_mutex);
  exit_handler = std::move(handler);
}

void ExitProcess(int status) {
  ExitHandler handler;
  {
    std::lock_guard lock(engine_mutex);
    handler = exit_handler;
  }
  if (handler) handler(status);
  // _Exit skips the atexit writer of the background log: the lines that say why the process ends (a
  // scheduled restart, a forgotten device, a finished pairing) are written here, before it.
  logger::Flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // No static destructors: other threads (server, bridge readers) are still running. The bridge sees its
  // stdin close and exits by itself; SQLite's journal keeps the database consistent.
  std::_Exit(status);
}

// Replaces the default sink; an empty function turns the notices off.
void SetOperatorNoticeSink(NoticeSink sink) {
  std::lock_guard lock(engine_mutex);
  notice_sink = std::move(sink);
}

void SendOperatorNotice(const std::string& html) {
  // The operator's switch for Telegram notices: off means none, whichever engine event asks for one.
  if (!appsetting::GetBool("telegramlog.enabled")) return;
  NoticeSink sink;
  {
    std::lock_guard lock(engine_mutex);
    sink = notice_sink;
  }
  if (sink) sink(html);
}

void SetMessageHandler(MessageHandler handler) {
  std::lock_guard lock(engine_mutex);
  message_handler = std::move(handler);
}

std::vector<std::string> BridgeCommand() {
  auto argv = SplitCommand(appconfig::GetString("whatsapp.bridge_command"));
  return argv.empty() ? DefaultBridgeCommand() : argv;
}

// Only raises the flag; the loops notice it at their next check. It stays raised until
// ResumeAfterStop, and Start does not clear it, so a Start called before that runs no pass.
void Stop() {
  stop_requested = true;
}
bool Stopping() {
  return stop_requested;
}
void ResumeAfterStop() {
  stop_requested = false;
}

// ---- state ----

std::shared_ptr<BridgeClient> Wa() {
  // The returned copy keeps the client object alive for the caller even if the pass ends and
  // SetWa(nullptr) runs meanwhile.
  std::lock_guard lock(engine_mutex);
  return wa;
}

std::string PhoneNumber() {
  std::lock_guard lock(engine_mutex);
  return phone_number;
}

// An unknown number gives "" instead of a bare server suffix.
std::string JID() {
  const auto phone = PhoneNumber();
  return phone.empty() ? "" : phone + std::string(helper::kIndividualServer);
}

namespace detail {

void SetSetting(std::string_view key, std::string_view value) {
  appsetting::Set(key, std::string(value));
}
void ReloadSettings() {
  appsetting::ReloadIfChanged();
}

std::int64_t NowUnix() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::string HumanTime(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Drops pending commands and QR leftovers. It runs on the "connected" event and again in OnOnline,
// so a command set before the session came up is not carried out afterwards.
void ClearCommandSettings() {
  for (const auto* key :
       {"sendermd.remote_qr_id", "sendermd.qr_expired_date", "sendermd.qr_expired_date_human"}) {
    SetSetting(key, "");
  }
  for (const auto* key :
       {"command.signout", "command.close_app", "command.close_app_server", "command.close_app_sender"}) {
    SetSetting(key, "0");
  }
  SetSetting("command.sender", "");
}

void SetWa(std::shared_ptr<BridgeClient> client) {
  std::lock_guard lock(engine_mutex);
  wa = std::move(client);
}

void SetIdentity(const std::string& phone) {
  std::lock_guard lock(engine_mutex);
  phone_number = phone;
}

// Cuts at the first ":" or "@": "12345:7@host" gives "12345". Without either the whole text is
// returned, since substr accepts npos as the length.
std::string UserPart(std::string_view jid) {
  return std::string(jid.substr(0, jid.find_first_of(":@")));
}

// nullopt means the name was never cached; a cached empty name is returned as an empty string.
std::optional<std::string> CachedGroupName(const std::string& jid) {
  std::lock_guard lock(group_mutex);
  auto it = group_names.find(jid);
  if (it == group_names.end()) return std::nullopt;
  return it->second;
}

void CacheGroupName(const std::string& jid, const std::string& name) {
  std::lock_guard lock(group_mutex);
  group_names[jid] = name;
}

void ClearGroupNames() {
  std::lock_guard lock(group_mutex);
  group_names.clear();
}

// Runs the events on its own thread. The 200 ms wait lets the loop see stop_ when nothing arrives,
// and Usable is asked only after an empty wait, so events already queued are handled before the
// thread ends on a dead bridge.
EventPump::EventPump(std::shared_ptr<BridgeClient> client) : client_(std::move(client)) {
  thread_ = std::thread([this] {
    while (!stop_) {
      auto event = client_->NextEvent(std::chrono::milliseconds(200));
      if (!event) {
        if (!client_->Usable()) return;
        continue;
      }
      // One bad event must not stop the events after it (connection changes among them).
      try {
        EventHandler(*event);
      } catch (const std::exception& e) {
        logger::Log("Event handler failed:", e.what());
      }
    }
  });
}

EventPump::~EventPump() {
  // The flag must be set before the join, or the thread would keep polling. The join waits for a
  // running handler plus at most one poll, and must not happen on the pump's own thread.
  stop_ = true;
  thread_.join();
}

void EventHandler(const BridgeEvent& event) {
  // Connection events are followed even with webhook.disabled: the delivery loop depends on them.
  const bool connection_event = ApplyConnectionEvent(event);
  if (appconfig::GetBool("webhook.disabled")) return;
  // Copied under the lock and called outside it, so a handler may use Wa() or PhoneNumber() and
  // SetMessageHandler is not blocked while a message is processed.
  MessageHandler handler;
  {
    std::lock_guard lock(engine_mutex);
    handler = message_handler;
  }
  if (event.name == "message" || event.name == "receipt") {
    if (handler) handler(event);
    return;
  }
  if (event.name == "connected") {
    ClearCommandSettings();
    ReloadSettings();
    if (handler) handler(event);  // the inbound side keeps the account's push name
  }
  (void)connection_event;  // disconnects and logouts are acted on by the delivery loop (connection.hpp)
}

// Disconnects first, so the session is closed before its file is removed. Both results are ignored
// because the process ends either way, and the sign-out command is reset so that it is not still
// pending at the next start.
[[noreturn]] void ForgetDeviceAndExit(BridgeClient& client) {
  (void)client.Call("disconnect");
  (void)DeleteSessionFile();
  logger::Log("the store doesn't contain a device - force diconnect");
  SetSetting("command.signout", "0");
  ReloadSettings();
  ExitProcess(0);
}

}  // namespace detail

// ---- the outer loop ----

void Start() {
  detail::ClearGroupNames();
  prepareSettings();
  while (!Stopping()) {
    logger::Log("Start wa. Menunggu proses pairing...");
    detail::BeginPass();
    // One exception ends one pass, never the engine: the server keeps queueing and needs a sender.
    try {
      startWa();
    } catch (const std::exception& e) {
      logger::Log("Engine pass ended by an error:", e.what());
      logger::Error(std::string("Engine pass ended by an error: ") + e.what(), "sendermd",
                    "modules/wamd/whatsapp");
      detail::NotePassFailure(e.what());
    }
    detail::AnnounceNewHold();
    SleepSeconds(static_cast<double>(detail::EndPass().count()));
  }
}

// Copies the typing settings into the shared state. A speed below 1, such as an unset 0, becomes
// 6, while 1 is kept.
void prepareSettings() {
  state::IsHumanoid = appsetting::GetBool("whatsapp.simulate_typing");
  double speed = static_cast<double>(appsetting::GetInt("whatsapp.typing_speed"));
  if (speed < 1) speed = 6;
  state::TypeSpeed = speed;
  if (state::IsHumanoid) logger::Log("Simulate typing with speed:", speed);
}

void startWa() {
  BridgeOptions options;
  options.argv = BridgeCommand();
  // A bridge host serving many accounts instead of a bridge of our own.
  options.socket_path = appconfig::GetString("whatsapp.bridge_socket");
  const auto t = Timing();
  options.request_timeout = t.bridge_request_timeout;
  options.send_timeout = t.bridge_send_timeout;
  options.ready_timeout = t.bridge_request_timeout;
  auto started = BridgeClient::Start(options);
  if (!started) {
    logger::Log("Failed to start the WhatsApp bridge:", started.error().text);
    detail::NotePassFailure("the bridge did not start: " + started.error().text);
    return;
  }
  std::shared_ptr<BridgeClient> client = std::move(*started);
  metrics::BridgeStarts().Get().Inc();

  PrepareSessionFolder();
  auto opened = client->Call("open", OpenArguments());
  if (!opened) {
    if (IsBridgeTrouble(opened.error())) {
      logger::Log("Failed to open the session store:", opened.error().text);
      detail::NotePassFailure(opened.error().text);
      return;
    }
    logger::Error(opened.error().text, "sendermd", "modules/wamd/whatsapp");
    logger::Log(opened.error().text);
    ExitProcess(1);
  }
  if (!opened->is_object() || !opened->contains("paired")) {
    logger::Logf("Failed to get device: {}\n", opened->dump());
    detail::NotePassFailure("the bridge reported no device state");
    doRoutineJobs();
    return;
  }
  detail::SetWa(client);
  struct ClearWa {
    ~ClearWa() { detail::SetWa(nullptr); }
  } clear_wa;

  const auto identity = opened->value("jid", json());
  if (opened->value("paired", false) && identity.is_string()) {
    if (detail::StoredHold()) {
      detail::HoldUntilOperatorActs();
      if (Stopping() || detail::StoredHold()) return;
    }
    state::SetConnection("connecting");
    logger::Log("Logged in. Active session:", identity.get<std::string>());
    detail::ResetLink();
    detail::EventPump pump(client);
    auto connected = client->Call("connect");
    if (!connected) {
      logger::Logf("Failed to connect: {}\n", connected.error().text);
      detail::NotePassFailure(connected.error().text);
      return;
    }
    detail::NotePassHealthy();
    // The `connected` event says so too; a drop that came first is not overwritten.
    if (detail::CurrentLink() == detail::Link::kOnline) state::SetConnection("online");
    detail::SetIdentity(detail::UserPart(identity.get<std::string>()));
    OnOnline();
    delaySingkronisasi();
    SendMessages();
    return;
  }
  logger::Log("Not connected. Waiting for device to connect");
  detail::ClearHold();  // a hold belongs to the device that was closed; a new one starts free
  state::SetConnection("not_linked");
  CheckPairing();
}

// Waits max(setting, 10) ticks before the first delivery: 3 gives 10, 30 gives 30. A stop request
// ends the wait early. The status is set again on each tick.
void delaySingkronisasi() {
  const auto n = std::max<std::int64_t>(appsetting::GetInt("whatsapp.warmup_seconds"), kMinWarmupSeconds);
  for (std::int64_t i = 0; i < n; ++i) {
    logger::WriteStdout(fmt::format("\rSyncronizing to whatsapp server {}", i));
    state::SetSenderStatus("syncronize");
    if (!SleepSeconds(1)) return;
  }
}

// Publishes the online session: the stored settings first, then the in-memory flags, then a
// reload. Leftovers of pairing, such as the QR and one-time code fields, are emptied, and the
// last-message markers restart at 0.
void OnOnline() {
  using detail::SetSetting;
  const auto number = PhoneNumber();
  logger::Log("Session active:", number);
  logger::Log("Session JID:", JID());
  SetSetting("sender.phone_number", number);
  SetSetting("sender.is_online", "1");
  SetSetting("sender.status", "active");
  SetSetting("sender.type", "sendermd");
  SetSetting("sender.is_multidevice", "1");
  SetSetting("whatsapp.last_login", std::to_string(detail::NowUnix()));
  detail::ClearCommandSettings();
  SetSetting("sender.last_message_id", "0");
  SetSetting("sender.last_message_attempt", "0");
  SetSetting("sendermd.qr_must_scan", "0");
  SetSetting("sendermd.qr_error_sender", "");
  SetSetting("command.walogin_with_otp", "0");
  SetSetting("whatsapp.set_phone_error", "");
  SetSetting("whatsapp.walogin_otp_code", "");
  SetSetting("whatsapp.otp_code_expired_date", "");
  state::SenderIsOnline = true;
  state::SetSenderStatus("active");
  detail::ReloadSettings();
}

void ClearConnectionHold() {
  detail::ClearHold();
}

// ---- session files ----

void ResetDevice() {
  logger::Log("Reset device");
  logger::Log("Disconnect sender");
  logger::Log("Delete file session");
  (void)DeleteSessionFile();
  logger::Log("Reset config.yaml");
  appconfig::Set("app.installed", false);
  for (const auto* table : {&model::kAutoResponse, &model::kInbox, &model::kLog, &model::kMedia,
                            &model::kMessageDelivery, &model::kSetting}) {
    (void)orm::Exec("DELETE FROM " + orm::QuoteName(orm::TableName(*table)));
  }
  logger::Log("Remove tables");
}

void ResetDeviceDisconnect() {
  // Disconnects while the session file still exists. Between passes there is no client, and only
  // the reset runs.
  if (auto client = Wa()) (void)client->Call("disconnect");
  ResetDevice();
}

// Raises stored versions that are below the floor: 2.2400.5 becomes 2.3000.1014908476, while a
// patch already above its floor is kept. When major and minor both reach their floors, nothing is
// written.
void CheckWAVersion() {
  auto major = appsetting::GetInt("whatsapp.version_major");
  auto minor = appsetting::GetInt("whatsapp.version_minor");
  auto patch = appsetting::GetInt("whatsapp.version_patch");
  logger::Log("WA Version:", major, minor, patch);
  if (major >= kVersionMajorFloor && minor >= kVersionMinorFloor) return;
  detail::SetSetting("whatsapp.version_major", std::to_string(kVersionMajorFloor));
  detail::SetSetting("whatsapp.version_minor", std::to_string(kVersionMinorFloor));
  if (patch < kVersionPatchFloor)
    detail::SetSetting("whatsapp.version_patch", std::to_string(kVersionPatchFloor));
  logger::Log("update to latest version");
}

}  // namespace zelvora::wamd
