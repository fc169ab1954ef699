// tests/support/wa_emulator.cpp: the emulator's control client for tests.
#include "support/wa_emulator.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <fstream>

#include "modules/wamd/child_process.hpp"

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

EmulatorProcess::EmulatorProcess(const std::string& port_file, const std::vector<std::string>& env) {
  auto child = wamd::ChildProcess::Spawn(EmulatorCommand(port_file), env);
  if (!child) {
    ADD_FAILURE() << "cannot start the emulator: " << child.error().text;
    return;
  }
  child_ = std::move(*child);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (auto line = ReadLine(deadline)) {
    if (line->value("event", "") == "ready") {
      ready_ = (*line)["data"];
      break;
    }
  }
}

EmulatorProcess::~EmulatorProcess() {
  if (!child_) return;
  child_->CloseStdin();  // the end of its input: the emulator exits at once
  child_->Terminate(std::chrono::seconds(3));
}

std::optional<nlohmann::json> EmulatorProcess::ReadLine(std::chrono::steady_clock::time_point deadline) {
  if (!child_) return std::nullopt;
  for (;;) {
    if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
      auto line = nlohmann::json::parse(buffer_.substr(0, newline), nullptr, false);
      buffer_.erase(0, newline + 1);
      if (line.is_object()) return line;
      continue;  // not a protocol line
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // stderr is drained beside stdout, so a chatty emulator never blocks on a full pipe.
    pollfd fds[] = {{child_->stdout_fd(), POLLIN, 0}, {child_->stderr_fd(), POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    if (fds[1].revents & POLLIN) (void)!::read(child_->stderr_fd(), chunk, sizeof chunk);
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = ::read(child_->stdout_fd(), chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
}

nlohmann::json EmulatorProcess::Request(const std::string& cmd, nlohmann::json args) {
  if (!child_) return nullptr;
  const auto id = "t" + std::to_string(++next_id_);
  args["id"] = id;
  args["cmd"] = cmd;
  if (!child_->WriteAll(args.dump() + "\n")) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (auto line = ReadLine(deadline)) {
    if (line->contains("event")) {
      events_.push_back(std::move(*line));
    } else if (line->value("id", "") == id) {
      return *line;
    }
  }
  return nullptr;
}

std::optional<nlohmann::json> EmulatorProcess::NextEvent(const std::string& name,
                                                         std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if ((*it)["event"] != name) continue;
      auto data = (*it)["data"];
      events_.erase(it);
      return data;
    }
    auto line = ReadLine(deadline);
    if (!line) return std::nullopt;
    if (line->contains("event")) events_.push_back(std::move(*line));
  }
}

void EmulatorProcess::Link(EmulatorControl& control, const std::string& session_path) {
  const auto opened = Request("open", {{"session_path", session_path}});
  if (opened["result"].value("paired", false)) {
    EXPECT_EQ(Request("connect").value("ok", false), true);
  } else {
    EXPECT_EQ(Request("pair_code", {{"phone", "628111222333"}}).value("ok", false), true);
    control.Call({{"cmd", "confirm_link_code"}});
  }
  EXPECT_TRUE(NextEvent("connected").has_value());
}

}  // namespace zelvora::testing_support
