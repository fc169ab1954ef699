// tests/support/gateway_process.hpp: the real binary running in the background in a GatewayFolder, and its
// send API as a caller with the API key sees it. What the integration tests that queue messages through a
// running gateway share.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/gateway_folder.hpp"

namespace zelvora::wamd {
class ChildProcess;
}

namespace zelvora::testsupport {

// The settings a gateway test starts from: one second between sends, no warm-up, the HTTP port and the
// API key.
std::map<std::string, std::string> QuickSendingSettings(int port, const std::string& api_key);

// A zelvora process started with `--config <folder's>` plus `args`, in the folder, its output appended to
// the folder's "zelvora.log". `env` entries ("NAME=value") are added to the test's environment. Killed with
// SIGKILL when destroyed.
class GatewayProcess {
 public:
  explicit GatewayProcess(const GatewayFolder& folder, const std::vector<std::string>& args = {},
                          const std::vector<std::string>& env = {});
  ~GatewayProcess();
  GatewayProcess(const GatewayProcess&) = delete;
  GatewayProcess& operator=(const GatewayProcess&) = delete;

  // False when the process could not be started or has ended.
  bool Running();
  // SIGKILL, then reaped. Safe to call more than once.
  void Kill();
  pid_t pid() const;

 private:
  std::unique_ptr<wamd::ChildProcess> child_;
};

class GatewayApi {
 public:
  GatewayApi(int port, std::string api_key) : port_(port), api_key_(std::move(api_key)) {}

  // One attempt at queueing a text through "/api/v1/messages": the parsed reply, null when none came.
  nlohmann::json QueueText(const std::string& to, const std::string& text) const;
  // True when the API accepted the text (reply code 200).
  bool Queued(const std::string& to, const std::string& text) const;
  // Polls a protected route until the server answers (it listens after its settings and schema steps).
  bool WaitUntilServing(std::chrono::seconds limit = std::chrono::seconds(40)) const;

  int port() const { return port_; }

 private:
  int port_;
  std::string api_key_;
};

// The texts of every send the emulator journalled in `folder`.
std::multiset<std::string> SentTexts(const GatewayFolder& folder);
// Waits until the folder's emulator journalled at least `count` sends.
bool WaitForSends(const GatewayFolder& folder, std::size_t count, std::chrono::seconds limit);

}  // namespace zelvora::testsupport
