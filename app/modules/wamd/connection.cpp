// app/modules/wamd/connection.cpp: the connection state the engine follows, and pass back-off.
// Thread: events arrive on the pump thread, waits run on the engine thread; `mutex` guards the state.
#include "modules/wamd/connection.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "helper/json_input.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/applog.hpp"
#include "modules/logger/console.hpp"
#include "modules/wamd/engine_internal.hpp"
#include "modules/wamd/wamd.hpp"
#include "state/state.hpp"

namespace zelvora::wamd::detail {
namespace {

// Back-off of failed passes: a broken network or a refusing server is not hammered every 5 s.
constexpr std::chrono::seconds kFirstPassDelay{5};
constexpr std::chrono::seconds kMaxPassDelay{600};
// How often a waiting delivery loop looks at the link, in engine seconds, and runs the routine jobs.
constexpr double kWaitStepSeconds = 0.2;
constexpr int kRoutineJobsEverySteps = 20;

// How often a held engine runs the routine jobs (and sees the hold cleared), in engine seconds.
constexpr double kHoldPollSeconds = 4;

constexpr std::string_view kHoldKey = "sender.hold";
constexpr std::string_view kHoldReasonKey = "sender.hold_reason";

std::mutex mutex;  // guards: link, link_reason, pass_failure, pass_healthy, failed_passes, unannounced
std::condition_variable link_changed;
Link link = Link::kOnline;
std::string link_reason;
std::string pass_failure;
bool pass_healthy = false;
int failed_passes = 0;
std::optional<Hold> unannounced;  // a final close this process saw, not yet told to the operator

// Telegram's HTML mode refuses a notice with a stray "<" or "&" (bridge texts may hold either).
std::string EscapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      out += "&amp;";
    } else {
      out += c;
    }
  }
  return out;
}

void SetLink(Link value, std::string reason) {
  {
    std::lock_guard lock(mutex);
    link = value;
    link_reason = std::move(reason);
  }
  link_changed.notify_all();
}

// The dashboard and the live counters read the online state from these.
void PublishOnline(bool online) {
  state::SenderIsOnline = online;
  state::SetSenderStatus(online ? "active" : "offline");
  SetSetting("sender.is_online", online ? "1" : "0");
  SetSetting("sender.status", online ? "active" : "offline");
  ReloadSettings();
  state::RequestHomeRefresh();
}

// The bridge's retry_in_s as the Unix time of the next attempt (0: the bridge did not say).
std::int64_t NextAttemptUnix(const nlohmann::json& data) {
  const auto in = data.find("retry_in_s");
  if (in == data.end() || !in->is_number()) return 0;
  const double seconds = in->get<double>();
  if (!(seconds >= 0) || seconds > 86400) return 0;
  return NowUnix() + static_cast<std::int64_t>(seconds + 0.999);
}

void RecordHold(const Hold& hold) {
  SetSetting(kHoldKey, hold.state);
  SetSetting(kHoldReasonKey, hold.reason);
  ReloadSettings();
  std::lock_guard lock(mutex);
  unannounced = hold;
}

}  // namespace

void AnnounceNewHold() {
  std::optional<Hold> hold;
  {
    std::lock_guard lock(mutex);
    std::swap(hold, unannounced);
  }
  if (!hold) return;
  const auto text = "WhatsApp closed the connection for good: " + hold->reason +
                    ". The gateway does not reconnect until the operator resumes the sender.";
  logger::Log(text);
  logger::Error(text, "sendermd", "modules/wamd/connection");
  SendOperatorNotice("🔴 <b>" + EscapeHtml(appsetting::GetString("app.name")) + " WhatsApp " +
                     EscapeHtml(hold->state) + "</b>\n\n" + EscapeHtml(text));
}

std::optional<Hold> FinalCloseOf(int code) {
  switch (code) {
    case 440:
      return Hold{"replaced", "replaced by another session"};
    case 403:
      return Hold{"banned", "the account is banned or blocked by WhatsApp"};
    case 411:
      return Hold{"refused", "WhatsApp refused this companion device (multi-device mismatch)"};
    default:
      return std::nullopt;
  }
}

std::optional<Hold> StoredHold() {
  auto state = appsetting::GetString(kHoldKey);
  if (state.empty() || state == "<nil>") return std::nullopt;
  auto reason = appsetting::GetString(kHoldReasonKey);
  if (reason == "<nil>") reason.clear();
  return Hold{std::move(state), std::move(reason)};
}

void ClearHold() {
  if (!StoredHold()) return;
  SetSetting(kHoldKey, "");
  SetSetting(kHoldReasonKey, "");
  ReloadSettings();
}

