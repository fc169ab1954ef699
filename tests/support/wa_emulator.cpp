// tests/support/wa_emulator.cpp: the emulator's control client for tests.
#include "support/wa_emulator.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace zelvora::testing_support {

// Lets a test script the emulator through its control socket. EmulatorCommand makes the emulator
// publish its port in a file; Raw reads that file, sends one JSON line and reads one line back,
// and Call unwraps the result. Raw looks up the port and connects anew each time, so after Forget
// it waits for the next emulator's file.
std::string EmulatorPath() {
  return std::string(ZELVORA_BINARY_DIR) + "/zelvora-wa-emulator";
}

std::vector<std::string> EmulatorCommand(const std::string& port_file) {
  // Port 0 leaves the choice to the system, so parallel tests do not collide.
  return {EmulatorPath(), "--control", "127.0.0.1:0", "--control-file", port_file};
}

nlohmann::json EmulatorControl::Raw(const nlohmann::json& command, std::chrono::milliseconds wait) {
  int port = 0;
  WaitFor(
      [&] {
        std::ifstream in(port_file_);
        // A missing or still empty file leaves the port at 0, and the polling goes on.
        return static_cast<bool>(in >> port) && port > 0;
      },
      wait);
  if (port <= 0)
    return {{"ok", false}, {"error", {{"code", "no_port"}, {"message", "no control port file"}}}};
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Keeps a silent emulator from blocking the test for good: after 10 seconds without data, read
  // fails and the loop ends.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    // Local failures have the same shape as a refusal, so Call handles both alike.
    return {{"ok", false},
            {"error", {{"code", "no_connect"}, {"message", "emulator control not reachable"}}}};
  }
  const auto line = command.dump() + "\n";
  (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string reply;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') reply += c;
  ::close(fd);
  // The false argument turns parse exceptions off; an empty or broken reply becomes a discarded
  // value, reported as "no_reply".
  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded()) return {{"ok", false}, {"error", {{"code", "no_reply"}, {"message", reply}}}};
  return parsed;
}

nlohmann::json EmulatorControl::Call(const nlohmann::json& command, std::chrono::milliseconds wait) {
  auto reply = Raw(command, wait);
  if (!reply.value("ok", false)) {
    ADD_FAILURE() << "emulator refused " << command.dump() << ": " << reply.dump();
    return nullptr;
  }
  return reply["result"];
}

void EmulatorControl::Forget() {
  std::error_code ec;
  std::filesystem::remove(port_file_, ec);
}

}  // namespace zelvora::testing_support
