// tools/wa-emulator/emulator.cpp: the simulated account: protocol commands and control commands.
#include "emulator.hpp"
#include "checks.hpp"
#include "helper/json_input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

namespace zelvora::emulator {
namespace {

// Often taken while the account's mutex_ is already held, so code holding this one must not take
// mutex_ in turn, or two threads could block each other.
std::mutex output_mutex;  // guards: writes to stdout

// Close codes a reconnect cannot cure: unlinked, refused or banned, not multi-device, replaced elsewhere.
const std::set<int> kFinalCloseCodes = {401, 403, 411, 440};
constexpr int kLoggedOutCode = 401;

// Close codes and their names, as the Node bridge reports them.
std::string CloseName(int code) {
  static const std::map<int, std::string> kNames = {{401, "logged out"},
                                                    {403, "forbidden"},
                                                    {408, "connection lost or timed out"},
                                                    {411, "multi-device mismatch"},
                                                    {428, "connection closed"},
                                                    {440, "connection replaced"},
                                                    {500, "bad session"},
                                                    {503, "service unavailable"},
                                                    {515, "restart required"}};
  auto it = kNames.find(code);
  // An unlisted code still gets a usable reason, for example "status 999".
  return it == kNames.end() ? "status " + std::to_string(code) : it->second;
}

// Gives a value from 0 up to but not including 1. The generator is shared by the threads that call
// this, hence its own lock.
double Random01() {
  static std::mt19937_64 generator{std::random_device{}()};
  static std::mutex generator_mutex;  // guards: generator
  std::lock_guard lock(generator_mutex);
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

// 16 random hex digits (64 bits) per run: two runs sharing a tag is out of reach for any test.
constexpr int kRunTagDigits = 16;

std::string Now3339() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Goes to stderr because stdout carries the protocol, where a stray line would be read as a
// message.
void Log(const std::string& text) {
  std::lock_guard lock(output_mutex);
  std::cerr << "emulator: " << text << std::endl;
}

}  // namespace

// ---- output ----

void Emit(const json& line) {
  // Written without indentation, since a message is exactly one line; line breaks inside texts are
  // escaped by the dump. Invalid UTF-8 is replaced, because the default handler would throw and
  // the message would be lost.
  const auto text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard lock(output_mutex);
  // Flushed per line, as stdout is buffered when it is a pipe and the reader would otherwise wait
  // for a message already produced.
  std::cout << text << '\n' << std::flush;
}

void EmitEvent(const std::string& name, json data) {
  Emit(json{{"event", name}, {"data", std::move(data)}});
}

// ---- timer ----

Timer::Timer() : thread_([this] { Run(); }) {}

// Work still waiting in the queue is dropped; work already running is finished, since join waits
// for the thread.
Timer::~Timer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that Run cannot check stop_, miss the notification and then sleep for
    // good.
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Timer::After(std::chrono::milliseconds delay, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    // Stored under its absolute due time on the steady clock, so changes to the wall clock do not
    // move it. The wake-up afterwards matters when this entry is due before the one Run is
    // sleeping for.
    queue_.emplace(std::chrono::steady_clock::now() + delay, std::move(work));
  }
  wake_.notify_all();
}

// Loop of the timer thread. It sleeps until the earliest entry is due and looks at the queue again
// after each wake-up, which covers spurious wake-ups, new earlier entries and the stop request.
void Timer::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto when = queue_.begin()->first;
    if (std::chrono::steady_clock::now() < when) {
      wake_.wait_until(lock, when);
      continue;
    }
    // Moved out and erased before unlocking, because the work may itself call After, as a QR round
    // does, and so change the queue. Running it unlocked also lets other threads queue work
    // meanwhile.
    auto work = std::move(queue_.begin()->second);
    queue_.erase(queue_.begin());
    lock.unlock();
    work();
    lock.lock();
  }
}

// ---- reconnect back-off ----

std::chrono::milliseconds Backoff::Next(const Settings& settings) {
  // The wait doubles with each failure up to reconnect_max_ms, then is scaled to between 80 and
  // 100 percent. With a base of 1000 ms and a high enough maximum, the third call (failures_ = 2)
  // gives 4000 ms, scaled to 3200 to 4000 ms. The exponent stops at 30 to keep the power bounded.
  const double step = std::min<double>(settings.reconnect_max_ms,
                                       settings.reconnect_base_ms * std::pow(2.0, std::min(failures_, 30)));
  ++failures_;
  return std::chrono::milliseconds(std::llround(step * (0.8 + 0.2 * Random01())));
}

