// tools/wa-emulator/emulator.hpp: a simulated WhatsApp account behind the bridge protocol (versions 1 and 2,
// docs/bridge-protocol.md).
// The engine drives it through stdin/stdout exactly as it drives the real bridge; tests and demos script the
// "phone side" (scanning a QR code, registering numbers, groups and contacts, failing sends, inbound
// messages, dropped connections) through a JSON-lines control socket on loopback. See README.md beside
// this file. Sends live in sends.cpp, groups and contacts in groups.cpp, inbound content in inbound.cpp.
//
// Threads: the main thread reads protocol requests from stdin; the control thread serves the control socket;
// the timer thread fires scheduled work (QR codes, delayed replies, reconnects). All account state sits in
// Emulator under one mutex; protocol output goes through Emit, which writes whole lines under its own lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zelvora::emulator {

using nlohmann::json;

struct Settings {
  std::string control_address;  // "127.0.0.1:0"; empty: no control socket
  std::string control_file;     // where the chosen control port is written
  std::string scenario_file;    // a JSON array of control commands run at start
  std::string journal_file;     // sent messages, one JSON line each (default: session path + ".sent.jsonl")
  std::string phone = "6281234567890";  // the account a QR scan links when the scan names none
  std::string push_name = "Emulated Phone";
  int qr_interval_ms = 3000;  // a new QR code every few seconds
  int qr_count = 8;           // codes before the QR window closes with qr_closed
  // Reconnect back-off, as the Node bridge: 1 s doubling to 60 s, each delay drawn from [0.8 step, step];
  // a connection that stayed open for healthy_after_ms starts the doubling over. Tests shorten the base.
  int reconnect_base_ms = 1000;
  int reconnect_max_ms = 60000;
  int healthy_after_ms = 60000;
  int protocol = 1;  // the version agreed with the engine at start (AgreeProtocol)
};

// The highest version this emulator speaks.
inline constexpr int kProtocolVersion = 2;

// The version both sides know, from the engine's ZELVORA_BRIDGE_PROTOCOL (its lowest, "" when unset) and
// ZELVORA_BRIDGE_PROTOCOL_MAX (its highest): min(max or lowest, ours). Nothing when there is none (the
// engine wants more than we speak, or a value is not a version).
std::optional<int> AgreeProtocol(const std::string& lowest, const std::string& highest);

// The reconnect delays of a kept-up connection (the Node bridge's Backoff, step for step).
class Backoff {
 public:
  std::chrono::milliseconds Next(const Settings& settings);
  void ConnectionEnded(std::chrono::milliseconds open_for, const Settings& settings);
  void Reset() { failures_ = 0; }

 private:
  int failures_ = 0;
};

// Runs scheduled callbacks on one thread, in time order.
class Timer {
 public:
  Timer();
  ~Timer();
  void After(std::chrono::milliseconds delay, std::function<void()> work);

 private:
  void Run();
  std::mutex mutex_;  // guards: queue_, stop_
  std::condition_variable wake_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

// Every send command of both versions (edits and deletes included): fail, nack, ack_timeout and crash
// apply to them alike.
const std::vector<std::string>& SendCommands();
// The commands version 2 added; a version-1 bridge answers them unknown_command.
bool VersionTwoCommand(const std::string& cmd);

// Writes one protocol line (a JSON object) to stdout, whole.
void Emit(const json& line);
void EmitEvent(const std::string& name, json data);

struct Failure {
  std::string code;
  std::string message;
  int times = 1;   // -1: every time
  std::string to;  // only requests to this address; empty: any
};

class Emulator {
 public:
  explicit Emulator(Settings settings);

  // One protocol request line from stdin. Replies (and events it causes) go out through Emit.
  void HandleRequestLine(const std::string& line);

  // One control command; returns the reply object ({"ok":true,...} or {"ok":false,"error":...}).
  json HandleControl(const json& command);

  const Settings& settings() const { return settings_; }

