// app/modules/wamd/bridge_client.cpp: framing, id matching, deadlines and failure of the bridge client.
#include "modules/wamd/bridge_client.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "helper/json_input.hpp"
#include "helper/paths.hpp"
#include "modules/logger/console.hpp"

namespace zelvora::wamd {
namespace {

using nlohmann::json;

// A protocol line longer than this is not a reply we could use; the bridge is treated as broken rather than
// letting it grow our memory without bound. Inbound events with a raw message stay far below it.
constexpr std::size_t kMaxProtocolLine = 32u << 20;
// stderr lines are log text; longer ones are cut (the rest of the line is dropped).
constexpr std::size_t kMaxLogLine = 4096;
// Events nobody consumes (the engine is between passes) must not pile up forever: the oldest go first.
constexpr std::size_t kMaxQueuedEvents = 10000;
// How often a blocked reader looks at the stop flag.
constexpr int kReaderPollMs = 200;

// An edit and a delete for everyone are messages too: WhatsApp acknowledges them like a send.
bool IsSendCommand(std::string_view cmd) {
  return cmd.rfind("send_", 0) == 0 || cmd == "edit_message" || cmd == "revoke_message";
}

// Starts from the pair "internal" and "bridge error" and overwrites each half only when the bridge
// supplied it as a string, so a null or incomplete error member still yields a filled Error.
helper::Error BridgeError(const json& error) {
  std::string code = "internal";
  std::string text = "bridge error";
  if (error.is_object()) {
    if (auto c = error.find("code"); c != error.end() && c->is_string()) code = c->get<std::string>();
    if (auto m = error.find("message"); m != error.end() && m->is_string()) text = m->get<std::string>();
  }
  // For these two codes the bridge's own wording is replaced by the fixed constant, because the
  // engine's rules match on the text.
  if (code == "not_paired") text = std::string(kNoDeviceText);
  if (code == "not_in_group") text = std::string(kNotInGroupText);
  return helper::Error{code, text};
}

// Reads lines from `fd` until EOF, an error or `stop`, handing each complete line to `on_line`. Lines longer
// than `max_line` go to `on_overlong` (which may ask to stop by returning false).
template <typename OnLine, typename OnOverlong>
void ReadLines(int fd, const std::atomic<bool>& stop, std::size_t max_line, OnLine on_line,
               OnOverlong on_overlong) {
  // Holds the unfinished line between reads. With the chunks "ab\ncd" and "e\n", "ab" is handed
  // over at once, "cd" waits here and "cde" follows with the second chunk. Text still without a
  // newline at EOF is not handed on.
  std::string buffer;
  bool discarding = false;  // inside an overlong line: drop bytes up to its end
  char chunk[65536];
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kReaderPollMs);
    if (ready < 0 && errno != EINTR) return;
    // A poll timeout (0) and an interrupted poll (-1 with EINTR) both return to the loop
    // condition, which is how the stop flag gets noticed while the pipe is silent.
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    std::string_view data(chunk, static_cast<std::size_t>(n));
    while (!data.empty()) {
      const auto newline = data.find('\n');
      // Without a newline the position is npos and substr yields the whole rest, so the part is
      // stored before the break below leaves the inner loop.
      const auto part = data.substr(0, newline);
      if (!discarding) buffer.append(part);
      // Checked on each append rather than at the newline, so the buffer exceeds max_line by at
      // most one chunk before the line is given up.
      if (!discarding && buffer.size() > max_line) {
        if (!on_overlong(buffer)) return;
        buffer.clear();
        discarding = true;
      }
      if (newline == std::string_view::npos) break;
      // The view points into buffer, which is cleared right afterwards, so on_line must copy
      // whatever it wants to keep.
      if (!discarding) on_line(std::string_view(buffer));
      buffer.clear();
      discarding = false;
      data.remove_prefix(newline + 1);
    }
  }
}

}  // namespace

