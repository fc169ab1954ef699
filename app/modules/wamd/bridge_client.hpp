// app/modules/wamd/bridge_client.hpp: the engine's WhatsApp client library.
// One BridgeClient is one started bridge process speaking protocol version 1 or 2 (JSON lines on
// stdin/stdout, see docs/bridge-protocol.md), or one connection to a bridge host's account socket speaking
// the same (see bridge_transport.hpp): the engine offers 1 to 2, the bridge answers in `ready` which one it
// speaks, and Protocol() tells the engine's parts that need version 2 whether they may ask. Nothing else in
// the engine knows about processes, sockets or JSON lines.
//
// States: Starting -> Usable -> Failed. Start returns only a Usable client (the bridge said `ready` with
// protocol 1 or 2). A client becomes Failed, for good, when the bridge exits, closes its stdout, sends a line
// too long to be a protocol line, or misses a request deadline (a stuck bridge is as useless as a dead one).
// A Failed client answers every call at once with an error; the engine ends its pass and the next pass
// starts a fresh bridge. Lines on stdout that are not JSON objects are ignored (a library printing to stdout
// by mistake must not take the engine down); a reply that never comes then ends in the deadline.
//
// Threads: a reader thread parses stdout, completes pending requests and queues events; a second thread
// forwards stderr lines to the log with the prefix "bridge:" (a child bridge only: a host logs itself). Call
// and NextEvent may run on any thread, concurrently (requests overlap; replies are matched by id).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "helper/result.hpp"
#include "modules/wamd/bridge_transport.hpp"

namespace zelvora::wamd {

// The protocol versions the engine speaks (ZELVORA_BRIDGE_PROTOCOL and ZELVORA_BRIDGE_PROTOCOL_MAX).
inline constexpr int kProtocolMin = 1;
inline constexpr int kProtocolMax = 2;

// What needs version 2 refuses on a version-1 bridge with this text, `what` being the kind of message
// ("poll") or the operation: "the WhatsApp bridge speaks protocol 1 and cannot send poll".
std::string NeedsProtocolText(std::string_view what);

// The texts the engine's rules match on for two bridge error codes.
inline constexpr std::string_view kNoDeviceText = "the store doesn't contain a device";
inline constexpr std::string_view kNotInGroupText = "not participating in that group";

struct BridgeOptions {
  std::vector<std::string> argv;       // the bridge command, already split
  std::string socket_path;             // not empty: the bridge host's account socket instead of argv
  std::vector<std::string> extra_env;  // "NAME=value" entries added to the bridge's environment
  std::chrono::milliseconds ready_timeout{30000};
  std::chrono::milliseconds request_timeout{30000};  // every command but the sends
  std::chrono::milliseconds send_timeout{120000};    // send_* commands, edit_message, revoke_message
};

struct BridgeEvent {
  std::string name;     // "qr", "paired", "connected", "message", ...
  nlohmann::json data;  // the event's "data" object (an empty object when absent)
};

// One line of the bridge's stdout, read as the protocol reads it (pure; fuzzed).
struct BridgeLine {
  enum class Kind {
    kEmpty,        // blank line: nothing
    kNotProtocol,  // not a JSON object (a library printing to stdout)
    kUnaddressed,  // an object with neither a text "id" nor a text "event"
    kReply,        // the answer to request `id`
    kEvent,        // an event
  } kind = Kind::kEmpty;
  std::string id{};
  bool ok = false;
  nlohmann::json result{};  // kReply with ok: the "result" member (null when absent)
  nlohmann::json error{};   // kReply without ok: the "error" member (null when absent)
  BridgeEvent event{};
};
BridgeLine ClassifyBridgeLine(std::string_view line);

class BridgeClient {
 public:
  // Starts the bridge and waits for its `ready` line. Errors: the command cannot be started, the bridge
  // exits or stays silent past ready_timeout, or it announces another protocol version.
  static helper::Result<std::unique_ptr<BridgeClient>> Start(BridgeOptions options);

  BridgeClient(const BridgeClient&) = delete;
  BridgeClient& operator=(const BridgeClient&) = delete;
  // Closes the bridge's stdin, waits briefly for a clean exit, kills it otherwise, joins the threads.
  ~BridgeClient();

  // Sends one request and waits for its reply or deadline. The result is the reply's "result" (null for a
  // null result). Bridge errors come back with the bridge's code; "not_paired" and "not_in_group" carry
  // kNoDeviceText / kNotInGroupText as their text. Local failures use the codes "bridge_failed" (the
  // client is Failed) and "timeout" (this request missed its deadline; the client is now Failed).
  helper::Result<nlohmann::json> Call(std::string_view cmd, nlohmann::json args = nlohmann::json::object());

  // The next queued event, waiting up to `wait`; nullopt when none arrived (or the client Failed and the
  // queue is drained).
  std::optional<BridgeEvent> NextEvent(std::chrono::milliseconds wait);

  // False once the client is Failed; FailureReason says why (empty while usable).
  bool Usable() const;
  std::string FailureReason() const;

  // The bridge's `ready` data: {protocol, name, version}.
  const nlohmann::json& ReadyInfo() const { return ready_info_; }

  // The protocol version agreed at start: 1 or 2 (kProtocolMin..kProtocolMax). Fixed for the client's life.
  int Protocol() const { return protocol_; }

 private:
  explicit BridgeClient(BridgeOptions options, std::unique_ptr<BridgeTransport> bridge);

  struct Pending {
    bool done = false;
    bool ok = false;
    nlohmann::json result;
    helper::Error error;
  };

  void ReadStdout();
  void ReadStderr();
  void HandleLine(std::string_view line);
  void Fail(std::string reason);
  std::chrono::milliseconds DeadlineFor(std::string_view cmd) const;

  BridgeOptions options_;
  std::unique_ptr<BridgeTransport> bridge_;
  nlohmann::json ready_info_;
  int protocol_ = 1;  // set once by Start, before the client is handed out

  mutable std::mutex mutex_;
  // guards: failure_, pending_, events_, ready_seen_, next_id_
  std::condition_variable changed_;
  std::string failure_;
  std::map<std::string, std::shared_ptr<Pending>> pending_;
  std::deque<BridgeEvent> events_;
  bool ready_seen_ = false;
  std::uint64_t next_id_ = 1;

  std::mutex write_mutex_;  // guards: writes to the bridge (one whole line at a time)

  std::atomic<bool> stopping_{false};
  std::thread stdout_reader_;
  std::thread stderr_reader_;
};

// Splits a configured command on blanks (spaces and tabs); no quoting, no shell.
std::vector<std::string> SplitCommand(std::string_view command);

// The bundled Node bridge: "node" and the first of <program folder>/bridge/index.js and
// <program folder>/../bridge/index.js that exists (the former when neither does).
std::vector<std::string> DefaultBridgeCommand();

}  // namespace zelvora::wamd