// Only a connection that lasted resets the series; one that opens and soon drops again keeps the
// waits growing.
void Backoff::ConnectionEnded(std::chrono::milliseconds open_for, const Settings& settings) {
  if (open_for.count() >= settings.healthy_after_ms) failures_ = 0;
}

// ---- the version ----

std::optional<int> AgreeProtocol(const std::string& lowest, const std::string& highest) {
  // Neither variable set: started by hand or by a test, which gets everything we speak.
  if (lowest.empty() && highest.empty()) return kProtocolVersion;
  auto version = [](const std::string& text) -> std::optional<int> {
    if (text.empty() || text.size() > 3 || Digits(text) != text) return std::nullopt;
    return std::stoi(text);
  };
  const auto low = lowest.empty() ? std::optional<int>(1) : version(lowest);
  const auto high = highest.empty() ? low : version(highest);
  if (!low || !high) return std::nullopt;
  const int agreed = std::min(*high, kProtocolVersion);
  if (agreed < std::max(*low, 1)) return std::nullopt;
  return agreed;
}

// ---- the account ----

Emulator::Emulator(Settings settings)
    : settings_(std::move(settings)), run_tag_(RandomText("0123456789ABCDEF", kRunTagDigits)) {}

std::string Emulator::OwnJid() const {
  return jid_;
}

void Emulator::HandleRequestLine(const std::string& line) {
  json request = helper::ParseJsonInput(line);
  if (!request.is_object() || !request.contains("id")) {
    Log("ignored a request line that is not a JSON object with an id");
    return;
  }
  const json id = request["id"];
  const std::string cmd = request.value("cmd", std::string());
  std::unique_lock lock(mutex_);
  json logged = request;
  logged.erase("id");
  requests_.push_back(logged);
  if (auto hang = hangs_.find(cmd); hang != hangs_.end() && hang->second != 0) {
    if (hang->second > 0) --hang->second;
    Log("leaving " + cmd + " unanswered, as scripted");
    return;
  }
  json reply;
  std::vector<json> after;  // events that follow the reply
  pending_events_.clear();
  try {
    json result;
    // Speaking version 1 means exactly version 1: its commands only.
    if (settings_.protocol < 2 && VersionTwoCommand(cmd))
      throw ProtocolError{"unknown_command", "unknown command: " + cmd};
    if (cmd == "open") {
      result = Open(request);
    } else if (cmd == "connect") {
      const bool was_connected = connected_;
      result = Connect();
      if (!was_connected && !jid_.empty())
        after.push_back(
            {{"event", "connected"}, {"data", {{"jid", jid_}, {"push_name", settings_.push_name}}}});
    } else if (cmd == "disconnect") {
      result = Disconnect();
    } else if (cmd == "logout") {
      result = Logout();
    } else if (cmd == "status") {
      result = Status();
    } else if (cmd == "pair_qr") {
      result = PairQr();
    } else if (cmd == "pair_code") {
      result = PairCode(request);
    } else if (std::find(SendCommands().begin(), SendCommands().end(), cmd) != SendCommands().end()) {
      result = Send(cmd, request);
    } else if (cmd == "is_on_whatsapp") {
      result = IsOnWhatsapp(request);
    } else if (cmd == "group_info") {
      result = GroupInfo(request);
    } else if (cmd == "profile_picture") {
      result = ProfilePicture(request);
    } else if (cmd == "presence" || cmd == "chat_presence") {
      result = Presence(cmd, request);
    } else if (cmd == "download_media") {
      result = DownloadMedia(request);
    } else if (cmd == "read_messages") {
      result = ReadMessages(request);
    } else if (cmd == "groups_list") {
      result = GroupsList();
    } else if (cmd == "group_create") {
      result = GroupCreate(request);
    } else if (cmd == "group_participants") {
      result = GroupParticipants(request);
    } else if (cmd == "group_invite_code" || cmd == "group_revoke_invite") {
      result = GroupInvite(cmd, request);
    } else if (cmd == "group_join") {
      result = GroupJoin(request);
    } else if (cmd == "group_leave") {
      result = GroupLeave(request);
    } else if (cmd == "group_subject" || cmd == "group_description") {
      result = GroupChange(cmd, request);
    } else if (cmd == "contacts_list") {
      result = ContactsList();
    } else if (cmd == "block") {
      result = Block(request);
    } else if (cmd == "blocklist") {
      result = Blocklist();
    } else if (cmd == "ping") {
      result = json::object();
    } else {
      throw ProtocolError{"unknown_command", "unknown command: " + cmd};
    }
    reply = {{"id", id}, {"ok", true}, {"result", result}};
  } catch (const ProtocolError& e) {
    reply = {{"id", id}, {"ok", false}, {"error", {{"code", e.code}, {"message", e.message}}}};
  } catch (const json::exception& e) {
    reply = {{"id", id}, {"ok", false}, {"error", {{"code", "bad_request"}, {"message", e.what()}}}};
  }
  for (auto& event : pending_events_) after.push_back(std::move(event));
  pending_events_.clear();
  int delay = 0;
  if (auto d = delays_ms_.find(cmd); d != delays_ms_.end()) delay = d->second;
  // The real bridge reports `connected` before any message of the connection: until that event is out,
  // Inject refuses, as a message cannot arrive on a connection the engine has not been told of.
  const bool announces_connect = cmd == "connect" && !after.empty();
  if (announces_connect) connect_unannounced_ = true;
  auto emit_all = [this, reply, after, announces_connect] {
    Emit(reply);
    for (const auto& event : after) Emit(event);
    if (!announces_connect) return;
    std::lock_guard announced(mutex_);
    connect_unannounced_ = false;
  };
  lock.unlock();
  if (delay > 0) {
    timer_.After(std::chrono::milliseconds(delay), emit_all);
  } else {
    emit_all();
  }
}