helper::Result<std::unique_ptr<BridgeClient>> BridgeClient::Start(BridgeOptions options) {
  auto env = options.extra_env;
  // The lowest version (a version-1 bridge checks exactly this one) and the highest we speak.
  env.push_back("ZELVORA_BRIDGE_PROTOCOL=" + std::to_string(kProtocolMin));
  env.push_back("ZELVORA_BRIDGE_PROTOCOL_MAX=" + std::to_string(kProtocolMax));
  auto bridge =
      options.socket_path.empty() ? SpawnBridge(options.argv, env) : ConnectBridge(options.socket_path, env);
  if (!bridge) return bridge.error();
  std::unique_ptr<BridgeClient> client(new BridgeClient(std::move(options), std::move(*bridge)));
  std::unique_lock lock(client->mutex_);
  const bool settled = client->changed_.wait_for(
      lock, client->options_.ready_timeout, [&] { return client->ready_seen_ || !client->failure_.empty(); });
  if (!client->failure_.empty()) {
    return helper::MakeError("bridge_failed", "bridge did not start: " + client->failure_);
  }
  if (!settled) return helper::MakeError("timeout", "bridge did not report ready in time");
  const auto& info = client->ready_info_;
  const json protocol = info.is_object() ? info.value("protocol", json()) : json();
  if (!protocol.is_number_integer() || protocol.get<std::int64_t>() < kProtocolMin ||
      protocol.get<std::int64_t>() > kProtocolMax) {
    return helper::MakeError("bridge_failed", "bridge speaks another protocol version: " +
                                                  (info.is_object() ? protocol.dump() : "?"));
  }
  client->protocol_ = static_cast<int>(protocol.get<std::int64_t>());
  lock.unlock();
  return client;
}

BridgeClient::BridgeClient(BridgeOptions options, std::unique_ptr<BridgeTransport> bridge)
    : options_(std::move(options)), bridge_(std::move(bridge)) {
  stdout_reader_ = std::thread([this] { ReadStdout(); });
  if (bridge_->log_fd() >= 0) stderr_reader_ = std::thread([this] { ReadStderr(); });
}

BridgeClient::~BridgeClient() {
  Fail("bridge client closed");
  {
    std::lock_guard write_lock(write_mutex_);
    bridge_->CloseInput();
  }
  bridge_->Finish(std::chrono::milliseconds(2000));
  // The child is gone: its pipes report EOF now, and the stop flag covers a grandchild holding them.
  stopping_ = true;
  if (stdout_reader_.joinable()) stdout_reader_.join();
  if (stderr_reader_.joinable()) stderr_reader_.join();
}

void BridgeClient::ReadStdout() {
  try {
    ReadLines(
        bridge_->output_fd(), stopping_, kMaxProtocolLine,
        [this](std::string_view line) { HandleLine(line); },
        [this](const std::string&) {
          Fail("bridge sent a line longer than the protocol allows");
          return false;
        });
    Fail("bridge closed its output (exited)");
  } catch (const std::exception& e) {
    Fail(std::string("bridge reader failed: ") + e.what());
  }
}

void BridgeClient::ReadStderr() {
  try {
    ReadLines(
        bridge_->log_fd(), stopping_, kMaxLogLine,
        [](std::string_view line) {
          if (!line.empty()) logger::Log("bridge:", line);
        },
        [](const std::string& head) {
          logger::Log("bridge:", head.substr(0, kMaxLogLine), "[cut]");
          return true;
        });
  } catch (const std::exception& e) {
    logger::Log("bridge: stderr reader failed:", e.what());
  }
}

BridgeLine ClassifyBridgeLine(std::string_view line) {
  BridgeLine out;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return out;
  json message = helper::ParseJsonInput(line);
  if (!message.is_object()) {
    out.kind = BridgeLine::Kind::kNotProtocol;
    return out;
  }
  if (auto id = message.find("id"); id != message.end() && id->is_string()) {
    out.kind = BridgeLine::Kind::kReply;
    out.id = id->get<std::string>();
    out.ok = helper::BoolMember(message, "ok");  // anything but a JSON true is a failure
    if (auto result = message.find("result"); result != message.end()) out.result = std::move(*result);
    if (auto error = message.find("error"); error != message.end()) out.error = std::move(*error);
    return out;
  }
  auto event = message.find("event");
  if (event == message.end() || !event->is_string()) {
    out.kind = BridgeLine::Kind::kUnaddressed;
    return out;
  }
  out.kind = BridgeLine::Kind::kEvent;
  // Readers of an event take its data for an object: anything else arrives as an empty one.
  auto data = message.find("data");
  out.event = BridgeEvent{event->get<std::string>(),
                          data != message.end() && data->is_object() ? std::move(*data) : json::object()};
  return out;
}

