// app/modules/wamd/bridge_transport.hpp: how the bridge client reaches its bridge.
// Two ways: a child process of its own (the default: one bridge per engine, driven over stdin/stdout) or
// a connection to a bridge host's account socket (configuration key whatsapp.bridge_socket: one Node
// process serves many accounts). The protocol on top is the same; over a socket the engine's first line
// carries what a child bridge reads from its environment: {"hello":{"protocol":…,"protocol_max":…}}.
// Thread: one owner; WriteAll may run beside a reader of output_fd.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "helper/result.hpp"

namespace zelvora::wamd {

class BridgeTransport {
 public:
  virtual ~BridgeTransport() = default;
  // The bridge's protocol lines.
  virtual int output_fd() const = 0;
  // The bridge's log lines; -1 when it keeps its own log (a host writes to its journal).
  virtual int log_fd() const = 0;
  // Writes the whole buffer; false once the bridge is gone.
  virtual bool WriteAll(std::string_view data) = 0;
  // Ends our requests: the bridge winds the session down (a child exits with status 0).
  virtual void CloseInput() = 0;
  // After CloseInput: waits up to `grace` for the bridge to finish, then ends it for good.
  virtual void Finish(std::chrono::milliseconds grace) = 0;
};

// Starts `argv` as a child bridge with the environment entries `env` ("NAME=value") added.
helper::Result<std::unique_ptr<BridgeTransport>> SpawnBridge(const std::vector<std::string>& argv,
                                                             const std::vector<std::string>& env);

// Connects to the bridge host's socket at `path` and says hello with the protocol versions named by the
// entries ZELVORA_BRIDGE_PROTOCOL and ZELVORA_BRIDGE_PROTOCOL_MAX of `env`.
helper::Result<std::unique_ptr<BridgeTransport>> ConnectBridge(const std::string& path,
                                                               const std::vector<std::string>& env);

// The hello line for the protocol entries of `env` (pure).
std::string HelloLine(const std::vector<std::string>& env);

}  // namespace zelvora::wamd
