// tools/wa-emulator/main.cpp: the emulator's entry, its settings and its control socket.
// Usage: zelvora-wa-emulator [--control HOST:PORT] [--control-file PATH] [--scenario PATH] [--phone DIGITS]
//                            [--qr-interval-ms N] [--qr-count N] [--journal PATH] [--reconnect-base-ms N]
// Every option may also come from the environment (ZELVORA_EMULATOR_CONTROL, ..._CONTROL_FILE, ..._SCENARIO,
// ..._PHONE, ..._QR_INTERVAL_MS, ..._QR_COUNT, ..._JOURNAL,
// ..._RECONNECT_BASE_MS); the command line wins.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include "ctl.hpp"
#include "emulator.hpp"
#include "helper/json_input.hpp"

namespace zelvora::emulator {
namespace {

// An unset variable reads as an empty string, which ParseSettings treats the same as an option
// that was not given.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// Empty, non-numeric and out-of-range text all give the fallback, since std::stoi throws for the
// last two.
int ToInt(const std::string& text, int fallback) {
  try {
    return text.empty() ? fallback : std::stoi(text);
  } catch (const std::exception&) {
    return fallback;
  }
}

Settings ParseSettings(int argc, char** argv) {
  // The map is filled from the environment first and then overwritten by the arguments, which is
  // what makes the command line win. Its keys also serve as the list of accepted options, so a new
  // option needs an entry here to pass the check below.
  std::map<std::string, std::string> given = {
      {"--control", Env("ZELVORA_EMULATOR_CONTROL")},
      {"--control-file", Env("ZELVORA_EMULATOR_CONTROL_FILE")},
      {"--scenario", Env("ZELVORA_EMULATOR_SCENARIO")},
      {"--phone", Env("ZELVORA_EMULATOR_PHONE")},
      {"--qr-interval-ms", Env("ZELVORA_EMULATOR_QR_INTERVAL_MS")},
      {"--qr-count", Env("ZELVORA_EMULATOR_QR_COUNT")},
      {"--journal", Env("ZELVORA_EMULATOR_JOURNAL")},
      {"--reconnect-base-ms", Env("ZELVORA_EMULATOR_RECONNECT_BASE_MS")},
  };
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!given.count(argv[i])) {
      std::cerr << "emulator: unknown option " << argv[i] << std::endl;
      std::exit(2);
    }
    given[argv[i]] = argv[i + 1];
  }
  Settings settings;
  settings.control_address = given["--control"];
  settings.control_file = given["--control-file"];
  settings.scenario_file = given["--scenario"];
  settings.journal_file = given["--journal"];
  if (!given["--phone"].empty()) settings.phone = given["--phone"];
  // The lower bounds apply after parsing: an interval of "5" becomes 10, while "abc" keeps the
  // default that Settings carries.
  settings.qr_interval_ms = std::max(10, ToInt(given["--qr-interval-ms"], settings.qr_interval_ms));
  settings.qr_count = std::max(1, ToInt(given["--qr-count"], settings.qr_count));
  settings.reconnect_base_ms = std::max(1, ToInt(given["--reconnect-base-ms"], settings.reconnect_base_ms));
  return settings;
}

// The control socket listens on loopback only: it can pair the account and inject messages.
int ListenLoopback(const std::string& address, std::uint16_t& port) {
  // "localhost:8080" splits into host "localhost" and port 8080. Without a colon the whole text is
  // the host and the port is 0, which lets the kernel pick a free one.
  const auto colon = address.rfind(':');
  std::string host = colon == std::string::npos ? address : address.substr(0, colon);
  // inet_pton takes numeric addresses only, so this one name is translated by hand.
  if (host == "localhost") host = "127.0.0.1";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port =
      htons(static_cast<std::uint16_t>(colon == std::string::npos ? 0 : ToInt(address.substr(colon + 1), 0)));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
    std::cerr << "emulator: the control address must be on loopback (127.x.x.x)" << std::endl;
    std::exit(2);
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    std::cerr << "emulator: cannot listen on " << address << ": " << std::strerror(errno) << std::endl;
    std::exit(2);
  }
  // Reads the bound address back, because with a requested port of 0 only the kernel knows the
  // real number.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

void WritePortFile(const std::string& path, std::uint16_t port) {
  // Written whole and then renamed, so a polling test never reads half a number.
  const auto temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << port << '\n';
  }
  // The block above has already closed the stream, so the number is flushed before the file
  // appears under its final name.
  std::filesystem::rename(temp, path);
}

}  // namespace