void BridgeClient::HandleLine(std::string_view line) {
  // Parsing happens before the lock is taken, so a large message does not hold up callers that
  // need the mutex.
  auto parsed = ClassifyBridgeLine(line);
  switch (parsed.kind) {
    case BridgeLine::Kind::kEmpty:
      return;
    case BridgeLine::Kind::kNotProtocol:
      // The content is not shown: it is not ours to vouch for, and may hold anything.
      logger::Log("bridge: ignored a non-protocol line on stdout,", line.size(), "bytes");
      return;
    case BridgeLine::Kind::kUnaddressed:
      logger::Log("bridge: ignored a protocol line without id or event");
      return;
    case BridgeLine::Kind::kReply:
    case BridgeLine::Kind::kEvent:
      break;
  }
  std::unique_lock lock(mutex_);
  if (parsed.kind == BridgeLine::Kind::kReply) {
    auto it = pending_.find(parsed.id);
    if (it == pending_.end()) return;  // a caller that gave up already failed the client
    auto& pending = *it->second;
    pending.done = true;
    pending.ok = parsed.ok;
    if (pending.ok) {
      pending.result = std::move(parsed.result);
    } else {
      pending.error = BridgeError(parsed.error);
    }
    // Erasing the entry leaves the Pending alive, because the waiting Call holds its own
    // shared_ptr and reads the outcome from it after waking.
    pending_.erase(it);
    lock.unlock();
    // One condition variable serves Start, Call and NextEvent, so all waiters are woken and each
    // checks its own condition; waking a single one could pick a thread that waits for something
    // else.
    changed_.notify_all();
    return;
  }
  auto& item = parsed.event;
  // Only the first ready is kept for Start. A later one is queued like an ordinary event and
  // leaves ready_info_ unchanged, which lets ReadyInfo hand out a reference without locking.
  if (item.name == "ready" && !ready_seen_) {
    ready_seen_ = true;
    ready_info_ = item.data;
  } else {
    if (events_.size() >= kMaxQueuedEvents) events_.pop_front();
    events_.push_back(std::move(item));
  }
  lock.unlock();
  changed_.notify_all();
}

void BridgeClient::Fail(std::string reason) {
  {
    std::lock_guard lock(mutex_);
    // The first reason wins; later failures are usually consequences of it, such as EOF after the
    // child was stopped.
    if (!failure_.empty()) return;
    failure_ = std::move(reason);
  }
  changed_.notify_all();
}

std::chrono::milliseconds BridgeClient::DeadlineFor(std::string_view cmd) const {
  return IsSendCommand(cmd) ? options_.send_timeout : options_.request_timeout;
}

helper::Result<json> BridgeClient::Call(std::string_view cmd, json args) {
  if (!args.is_object()) return helper::MakeError("bad_request", "bridge arguments must be an object");
  auto pending = std::make_shared<Pending>();
  std::string id;
  {
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) return helper::MakeError("bridge_failed", failure_);
    id = std::to_string(next_id_++);
    pending_[id] = pending;
  }
  args["id"] = id;
  args["cmd"] = cmd;
  // Texts from the database may hold invalid UTF-8; they are sent with replacement characters, not dropped.
  const std::string line = args.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  bool written;
  {
    std::lock_guard write_lock(write_mutex_);
    written = bridge_->WriteAll(line);
  }
  if (!written) Fail("cannot write to the bridge (it exited)");

  const auto deadline = std::chrono::steady_clock::now() + DeadlineFor(cmd);
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return pending->done || !failure_.empty(); });
  if (pending->done) {
    if (pending->ok) return std::move(pending->result);
    return pending->error;
  }
  pending_.erase(id);
  if (!failure_.empty()) return helper::MakeError("bridge_failed", failure_);
  failure_ = "bridge missed the deadline of " + std::string(cmd);
  lock.unlock();
  changed_.notify_all();
  return helper::MakeError("timeout", "bridge did not answer " + std::string(cmd) + " in time");
}

std::optional<BridgeEvent> BridgeClient::NextEvent(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return !events_.empty() || !failure_.empty(); });
  // Looks at the queue, not at failure_, so events queued before a failure are still delivered one
  // by one.
  if (events_.empty()) return std::nullopt;
  auto event = std::move(events_.front());
  events_.pop_front();
  return event;
}

bool BridgeClient::Usable() const {
  std::lock_guard lock(mutex_);
  return failure_.empty();
}

std::string BridgeClient::FailureReason() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

std::string NeedsProtocolText(std::string_view what) {
  return "the WhatsApp bridge speaks protocol 1 and cannot send " + std::string(what);
}

std::vector<std::string> SplitCommand(std::string_view command) {
  std::vector<std::string> argv;
  std::string current;
  for (char c : command) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // Empty words are skipped, so runs of blanks count as one: "node  a.js" with two spaces
      // gives "node" and "a.js". A blank command gives an empty list, which Spawn refuses.
      if (!current.empty()) argv.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) argv.push_back(std::move(current));
  return argv;
}

std::vector<std::string> DefaultBridgeCommand() {
  const std::filesystem::path folder = helper::RuntimeFolder();
  const auto beside = folder / "bridge" / "index.js";
  const auto above = folder.parent_path() / "bridge" / "index.js";
  std::error_code ec;
  // The error_code overloads make an unreadable folder count as absent instead of throwing.
  const auto& script =
      (!std::filesystem::exists(beside, ec) && std::filesystem::exists(above, ec)) ? above : beside;
  return {"node", script.lexically_normal().string()};
}

}  // namespace zelvora::wamd