json Emulator::Open(const json& args) {
  session_path_ = StringArg(args, "session_path");
  if (session_path_.empty()) throw ProtocolError{"bad_request", "empty session_path"};
  opened_ = true;
  jid_.clear();
  std::ifstream in(session_path_);
  if (in) {
    json stored = json::parse(in, nullptr, false);
    if (stored.is_object() && stored.value("jid", json()).is_string())
      jid_ = stored["jid"].get<std::string>();
  } else {
    SaveSession();  // the store file exists from the first open on, like a database file
  }
  if (settings_.journal_file.empty()) settings_.journal_file = session_path_ + ".sent.jsonl";
  LoadJournal();
  return {{"paired", !jid_.empty()}, {"jid", jid_.empty() ? json() : json(jid_)}};
}

void Emulator::SaveSession() {
  if (session_path_.empty()) return;
  json stored = json::object();
  if (!jid_.empty()) stored = {{"jid", jid_}, {"push_name", settings_.push_name}};
  // Written to a second file and renamed over the old one, so a reader or a restart after a kill
  // finds either the previous session or the new one, not half a file.
  const auto temp = session_path_ + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << stored.dump() << '\n';
  }
  std::error_code ec;
  std::filesystem::rename(temp, session_path_, ec);
}

// Calling it while connected does nothing. While an automatic reconnect is pending it refuses
// instead of opening a connection beside the scheduled attempt.
json Emulator::Connect() {
  if (!opened_) throw ProtocolError{"bad_request", "open the session first"};
  if (connected_) return json::object();
  if (keep_up_) throw ProtocolError{"not_connected", "reconnecting to WhatsApp"};
  if (network_down_) throw ProtocolError{"not_connected", "connection closed: connection lost or timed out"};
  // Scripted failures come after the state checks, so a refused or repeated connect does not use
  // one up.
  CheckFailure("connect", "");
  MarkOpen();
  // Only a logged-in connection is kept up; a socket for pairing is not retried (as in the Node bridge).
  keep_up_ = !jid_.empty();
  return json::object();
}

void Emulator::MarkOpen() {
  connected_ = true;
  last_connected_at_ = Now3339();
  open_since_ = std::chrono::steady_clock::now();
}

