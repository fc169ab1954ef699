// tests/support/wa_emulator.hpp: driving zelvora-wa-emulator from tests.
// A test starts the emulator as the bridge (through BridgeClient or the real program) with a control port
// file in its temp folder; EmulatorControl reads the port (it changes with every bridge start) and sends
// control commands over loopback.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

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