 private:
  struct Media {
    std::string kind;
    std::string mimetype;
    std::string source_file;  // copied on download; empty: built-in sample bytes
  };
  struct Group {
    std::string name;
    std::vector<std::string> participants;  // in the order they joined; the account only when scripted
    std::set<std::string> admins;           // "admin" role; the owner is "superadmin"
    std::string owner;
    std::string description;
    std::int64_t creation = 0;  // Unix s
    bool announce = false;      // only admins write
    bool restrict = false;      // only admins edit the group's info
    std::string invite_code;    // empty: none made yet
    bool member = true;         // the account participates
  };
  struct Contact {
    std::string name;    // the address book's name
    std::string notify;  // the push name the contact chose
    bool business = false;
    bool refuses_groups = false;  // privacy settings: being added to groups is refused
  };
  // A message this account sent (this run, an earlier run's journal, or scripted): what an edit or a
  // delete for everyone refers to.
  struct SentRecord {
    std::string chat;
    std::string kind;            // "text", "image", ... as journaled
    std::int64_t timestamp = 0;  // on the emulator's clock
    bool revoked = false;
  };
  // An inbound message, as far as a later delete or poll vote needs it.
  struct Seen {
    std::string chat;
    std::string sender;
    std::int64_t timestamp = 0;
  };

  // Protocol commands; each returns the result or throws ProtocolError. Called with mutex_ held.
  json Open(const json& args);
  json Connect();
  json Disconnect();
  json Logout();
  json Status();
  json PairQr();
  json PairCode(const json& args);
  json Send(const std::string& cmd, const json& args);
  json KindFields(const std::string& cmd, const json& args, const std::string& to);
  json EditFields(const json& args, const std::string& to);
  json RevokeFields(const json& args, const std::string& to);
  json QuotedArg(const json& args, const std::string& to);
  json ReadMessages(const json& args);
  json GroupsList();
  json GroupCreate(const json& args);
  json GroupParticipants(const json& args);
  json GroupInvite(const std::string& cmd, const json& args);
  json GroupJoin(const json& args);
  json GroupLeave(const json& args);
  json GroupChange(const std::string& cmd, const json& args);
  json ContactsList();
  json Block(const json& args);
  json Blocklist();
  bool IsRegistered(const std::string& jid) const;
  bool RefusesGroups(
      const std::string& jid) const;  // privacy settings refuse being added (control "contact")  // a
                                      // person's address on WhatsApp (control "register")
  json IsOnWhatsapp(const json& args);
  json GroupInfo(const json& args);
  json ProfilePicture(const json& args);
  json Presence(const std::string& cmd, const json& args);
  json DownloadMedia(const json& args);

  // Control commands. Called with mutex_ held.
  json Scan(const json& command);
  json ConfirmLinkCode();
  json Inject(const json& command);
  json PollVote(const std::string& poll_id, const json& vote);
  json Drop(const json& command);
  json PhoneLogout();
  json Nack(const json& command);
  json ScriptGroup(const json& command);
  json ScriptContact(const json& command);
  json ScriptSentMessage(const json& command);
  json GroupEvent(const json& command);
  json AdvanceClock(const json& command);

  // The group `jid` the account participates in: not_found for an unknown group, not_in_group otherwise.
  Group& MemberGroup(const std::string& jid);
  // The same, where the account must be an admin (or, with `only_when_restricted`, only when the group
  // restricts editing its info to admins): not_admin otherwise.
  Group& AdminGroup(const std::string& jid, bool only_when_restricted = false);
  bool AccountIsAdmin(const Group& group) const;
  json GroupInfoResult(const std::string& jid, const Group& group) const;
  // A `group_update` event (version 2 only), written after the reply of the command that caused it.
  void GroupUpdate(const std::string& jid, const std::string& action, const std::vector<std::string>& who,
                   const std::string& actor);
  // Remembers what a later edit or delete needs of a journaled send.
  void Remember(const json& message);
  void LoadJournal();
  std::int64_t Now() const;        // the emulator's clock: Unix s, moved forward by control "clock"
  std::string OwnAddress() const;  // the account as "digits@s.whatsapp.net"