// Common end of a connection, for scripted drops, a logout from the phone and failed reconnects.
// An integer code is a WebSocket close code, a text such as "http_502" an upgrade answered by
// HTTP. The result is one of three: logged out and unlinked, retried after a back-off, or closed
// for good.
void Emulator::OnClose(const json& code, const std::string& reason) {
  const auto open_for =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - open_since_);
  connected_ = false;
  const bool http = code.is_string();
  // A text code gets status 0, which matches no close code, so even "http_401" is treated as
  // retryable and not as a logout.
  const int status = http ? 0 : code.get<int>();
  const bool retryable = http || !kFinalCloseCodes.count(status);
  if (qr_active_) {
    qr_active_ = false;
    // Moving to a new round makes the QR timer still pending for the old one return without
    // effect.
    ++qr_round_;
    EmitEvent("qr_closed", {{"reason", reason}});
  }
  if (!http && status == kLoggedOutCode) {
    // The phone unlinked us: the keys are worthless from now on.
    keep_up_ = false;
    // Cancels a reconnect that may already be waiting in the timer; the identity it would log in
    // with is about to be erased.
    ++reconnect_generation_;
    jid_.clear();
    SaveSession();
    EmitEvent("logged_out", {{"reason", reason}});
    EmitEvent("disconnected", {{"code", code}, {"reason", reason}, {"retryable", false}});
    return;
  }
  if (keep_up_ && retryable) {
    // Must come before Next: a connection that was open long enough resets the failure count, so
    // its first retry is short again.
    backoff_.ConnectionEnded(open_for, settings_);
    const auto delay = backoff_.Next(settings_);
    EmitEvent("disconnected", {{"code", code},
                               {"reason", reason},
                               {"retryable", true},
                               {"retry_in_s", static_cast<double>(delay.count()) / 1000.0}});
    ScheduleReconnect(delay);
    return;
  }
  // Reached by a final close code, or by a connection that was never meant to be kept up, such as
  // one opened for pairing. The latter is still reported as retryable, but the caller has to
  // reconnect.
  keep_up_ = false;
  EmitEvent("disconnected", {{"code", code}, {"reason", reason}, {"retryable", retryable}});
}

void Emulator::ScheduleReconnect(std::chrono::milliseconds delay) {
  // Queued timer work cannot be withdrawn, so each attempt carries a number; only the newest one
  // still matches when it fires.
  const auto generation = ++reconnect_generation_;
  timer_.After(delay, [this, generation] { Reconnect(generation); });
}

void Emulator::Reconnect(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  // The state may have changed while the timer waited: a disconnect, a logout, a pairing or a
  // newer schedule each make this attempt obsolete.
  if (generation != reconnect_generation_ || !keep_up_ || connected_ || jid_.empty()) return;
  if (network_down_) {
    // One more failed attempt: reported, and tried again later.
    open_since_ = std::chrono::steady_clock::now();
    // Goes through the normal closing path, which schedules the next attempt with a longer wait.
    // open_since_ was just set to now, so this failure does not count as a long healthy
    // connection.
    OnClose(408, CloseName(408));
    return;
  }
  MarkOpen();
  EmitEvent("connected", {{"jid", jid_}, {"push_name", settings_.push_name}});
}

// A requested disconnect ends the automatic reconnect too: a pending attempt is made obsolete and
// the back-off starts afresh. The event is emitted only if a connection was open, and it precedes
// the reply.
json Emulator::Disconnect() {
  if (connected_) {
    EmitEvent("disconnected", {{"code", 428}, {"reason", "disconnected on request"}, {"retryable", true}});
  }
  keep_up_ = false;
  ++reconnect_generation_;
  backoff_.Reset();
  connected_ = false;
  qr_active_ = false;
  ++qr_round_;
  return json::object();
}

// Logout asked for by the client, which removes the session file; a logout from the phone goes
// through OnClose instead, leaving a file without an identity and emitting events. The session
// stays opened, so pairing can start again at once.
json Emulator::Logout() {
  if (jid_.empty()) throw ProtocolError{"not_paired", "no linked device"};
  jid_.clear();
  connected_ = false;
  keep_up_ = false;
  ++reconnect_generation_;
  std::error_code ec;
  std::filesystem::remove(session_path_, ec);
  return json::object();
}

// logged_in needs both a connection and an identity: a socket opened for pairing is connected but
// not logged in. Unknown values are null rather than empty texts.
json Emulator::Status() {
  return {{"connected", connected_},
          {"logged_in", connected_ && !jid_.empty()},
          {"jid", jid_.empty() ? json() : json(jid_)},
          {"last_connected_at", last_connected_at_ ? json(*last_connected_at_) : json()}};
}

json Emulator::PairQr() {
  if (!opened_) throw ProtocolError{"bad_request", "open the session first"};
  if (!jid_.empty()) throw ProtocolError{"bad_request", "already paired"};
  CheckFailure("pair_qr", "");
  if (!connected_) Connect();
  if (!connected_) throw ProtocolError{"not_connected", "not connected to WhatsApp"};
  // Each call starts a new round, so asking again replaces the codes of the earlier round instead
  // of running two series side by side.
  const auto round = ++qr_round_;
  qr_active_ = true;
  // The short wait lets the reply to pair_qr go out ahead of the first qr event.
  timer_.After(std::chrono::milliseconds(10), [this, round] { StartQrRound(round, 0); });
  return json::object();
}

