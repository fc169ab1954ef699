// app/modules/wamd/wamd.hpp: the WhatsApp engine: session lifecycle, pairing, command polling.
// One engine per process. Start runs the outer loop: every pass starts a fresh bridge (the client `Wa`),
// opens the session store, then either goes online (warm-up, then the delivery loop of delivery.hpp) or waits
// for a pairing request (QR code or phone link code) written into the settings by the dashboard.
//
//   pass: start bridge -> open -> paired?  yes -> connect -> OnOnline -> warm-up -> SendMessages -> end
//                                          no  -> CheckPairing (polls every 2 s)                  -> end
//   between passes: 5 s; a bridge that dies or misses a deadline ends the pass at once.
//
// The process ends itself (ExitProcess) on engine commands, after link-code pairing and on scheduled
// restarts; a supervisor starts it again. Thread: the engine functions run on the engine thread; Wa(),
// PhoneNumber(), JID() and GetGroupName may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "helper/result.hpp"
#include "modules/orm/orm.hpp"
#include "modules/wamd/bridge_client.hpp"

namespace zelvora::wamd {

// The engine's clock. Production uses the defaults; tests shrink `second` so that warm-up, pacing and the
// pairing waits keep their counts (10 warm-up seconds, 58 link-code seconds) but take milliseconds.
struct EngineTiming {
  std::chrono::milliseconds second{1000};
  std::chrono::milliseconds bridge_request_timeout{30000};
  std::chrono::milliseconds bridge_send_timeout{120000};
};
void SetTiming(const EngineTiming& timing);
EngineTiming Timing();

// Sleeps `seconds` engine seconds; returns early (false) when Stop was called.
bool SleepSeconds(double seconds);

// Ends the process with `status` (after flushing the console). Tests replace the handler with one that
// throws, to observe the status; the handler must not return.
using ExitHandler = std::function<void(int status)>;
void SetExitHandler(ExitHandler handler);
[[noreturn]] void ExitProcess(int status);

// Operator notices (HTML). By default they go to the operator's Telegram chat (utils::SendTelegramLogHTML);
// tests catch them here. A null sink drops them.
using NoticeSink = std::function<void(const std::string& html)>;
void SetOperatorNoticeSink(NoticeSink sink);
void SendOperatorNotice(const std::string& html);

// Inbound `message` and `receipt` events (and `connected`, after the engine's own handling) go to this
// handler, on the engine's event thread. Without one they are dropped.
using MessageHandler = std::function<void(const BridgeEvent& event)>;
void SetMessageHandler(MessageHandler handler);

// The bridge command: configuration key whatsapp.bridge_command split on blanks, or the bundled Node bridge.
std::vector<std::string> BridgeCommand();

// ---- the outer loop ----
// Runs passes until Stop() is called (production never calls it: the process ends through ExitProcess).
void Start();
void startWa();
void prepareSettings();

// Asks the engine loops to return at their next check (orderly shutdown, tests); ResumeAfterStop clears it.
void Stop();
bool Stopping();
void ResumeAfterStop();

// ---- engine state ----
std::shared_ptr<BridgeClient> Wa();  // the current pass's client; null between passes
std::string PhoneNumber();           // digits of the linked account; set when online
std::string JID();                   // PhoneNumber + "@s.whatsapp.net"

// ---- pairing and online state ----
void CheckPairing();
void cekCommandLogin();
void loginWithOTP(const std::string& phone);
void OnOnline();
void delaySingkronisasi();
// The operator resumes a sender that WhatsApp closed for good (replaced, banned, device refused): the next
// pass connects again. Any process may call it (the hold is stored in the settings).
void ClearConnectionHold();

// ---- session files (session_files.cpp) ----
// The store the bridge opens: configuration app.wamd_session_path when set, else the setting
// whatsapp.sessionmd_path when IsSessionStorePath allows it, else appconfig::DefaultSessionFile().
std::string GetSessionPath();
bool SessionFileExists();
// Removes the store (and the configured app.session_file), each only where IsSessionStorePath allows.
helper::Status DeleteSessionFile();
// Where the engine may keep and delete a session store: the configured app.wamd_session_path or
// app.session_file (the operator's own choice), a file below appconfig::SessionFolder(), or the file
// beside the program that releases before the state folder used (program folder + "/whatsappmd.session").
// Anything else (the setting holds a path an API caller once wrote) is refused.
bool IsSessionStorePath(const std::string& path);
// Removes `path` when IsSessionStorePath allows it (a link is removed, never what it points to); error
// "refused" otherwise, "not_found" when there is nothing, "io" when the removal failed.
helper::Status RemoveSessionStore(const std::string& path);
// Creates the session folder when the store lives in it (a bridge may not create folders itself).
void PrepareSessionFolder();
// Start: the setting whatsapp.sessionmd_path takes app.wamd_session_path when that is set; a setting that
// IsSessionStorePath refuses is set back to the default store, with a warning.
void NormalizeSessionPathSetting();
void ResetDevice();
void ResetDeviceDisconnect();

// Raises the announced WhatsApp client version to its floor (start sequence, once).
void CheckWAVersion();

// ---- routine jobs and engine commands ----
void doRoutineJobs();
void checkRestartJob();
void commands();
void otherCommand(const std::string& command);
// Deletes Log rows older than app.log_age_day days and, with app.auto_delete_inbox, Inbox rows older than
// app.auto_delete_day days (retention.cpp). The routine jobs run it once an hour.
void PruneOldRows(orm::Time now);

}  // namespace zelvora::wamd