  // The connection closed with `code` (a WhatsApp close code, or "http_<status>" for an upgrade answered by
  // HTTP): events and reconnects exactly as the Node bridge does them.
  void OnClose(const json& code, const std::string& reason);
  void ScheduleReconnect(std::chrono::milliseconds delay);
  void Reconnect(std::uint64_t generation);
  void MarkOpen();

  void RequireLinked(const std::string& to);
  void CheckFailure(const std::string& cmd, const std::string& to);
  void CompletePairing(const std::string& phone);
  void StartQrRound(std::uint64_t round, int shown);
  void SaveSession();
  void Journal(const json& message);
  std::string OwnJid() const;

  Settings settings_;
  Timer timer_;

  std::mutex mutex_;  // guards: every member below
  std::string session_path_;
  bool opened_ = false;
  std::string jid_;  // empty: not paired
  bool connected_ = false;
  bool connect_unannounced_ = false;  // connected, but the `connected` event is not written yet
  // After a logged-in connect the emulator keeps the connection up by itself, until disconnect or logout.
  bool keep_up_ = false;
  bool network_down_ = false;               // reconnect attempts fail (control "network")
  std::uint64_t reconnect_generation_ = 0;  // a newer plan cancels a scheduled reconnect
  std::chrono::steady_clock::time_point open_since_{};
  Backoff backoff_;
  int ack_timeouts_ = 0;  // next sends get no server ack in time (acked:false)
  std::optional<std::string> last_connected_at_;
  std::uint64_t qr_round_ = 0;  // a new round cancels the codes of the previous one
  bool qr_active_ = false;
  std::string link_phone_;  // a link code is waiting for the phone's confirmation
  bool default_registered_ = true;
  std::map<std::string, bool> registered_;  // digits -> on WhatsApp
  std::map<std::string, Group> groups_;
  std::map<std::string, Contact> contacts_;
  std::set<std::string> blocked_;
  std::map<std::string, SentRecord> sent_index_;  // message id -> what the account sent
  std::map<std::string, Seen> seen_;              // inbound message id -> where it came from
  std::map<std::string, std::vector<std::string>>
      polls_;  // poll id -> its options (polls whose secret we hold)
  std::int64_t clock_offset_s_ = 0;
  std::vector<json> pending_events_;      // events of the command being handled, written after its reply
  std::map<std::string, json> pictures_;  // address -> {url, id}
  std::map<std::string, std::vector<Failure>> failures_;  // command -> scripted failures
  std::map<std::string, int> hangs_;                      // command -> requests left unanswered
  std::map<std::string, int> delays_ms_;                  // command -> reply delay
  std::map<std::string, std::string> crashes_;            // command -> "before_send" / "after_send"
  std::map<std::string, Media> media_;                    // inbound message id -> its attachment
  std::vector<json> sent_;
  std::vector<json> requests_;
  std::uint64_t counter_ = 0;
  // Inbound ids are "EMU" + this run's random tag + a counter: unique across emulator restarts (a counter
  // alone starts over with every bridge the engine starts), so deliveries can be counted by id.
  const std::string run_tag_;
};

// The control socket: JSON lines in, one JSON line back per command. Loopback only.
class ControlServer {
 public:
  ControlServer(Emulator& emulator, const std::string& address, const std::string& port_file);
  ~ControlServer();

 private:
  void Run();
  Emulator& emulator_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::thread thread_;
};

// Builds a `message` event's data for a control "inject" command (see README.md for the kinds); the
// message id is the command's "id", else `default_id`. Its "message" is null when the content is not
// passed on at `protocol` (device bookkeeping; at version 1 also deletions and edits).
json BuildInboundMessage(const json& command, const std::string& own_jid, const std::string& default_id,
                         int protocol);

// The bytes an inbound attachment of `kind` downloads to when the test gave no file.
std::string SampleMedia(const std::string& kind);

}  // namespace zelvora::emulator