// Shows one code and schedules the next until qr_count codes have been shown; with a count of 3,
// the call with shown = 3 emits the timeout instead of a code. Runs on the timer thread, so it
// takes mutex_ itself.
void Emulator::StartQrRound(std::uint64_t round, int shown) {
  std::lock_guard lock(mutex_);
  if (round != qr_round_ || !qr_active_) return;
  if (shown >= settings_.qr_count) {
    qr_active_ = false;
    EmitEvent("qr_closed", {{"reason", "timeout"}});
    return;
  }
  const auto code = "2@" + RandomText("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", 40);
  // Whole seconds, at least 1: an interval of 2500 ms is announced as 2, one of 500 ms as 1.
  EmitEvent("qr", {{"code", code}, {"timeout_s", std::max(1, settings_.qr_interval_ms / 1000)}});
  timer_.After(std::chrono::milliseconds(settings_.qr_interval_ms),
               [this, round, shown] { StartQrRound(round, shown + 1); });
}

json Emulator::PairCode(const json& args) {
  if (!opened_) throw ProtocolError{"bad_request", "open the session first"};
  const auto phone = StringArg(args, "phone");
  if (phone.empty() || Digits(phone) != phone) throw ProtocolError{"bad_request", "phone must be digits"};
  if (!jid_.empty()) throw ProtocolError{"bad_request", "already paired"};
  CheckFailure("pair_code", "");
  if (!connected_) Connect();
  // Remembered until the confirm_link_code control command stands in for the user typing the code
  // on the phone. A second request replaces the number.
  link_phone_ = phone;
  // The code is random and not stored, as confirming it needs only the remembered phone number.
  // The alphabet leaves out the letters I, O and U.
  return {{"code", RandomText("ABCDEFGHJKLMNPQRSTVWXYZ0123456789", 8)}};
}

// Shared end of QR and link-code pairing. The identity is saved before the events go out, so a
// client that reacts to "paired" by restarting the emulator finds it in the session file.
void Emulator::CompletePairing(const std::string& phone) {
  // Must come before link_phone_ is cleared: ConfirmLinkCode passes that very member by reference,
  // so phone is empty afterwards.
  jid_ = phone + ":7@s.whatsapp.net";
  qr_active_ = false;
  ++qr_round_;
  link_phone_.clear();
  MarkOpen();
  keep_up_ = true;
  SaveSession();
  EmitEvent("paired", {{"jid", jid_}});
  // WhatsApp restarts the stream (515) after pairing; the bridge reconnects at once and comes back logged
  // in, without a disconnected event.
  EmitEvent("connected", {{"jid", jid_}, {"push_name", settings_.push_name}});
}

// The order decides which error a caller sees: not paired, then not connected, then a bad address.
// An empty address skips the last check, for commands that have no recipient.
void Emulator::RequireLinked(const std::string& to) {
  if (jid_.empty()) throw ProtocolError{"not_paired", "no linked device"};
  if (!connected_) throw ProtocolError{"not_connected", "not connected to WhatsApp"};
  if (!to.empty()) CheckAddress(to);
}

// Throws the first scripted failure that matches the command and the recipient. A failure without
// a recipient fits each call; one with a recipient never fits commands that pass "" here.
void Emulator::CheckFailure(const std::string& cmd, const std::string& to) {
  auto it = failures_.find(cmd);
  if (it == failures_.end()) return;
  for (auto f = it->second.begin(); f != it->second.end(); ++f) {
    if (!f->to.empty() && f->to != to) continue;
    ProtocolError error{f->code, f->message};
    // A count above 0 is used up and the entry removed at 0; a count of 0 or less stays until
    // clear_failures. The error was copied beforehand because erasing destroys the entry.
    if (f->times > 0 && --f->times == 0) it->second.erase(f);
    throw error;
  }
}

json Emulator::IsOnWhatsapp(const json& args) {
  RequireLinked("");
  CheckFailure("is_on_whatsapp", "");
  const auto numbers = args.value("numbers", json());
  if (!numbers.is_array()) throw ProtocolError{"bad_request", "numbers must be a list"};
  json results = json::array();
  for (const auto& number : numbers) {
    if (!number.is_string()) throw ProtocolError{"bad_request", "numbers must be texts"};
    const auto digits = Digits(number.get<std::string>());
    auto known = registered_.find(digits);
    // Numbers set with "register" take precedence, others follow the default. A query without
    // digits is reported as not registered even when the default is true.
    const bool registered =
        !digits.empty() && (known == registered_.end() ? default_registered_ : known->second);
    results.push_back({{"query", number}, {"jid", digits + "@s.whatsapp.net"}, {"registered", registered}});
  }
  return {{"results", results}};
}

