// tests/support/wa_emulator.hpp: driving zelvora-wa-emulator from tests.
// A test starts the emulator as the bridge (through BridgeClient or the real program) with a control port
// file in its temp folder; EmulatorControl reads the port (it changes with every bridge start) and sends
// control commands over loopback.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelvora::wamd {
class ChildProcess;
}

namespace zelvora::testing_support {

// The emulator binary of this build.
std::string EmulatorPath();

// The argv that starts the emulator with its control socket on loopback, the port written to `port_file`.
std::vector<std::string> EmulatorCommand(const std::string& port_file);

class EmulatorControl {
 public:
  explicit EmulatorControl(std::string port_file) : port_file_(std::move(port_file)) {}

  // Sends one control command and returns the reply's "result"; a refused command fails the test
  // (ADD_FAILURE) and returns null. Waits up to `wait` for the port file to appear.
  nlohmann::json Call(const nlohmann::json& command,
                      std::chrono::milliseconds wait = std::chrono::seconds(10));
  // The whole reply ({"ok":..., "result"|"error"}), for tests of refusals.
  nlohmann::json Raw(const nlohmann::json& command,
                     std::chrono::milliseconds wait = std::chrono::seconds(10));

  // Forgets the port (the next bridge writes a new one): the file is removed.
  void Forget();

 private:
  std::string port_file_;
};

// The emulator as a bridge process of its own, spoken to line by line: for the emulator's own tests, which
// choose the protocol version through the environment the engine would set (ZELVORA_BRIDGE_PROTOCOL=1 and
// ZELVORA_BRIDGE_PROTOCOL_MAX) and see every reply and event as written.
class EmulatorProcess {
 public:
  // Starts the emulator with its control port written to `port_file`; `env` entries are "NAME=value".
  EmulatorProcess(const std::string& port_file, const std::vector<std::string>& env);
  ~EmulatorProcess();

  // The `ready` event's data (null when none came).
  const nlohmann::json& Ready() const { return ready_; }
  // One request; the whole reply ({"id", "ok", "result"|"error"}), or null when none came in time.
  nlohmann::json Request(const std::string& cmd, nlohmann::json args = nlohmann::json::object());
  // The data of the next event called `name` (earlier events of other names stay queued), or nothing.
  std::optional<nlohmann::json> NextEvent(const std::string& name,
                                          std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Opens the session file `session_path` and brings the account online: linked by link code (phone
  // 628111222333) the first time, connected when the session is linked already.
  void Link(EmulatorControl& control, const std::string& session_path);

 private:
  std::optional<nlohmann::json> ReadLine(std::chrono::steady_clock::time_point deadline);
  std::unique_ptr<wamd::ChildProcess> child_;
  std::string buffer_;
  std::deque<nlohmann::json> events_;
  nlohmann::json ready_;
  int next_id_ = 0;
};

// Polls `condition` every 20 ms until it holds or `limit` passes; returns its last value.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zelvora::testing_support
