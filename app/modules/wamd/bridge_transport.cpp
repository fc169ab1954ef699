// app/modules/wamd/bridge_transport.cpp: a child bridge or a bridge host's account socket.
#include "modules/wamd/bridge_transport.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "modules/wamd/child_process.hpp"

namespace zelvora::wamd {
namespace {

class ChildTransport final : public BridgeTransport {
 public:
  explicit ChildTransport(std::unique_ptr<ChildProcess> child) : child_(std::move(child)) {}
  int output_fd() const override { return child_->stdout_fd(); }
  int log_fd() const override { return child_->stderr_fd(); }
  bool WriteAll(std::string_view data) override { return child_->WriteAll(data); }
  void CloseInput() override { child_->CloseStdin(); }
  void Finish(std::chrono::milliseconds grace) override { child_->Terminate(grace); }

 private:
  std::unique_ptr<ChildProcess> child_;
};

class SocketTransport final : public BridgeTransport {
 public:
  explicit SocketTransport(int fd) : fd_(fd) {}
  ~SocketTransport() override { ::close(fd_); }
  int output_fd() const override { return fd_; }
  int log_fd() const override { return -1; }
  bool WriteAll(std::string_view data) override { return SendAll(fd_, data); }
  void CloseInput() override { ::shutdown(fd_, SHUT_WR); }
  // The host ends the session when our side ends; nothing of it runs here to wait for. Shutting the
  // reading side too wakes our reader with end of input.
  void Finish(std::chrono::milliseconds) override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
};

// The value of `name` among the "NAME=value" entries, empty when absent.
std::string EnvValue(const std::vector<std::string>& env, std::string_view name) {
  std::string found;
  for (const auto& entry : env) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      found = entry.substr(name.size() + 1);
    }
  }
  return found;
}

nlohmann::json VersionValue(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 6) {
    return text;  // the host refuses what is not a version, with its own message
  }
  return std::stoi(text);
}

}  // namespace

std::string HelloLine(const std::vector<std::string>& env) {
  nlohmann::json hello = {{"protocol", VersionValue(EnvValue(env, "ZELVORA_BRIDGE_PROTOCOL"))}};
  const auto highest = EnvValue(env, "ZELVORA_BRIDGE_PROTOCOL_MAX");
  if (!highest.empty()) hello["protocol_max"] = VersionValue(highest);
  return nlohmann::json{{"hello", hello}}.dump() + "\n";
}

helper::Result<std::unique_ptr<BridgeTransport>> SpawnBridge(const std::vector<std::string>& argv,
                                                             const std::vector<std::string>& env) {
  // The bridge gets what it needs to start, Node's own variables and its settings, never our secrets
  // (the configuration's overrides such as DATABASE_PASSWORD live in our environment).
  auto child = ChildProcess::Spawn(
      argv, SpawnOptions{.extra_env = env,
                         .inherit = Inherit::kMinimal,
                         .kept_prefixes = {"NODE_", "ZELVORA_BRIDGE_", "ZELVORA_EMULATOR_"}});
  if (!child) return child.error();
  return std::unique_ptr<BridgeTransport>(new ChildTransport(std::move(*child)));
}

helper::Result<std::unique_ptr<BridgeTransport>> ConnectBridge(const std::string& path,
                                                               const std::vector<std::string>& env) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return helper::MakeError("bad_request", "whatsapp.bridge_socket is not a usable socket path: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return helper::MakeError("internal", std::string("socket: ") + std::strerror(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(fd);
    return helper::MakeError("bridge_failed", "cannot reach the bridge host at " + path + ": " + reason);
  }
  std::unique_ptr<BridgeTransport> transport(new SocketTransport(fd));
  if (!transport->WriteAll(HelloLine(env))) {
    return helper::MakeError("bridge_failed", "the bridge host at " + path + " closed the connection");
  }
  return transport;
}

}  // namespace zelvora::wamd