json Emulator::ProfilePicture(const json& args) {
  const auto jid = StringArg(args, "jid");
  RequireLinked(jid);
  CheckFailure("profile_picture", jid);
  auto picture = pictures_.find(jid);
  // A contact without a picture is a normal result, null, and not an error.
  return picture == pictures_.end() ? json() : picture->second;
}

json Emulator::Presence(const std::string& cmd, const json& args) {
  const auto state = StringArg(args, "state");
  if (cmd == "presence") {
    if (state != "available" && state != "unavailable") throw ProtocolError{"bad_request", "bad state"};
    RequireLinked("");
  } else {
    // Version 2 adds "recording" (a voice note is being recorded).
    if (state != "composing" && state != "paused" && (state != "recording" || settings_.protocol < 2))
      throw ProtocolError{"bad_request", "bad state"};
    RequireLinked(StringArg(args, "to"));
  }
  return json::object();
}

json Emulator::DownloadMedia(const json& args) {
  const auto id = StringArg(args, "message_id");
  const auto dest = StringArg(args, "dest_path");
  RequireLinked("");
  CheckFailure("download_media", "");
  auto media = media_.find(id);
  if (media == media_.end()) throw ProtocolError{"not_found", "no media for message " + id};
  std::error_code ec;
  if (!media->second.source_file.empty()) {
    std::filesystem::copy_file(media->second.source_file, dest,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) throw ProtocolError{"internal", "cannot write " + dest};
  } else {
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    const auto bytes = SampleMedia(media->second.kind);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw ProtocolError{"internal", "cannot write " + dest};
  }
  const auto size = std::filesystem::file_size(dest, ec);
  // As the bridge does: media above the caller's bound is refused and nothing is left behind.
  if (const auto max_bytes = args.value("max_bytes", std::int64_t{0});
      max_bytes > 0 && !ec && size > static_cast<std::uintmax_t>(max_bytes)) {
    std::filesystem::remove(dest, ec);
    throw ProtocolError{"bad_request",
                        "the media is larger than max_bytes (" + std::to_string(max_bytes) + ")"};
  }
  return {{"path", dest}, {"mimetype", media->second.mimetype}, {"size", ec ? 0 : size}};
}

// ---- control commands ----