ControlServer::ControlServer(Emulator& emulator, const std::string& address, const std::string& port_file)
    : emulator_(emulator) {
  std::uint16_t port = 0;
  listen_fd_ = ListenLoopback(address, port);
  if (::pipe(wake_pipe_) != 0) std::exit(2);
  if (!port_file.empty()) WritePortFile(port_file, port);
  std::cerr << "emulator: control socket on 127.0.0.1:" << port << std::endl;
  // Started last, since Run uses both the listening socket and the pipe. A client that connects as
  // soon as the port file appears waits in the listen backlog until the thread accepts it.
  thread_ = std::thread([this] { Run(); });
}

ControlServer::~ControlServer() {
  if (::write(wake_pipe_[1], "x", 1) < 0) {
  }
  // The byte in the pipe ends the poll loop. The join must come before the closes, as Run uses
  // these descriptors until it returns.
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

void ControlServer::Run() {
  struct Client {
    int fd;
    std::string buffer;
  };
  std::vector<Client> clients;
  for (;;) {
    // Rebuilt every round: slot 0 is the wake pipe, slot 1 the listener, and clients[k] sits in
    // slot k + 2.
    std::vector<pollfd> fds = {{wake_pipe_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (const auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // The new client has no slot in fds yet, so it is first polled in the next round.
      if (fd >= 0) clients.push_back({fd, ""});
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      auto& client = clients[i - 2];
      char chunk[65536];
      const ssize_t n = ::read(client.fd, chunk, sizeof chunk);
      if (n <= 0) {
        ::close(client.fd);
        // Only marked here: erasing inside the loop would shift the later clients and break the i
        // - 2 mapping.
        client.fd = -1;
        continue;
      }
      client.buffer.append(chunk, static_cast<std::size_t>(n));
      // One read may carry several commands or part of one. After "a\nb\nc" two lines are handled
      // and "c" stays buffered until its newline arrives.
      for (auto newline = client.buffer.find('\n'); newline != std::string::npos;
           newline = client.buffer.find('\n')) {
        const auto line = client.buffer.substr(0, newline);
        client.buffer.erase(0, newline + 1);
        auto command = helper::ParseJsonInput(line);
        // Runs on the control thread, while main may be inside HandleRequestLine on the same
        // emulator. Indent -1 keeps the reply on one line, and the replace handler substitutes
        // invalid UTF-8 where dump would otherwise throw.
        auto reply =
            emulator_.HandleControl(command).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        // MSG_NOSIGNAL turns a vanished peer into an error return, where SIGPIPE would by default
        // end the process.
        if (::send(client.fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
      }
    }
    std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
  }
  for (const auto& c : clients) ::close(c.fd);
}

}  // namespace zelvora::emulator

int main(int argc, char** argv) {
  using namespace zelvora::emulator;
  if (argc > 1 && std::string(argv[1]) == "ctl") return RunCtl(argc - 2, argv + 2);
  std::ios::sync_with_stdio(false);
  auto settings = ParseSettings(argc, argv);
  const auto protocol = AgreeProtocol(Env("ZELVORA_BRIDGE_PROTOCOL"), Env("ZELVORA_BRIDGE_PROTOCOL_MAX"));
  if (!protocol) {
    // As the bridge: say why in an error event, then end; the engine reports a bridge that did not start.
    EmitEvent("error", {{"message", "protocol version " + Env("ZELVORA_BRIDGE_PROTOCOL") + " to " +
                                        Env("ZELVORA_BRIDGE_PROTOCOL_MAX") +
                                        " is not supported; this bridge speaks 1 to " +
                                        std::to_string(kProtocolVersion)}});
    return 2;
  }
  settings.protocol = *protocol;
  Emulator emulator(settings);

  if (!settings.scenario_file.empty()) {
    std::ifstream in(settings.scenario_file);
    json scenario = json::parse(in, nullptr, false);
    if (!scenario.is_array()) {
      std::cerr << "emulator: the scenario file must hold a JSON array of control commands" << std::endl;
      return 2;
    }
    for (const auto& command : scenario) {
      auto reply = emulator.HandleControl(command);
      if (!reply.value("ok", false))
        std::cerr << "emulator: scenario step failed: " << reply.dump() << std::endl;
    }
  }
  std::unique_ptr<ControlServer> control;
  if (!settings.control_address.empty()) {
    control = std::make_unique<ControlServer>(emulator, settings.control_address, settings.control_file);
  }

  EmitEvent("ready", {{"protocol", settings.protocol},
                      {"name", "zelvora-wa-emulator"},
                      {"version", "2.0.0"},
                      {"library", "emulated"}});
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    emulator.HandleRequestLine(line);
  }
  // End of stdin: exit cleanly, as the protocol asks.
  return 0;
}
