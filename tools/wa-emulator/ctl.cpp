// tools/wa-emulator/ctl.cpp: see ctl.hpp.
#include "ctl.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace zelvora::emulator {
namespace {

using nlohmann::json;

// The address "bash scripts/run.sh --demo" gives the emulator's control socket.
constexpr const char* kDemoControl = "127.0.0.1:7790";
// Applies to each wait for more bytes, not to the reply as a whole; a reply arriving in pieces may
// take longer.
constexpr int kReplyTimeoutMs = 10000;

void Usage() {
  std::cerr << "usage: zelvora-wa-emulator ctl [--control HOST:PORT | --control-file PATH] COMMAND [key=text]"
               " [key:=json] ...\n"
               "       zelvora-wa-emulator ctl '{\"cmd\":\"scan\"}'\n"
               "examples: ctl scan | ctl scan phone=6281234567890 | ctl confirm_link_code | ctl sent\n"
               "          ctl inject kind=text from=6281111111111 text=halo | ctl drop reconnect_ms:=3000\n"
               "          ctl inject kind=voice from=6281111111111 | ctl clock advance_s:=900\n"
               "          ctl group jid=120363000000000001@g.us name=Team "
               "admins:='[\"6281234567890@s.whatsapp.net\"]'\n"
               "The control address defaults to ZELVORA_EMULATOR_CONTROL, else "
            << kDemoControl << " (the demo's).\n";
}

// An unset variable is returned as "", because building a std::string from a null pointer is
// undefined. Callers therefore see unset and empty as the same.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// Returns a connected socket that the caller must close, or -1 when the address is malformed or
// nothing accepts the connection.
int Connect(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = address.substr(0, colon);
  // inet_pton reads only dotted IPv4 addresses and resolves no names, so localhost is translated
  // here and other host names end in -1.
  if (host == "localhost") host = "127.0.0.1";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  try {
    addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
  } catch (const std::exception&) {
    return -1;
  }
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One line out, one line back.
std::optional<std::string> Exchange(int fd, const std::string& line) {
  const std::string out = line + "\n";
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
  // process.
  if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
    return std::nullopt;
  std::string reply;
  char chunk[65536];
  // A stream socket may split the line anywhere, so chunks are collected until the newline
  // arrives; a timeout, an error or an early close gives no reply.
  while (reply.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kReplyTimeoutMs) <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    reply.append(chunk, static_cast<std::size_t>(n));
  }
  return reply.substr(0, reply.find('\n'));
}

}  // namespace

std::optional<json> CtlCommand(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  if (args.size() == 1 && args[0].starts_with("{")) {
    auto command = json::parse(args[0], nullptr, false);
    // With exceptions switched off, a parse error yields a discarded value, which is not an object
    // either, so this one test covers both.
    if (!command.is_object()) return std::nullopt;
    return command;
  }
  json command = {{"cmd", args[0]}};
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto& arg = args[i];
    const auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    // The character before the first '=' decides the type: phone=628 stores the text "628", while
    // reconnect_ms:=3000 stores the number 3000.
    if (arg[eq - 1] == ':') {
      auto value = json::parse(arg.substr(eq + 1), nullptr, false);
      // eq == 1 is an argument such as ":=5", whose key would be empty.
      if (value.is_discarded() || eq == 1) return std::nullopt;
      command[arg.substr(0, eq - 1)] = std::move(value);
    } else {
      command[arg.substr(0, eq)] = arg.substr(eq + 1);
    }
  }
  return command;
}

// Exit status 0 means the emulator answered with "ok": true, 1 that it was unreachable, silent or
// refused the command, and 2 that the arguments were malformed.
int RunCtl(int argc, char** argv) {
  std::string address = Env("ZELVORA_EMULATOR_CONTROL");
  std::vector<std::string> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--control" || arg == "--control-file") && i + 1 < argc) {
      if (arg == "--control") {
        address = argv[++i];
      } else {
        std::ifstream in(argv[++i]);
        std::string port;
        in >> port;
        address = "127.0.0.1:" + port;
      }
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else {
      rest.push_back(arg);
    }
  }
  // The demo address applies only when neither an option nor the environment gave one; an option
  // replaces the environment's value.
  if (address.empty()) address = kDemoControl;
  const auto command = CtlCommand(rest);
  if (!command) {
    Usage();
    return 2;
  }
  const int fd = Connect(address);
  if (fd < 0) {
    std::cerr << "emulator ctl: no emulator control socket at " << address << " (" << std::strerror(errno)
              << "); is the gateway running with the emulator (bash scripts/run.sh --demo)?" << std::endl;
    return 1;
  }
  const auto reply = Exchange(fd, command->dump());
  ::close(fd);
  if (!reply) {
    std::cerr << "emulator ctl: no answer from " << address << std::endl;
    return 1;
  }
  std::cout << *reply << std::endl;
  const auto parsed = json::parse(*reply, nullptr, false);
  return parsed.is_object() && parsed.value("ok", false) ? 0 : 1;
}

}  // namespace zelvora::emulator