json Emulator::HandleControl(const json& command) {
  std::lock_guard lock(mutex_);
  pending_events_.clear();
  try {
    if (!command.is_object()) throw ProtocolError{"bad_request", "a control command is a JSON object"};
    const auto cmd = command.value("cmd", std::string());
    json result = json::object();
    if (cmd == "status") {
      result = Status();
      result["qr_active"] = qr_active_;
      result["link_code_pending"] = !link_phone_.empty();
      result["session_path"] = session_path_;
      result["pid"] = static_cast<std::int64_t>(::getpid());
      result["keep_up"] = keep_up_;
      result["reconnecting"] = keep_up_ && !connected_;
      result["network_down"] = network_down_;
    } else if (cmd == "scan") {
      result = Scan(command);
    } else if (cmd == "confirm_link_code") {
      result = ConfirmLinkCode();
    } else if (cmd == "register") {
      registered_[Digits(StringArg(command, "number"))] = command.value("registered", true);
    } else if (cmd == "default_registered") {
      default_registered_ = command.value("registered", true);
    } else if (cmd == "group") {
      result = ScriptGroup(command);
    } else if (cmd == "contact") {
      result = ScriptContact(command);
    } else if (cmd == "blocklist") {
      const auto jids = AddressList(command, "jids");
      blocked_ = std::set<std::string>(jids.begin(), jids.end());
    } else if (cmd == "group_event") {
      result = GroupEvent(command);
    } else if (cmd == "sent_message") {
      result = ScriptSentMessage(command);
    } else if (cmd == "clock") {
      result = AdvanceClock(command);
    } else if (cmd == "remove_group") {
      groups_.erase(StringArg(command, "jid"));
    } else if (cmd == "picture") {
      const auto jid = StringArg(command, "jid");
      if (command.value("remove", false)) {
        pictures_.erase(jid);
      } else {
        pictures_[jid] = {{"url", StringArg(command, "url")}, {"id", command.value("id", std::string("1"))}};
      }
    } else if (cmd == "fail") {
      failures_[StringArg(command, "command")].push_back(Failure{
          command.value("code", std::string("wa_500")), command.value("message", std::string("send failed")),
          command.value("times", 1), command.value("to", std::string())});
    } else if (cmd == "clear_failures") {
      failures_.clear();
      ack_timeouts_ = 0;
      hangs_.clear();
      delays_ms_.clear();
      crashes_.clear();
    } else if (cmd == "hang") {
      hangs_[StringArg(command, "command")] = command.value("times", 1);
    } else if (cmd == "delay") {
      delays_ms_[StringArg(command, "command")] = command.value("ms", 0);
    } else if (cmd == "crash") {
      const auto stage = command.value("stage", std::string("after_send"));
      if (stage != "after_send" && stage != "before_send") throw ProtocolError{"bad_request", "bad stage"};
      crashes_[StringArg(command, "command")] = stage;
    } else if (cmd == "garbage") {
      std::lock_guard out_lock(output_mutex);
      std::cout << command.value("text", std::string("this is not JSON")) << '\n' << std::flush;
    } else if (cmd == "inject") {
      result = Inject(command);
    } else if (cmd == "receipt") {
      EmitEvent("receipt", {{"chat", StringArg(command, "chat")},
                            {"message_ids", command.value("message_ids", json::array())},
                            {"type", command.value("type", std::string("delivered"))},
                            {"timestamp", static_cast<std::int64_t>(std::time(nullptr))}});
    } else if (cmd == "drop") {
      result = Drop(command);
    } else if (cmd == "network") {
      network_down_ = !command.value("up", true);
    } else if (cmd == "reconnect_policy") {
      settings_.reconnect_base_ms = std::max(1, command.value("base_ms", settings_.reconnect_base_ms));
      settings_.reconnect_max_ms = std::max(1, command.value("max_ms", settings_.reconnect_max_ms));
      settings_.healthy_after_ms = std::max(0, command.value("healthy_after_ms", settings_.healthy_after_ms));
    } else if (cmd == "nack") {
      result = Nack(command);
    } else if (cmd == "ack_timeout") {
      ack_timeouts_ = command.value("times", 1);
    } else if (cmd == "logout") {
      result = PhoneLogout();
    } else if (cmd == "sent") {
      result = {{"messages", sent_}};
    } else if (cmd == "requests") {
      const auto only = command.value("command", std::string());
      json list = json::array();
      for (const auto& r : requests_) {
        if (only.empty() || r.value("cmd", std::string()) == only) list.push_back(r);
      }
      result = {{"requests", list}};
    } else if (cmd == "exit") {
      Log("exiting, as scripted");
      std::_Exit(command.value("status", 0));
    } else {
      throw ProtocolError{"unknown_command", "unknown control command: " + cmd};
    }
    // Events a scripted change causes (group_update) go out before the control answer.
    for (const auto& event : pending_events_) Emit(event);
    pending_events_.clear();
    return {{"ok", true}, {"result", result}};
  } catch (const ProtocolError& e) {
    return {{"ok", false}, {"error", {{"code", e.code}, {"message", e.message}}}};
  } catch (const json::exception& e) {
    return {{"ok", false}, {"error", {{"code", "bad_request"}, {"message", e.what()}}}};
  }
}

json Emulator::Scan(const json& command) {
  if (!qr_active_) throw ProtocolError{"no_qr", "no QR code is being shown"};
  auto phone = StringArg(command, "phone", false);
  if (phone.empty()) phone = settings_.phone;
  // Only reached with a QR code on show; the number given, or else the configured one, becomes the
  // linked account.
  if (Digits(phone) != phone) throw ProtocolError{"bad_request", "phone must be digits"};
  CompletePairing(phone);
  return {{"jid", jid_}};
}

json Emulator::ConfirmLinkCode() {
  if (link_phone_.empty()) throw ProtocolError{"no_link_code", "no link code is waiting"};
  CompletePairing(link_phone_);
  return {{"jid", jid_}};
}