void HoldUntilOperatorActs() {
  AnnounceNewHold();
  auto hold = StoredHold();
  if (!hold) return;
  logger::Log("Not connecting to WhatsApp:", hold->reason, "- waiting for the operator to resume the sender");
  PublishOnline(false);
  state::SetConnection(hold->state, hold->reason);
  while (!Stopping()) {
    doRoutineJobs();  // engine commands (stop, unlink, reset) and scheduled restarts still work
    if (!StoredHold()) {
      logger::Log("The operator resumed the sender: connecting to WhatsApp again");
      return;
    }
    if (!SleepSeconds(kHoldPollSeconds)) return;
  }
}

void ResetLink() {
  SetLink(Link::kOnline, "");
}

bool ApplyConnectionEvent(const BridgeEvent& event) {
  const auto& data = event.data;
  if (event.name == "connected") {
    const bool was_offline = CurrentLink() != Link::kOnline;
    SetLink(Link::kOnline, "");
    if (was_offline) {
      logger::Log("WhatsApp connection is back");
      PublishOnline(true);
    }
    state::SetConnection("online");
    return true;
  }
  if (event.name == "disconnected") {
    const auto code = data.contains("code") ? data["code"].dump() : std::string("?");
    const auto reason = helper::TextMember(data, "reason") + " (" + code + ")";
    const bool retryable = helper::BoolMember(data, "retryable");
    logger::Log("WhatsApp connection lost:", reason,
                retryable ? "- the bridge reconnects" : "- the bridge does not reconnect");
    // A logout also closes the connection: the logout decides what happens next.
    if (CurrentLink() == Link::kLoggedOut) return true;
    SetLink(retryable ? Link::kReconnecting : Link::kClosed, reason);
    PublishOnline(false);
    const auto final_close = !retryable && data.contains("code") && data["code"].is_number_integer()
                                 ? FinalCloseOf(data["code"].get<int>())
                                 : std::nullopt;
    if (final_close) {
      RecordHold(*final_close);
      state::SetConnection(final_close->state, final_close->reason);
    } else {
      state::SetConnection("reconnecting", reason, retryable ? NextAttemptUnix(data) : 0);
    }
    return true;
  }
  if (event.name == "logged_out") {
    const auto reason = helper::TextMember(data, "reason", "logged out");
    logger::Log("WhatsApp logged the device out:", reason);
    SetLink(Link::kLoggedOut, reason);
    PublishOnline(false);
    state::SetConnection("logged_out", reason);
    return true;
  }
  return false;
}

Link CurrentLink() {
  std::lock_guard lock(mutex);
  return link;
}

std::string LinkReason() {
  std::lock_guard lock(mutex);
  return link_reason;
}

Link WaitUntilOnline(BridgeClient& client) {
  logger::Log("Waiting for the WhatsApp connection:", LinkReason());
  for (int step = 1;; ++step) {
    const auto now = CurrentLink();
    if (now != Link::kReconnecting || !client.Usable() || Stopping()) return now;
    if (step % kRoutineJobsEverySteps == 0) doRoutineJobs();
    if (!SleepSeconds(kWaitStepSeconds)) return CurrentLink();
  }
}

void BeginPass() {
  std::lock_guard lock(mutex);
  pass_failure.clear();
  pass_healthy = false;
}

void NotePassFailure(const std::string& reason) {
  std::lock_guard lock(mutex);
  if (pass_failure.empty()) pass_failure = reason.empty() ? "unknown failure" : reason;
}

void NotePassHealthy() {
  std::lock_guard lock(mutex);
  pass_healthy = true;
}

std::chrono::seconds PassDelay(int failed) {
  if (failed <= 1) return kFirstPassDelay;
  auto delay = kFirstPassDelay;
  for (int i = 1; i < failed && delay < kMaxPassDelay; ++i) delay *= 2;
  return std::min(delay, kMaxPassDelay);
}

std::chrono::seconds EndPass() {
  std::string failure;
  int failed = 0;
  {
    std::lock_guard lock(mutex);
    // A pass that reached WhatsApp proves the way there works, whatever ended it afterwards.
    if (pass_healthy || pass_failure.empty()) {
      failed_passes = 0;
    } else {
      ++failed_passes;
    }
    failed = failed_passes;
    failure = pass_failure;
  }
  const auto delay = PassDelay(failed);
  if (failed > 0) {
    logger::Log("Engine pass failed:", failure, "- next pass in", delay.count(), "s");
    if (!StoredHold()) state::SetConnection("reconnecting", failure, NowUnix() + delay.count());
  }
  if (failed == 1) {
    SendOperatorNotice("🔴 <b>" + EscapeHtml(appsetting::GetString("app.name")) +
                       " WhatsApp offline</b>\n\nThe engine cannot reach WhatsApp: " + EscapeHtml(failure) +
                       "\nIt keeps retrying (5 s, doubling up to 10 minutes).");
  }
  return delay;
}

}  // namespace zelvora::wamd::detail