json Emulator::Inject(const json& command) {
  if (jid_.empty() || !connected_ || connect_unannounced_)
    throw ProtocolError{"not_connected", "the account is not online"};
  json args = command;
  // Times are on the emulator's clock; `age_s` dates the message back (for the limits of deletes).
  if (!args.contains("timestamp")) args["timestamp"] = Now() - args.value("age_s", std::int64_t{0});
  const json& vote = args.contains("poll_vote") ? args["poll_vote"] : args;
  const auto poll_id = helper::TextMember(vote, "poll_id");
  // A reaction to, or a vote on, a message of ours names it as ours.
  if (!args.contains("target_from_me"))
    args["target_from_me"] = sent_index_.count(args.value("target", "")) > 0;
  if (!args.contains("poll_from_me")) args["poll_from_me"] = sent_index_.count(poll_id) > 0;
  json data = BuildInboundMessage(args, jid_, "EMU" + run_tag_ + "N" + std::to_string(++counter_),
                                  settings_.protocol);
  const auto id = data["id"].get<std::string>();
  // Device bookkeeping (and, at version 1, deletions and edits): the bridge passes nothing on.
  if (data["message"].is_null()) return {{"id", id}, {"emitted", false}};
  for (const char* field : {"pollCreationMessage", "pollCreationMessageV2", "pollCreationMessageV3"}) {
    if (!data["message"].contains(field)) continue;
    auto& names = polls_[id];
    for (const auto& option : data["message"][field].value("options", json::array()))
      names.push_back(helper::TextMember(option, "optionName"));
  }
  if (settings_.protocol >= 2 && data["message"].contains("pollUpdateMessage")) {
    const auto target = helper::TextMember(
        data["message"]["pollUpdateMessage"].value("pollCreationMessageKey", json::object()), "id");
    data["poll_vote"] = PollVote(target, vote);
  }
  // What a later delete for everyone needs to know of it, for the last ten thousand or so.
  constexpr std::size_t kSeenKept = 10000;
  if (seen_.size() >= kSeenKept) seen_.erase(seen_.begin());
  seen_[id] = Seen{data["chat"], data["sender"], data["timestamp"]};
  if (!data["media"].is_null()) {
    media_[id] = Media{data["media"]["kind"].get<std::string>(), data["media"]["mimetype"].get<std::string>(),
                       command.value("file", std::string())};
  }
  // The account knows the people who write to it by the push names their messages carry.
  const auto sender = data["sender"].get<std::string>();
  if (!data["from_me"].get<bool>() && !data["push_name"].get<std::string>().empty() &&
      (sender.ends_with("@s.whatsapp.net") || sender.ends_with("@lid"))) {
    contacts_[sender].notify = data["push_name"].get<std::string>();
  }
  EmitEvent("message", data);
  return {{"id", id}, {"emitted", true}};
}

// A vote as the bridge reads it: the chosen options of a poll whose secret it holds, else null.
json Emulator::PollVote(const std::string& poll_id, const json& vote) {
  auto poll = polls_.find(poll_id);
  if (poll == polls_.end()) return {{"poll_id", poll_id}, {"selected", nullptr}};
  json selected = json::array();
  for (const auto& name : vote.value("selected", json::array())) {
    if (!name.is_string() || std::find(poll->second.begin(), poll->second.end(), name) == poll->second.end())
      throw ProtocolError{"bad_request", "poll " + poll_id + " has no option " + name.dump()};
    selected.push_back(name);
  }
  return {{"poll_id", poll_id}, {"selected", selected}};
}

json Emulator::Drop(const json& command) {
  if (!connected_) throw ProtocolError{"not_connected", "already disconnected"};
  json code = command.value("code", json(428));
  if (command.contains("http_status")) {
    // The websocket upgrade answered by HTTP (a proxy, a captive portal): never a logout.
    const int http_status = command["http_status"].get<int>();
    // The status is passed as a text, so OnClose retries it if the connection is kept up.
    OnClose("http_" + std::to_string(http_status),
            "the websocket upgrade was answered with HTTP " + std::to_string(http_status));
    return json::object();
  }
  if (!code.is_number_integer()) throw ProtocolError{"bad_request", "code must be a close code"};
  OnClose(code, command.value("reason", CloseName(code.get<int>())));
  return json::object();
}

json Emulator::PhoneLogout() {
  if (jid_.empty()) throw ProtocolError{"not_paired", "no linked device"};
  // Works without an open connection too, so a device can be removed while the emulator is waiting
  // to reconnect.
  OnClose(kLoggedOutCode, "device removed from the phone");
  return json::object();
}

json Emulator::Nack(const json& command) {
  const int code = command.value("code", 463);
  const auto text = std::to_string(code);
  const auto only = command.value("command", std::string());
  for (const auto& send : SendCommands()) {
    if (!only.empty() && only != send) continue;
    failures_[send].push_back(Failure{"wa_" + text, "WhatsApp refused the message (" + text + ")",
                                      command.value("times", 1), command.value("to", std::string())});
  }
  return json::object();
}

}  // namespace zelvora::emulator
