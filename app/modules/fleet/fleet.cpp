// app/modules/fleet/fleet.cpp: the fleet registry and the bridge host's report, merged.
#include "modules/fleet/fleet.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "helper/json_input.hpp"

namespace zelvora::fleet {
namespace {

using nlohmann::json;

// A registry of a thousand accounts is far below this; a bigger file is not the fleet command's.
constexpr std::uintmax_t kMaxRegistryBytes = 4u << 20;
constexpr std::size_t kMaxReportBytes = 16u << 20;
constexpr int kHostWaitMs = 2000;

std::string Text(const json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The host's report ({accounts, over_capacity}), or null when no host answers in time.
json HostReport(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  std::string reply;
  const std::string request = "{\"cmd\":\"accounts\"}\n";
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHostWaitMs);
    char chunk[65536];
    while (reply.find('\n') == std::string::npos && reply.size() < kMaxReportBytes) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      reply.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const auto line = reply.substr(0, reply.find('\n'));
  json parsed = helper::ParseJsonInput(line);
  if (!parsed.is_object() || !parsed.value("ok", false)) return nullptr;
  auto result = parsed.find("result");
  return result != parsed.end() && result->is_object() ? *result : json(nullptr);
}

std::string StateOf(const json& served) {
  if (!served.value("engine", false)) return "no engine";
  if (served.value("logged_in", false)) return "online";
  return served.value("connected", false) ? "pairing" : "offline";
}

}  // namespace

helper::Result<std::vector<Account>> ListAccounts(const std::string& dir) {
  const auto registry_path = std::filesystem::path(dir) / "registry" / "fleet.json";
  std::error_code ec;
  const auto size = std::filesystem::file_size(registry_path, ec);
  if (ec) return helper::MakeError("not_found", "no fleet registry at " + registry_path.string());
  if (size > kMaxRegistryBytes) return helper::MakeError("bad_request", "the fleet registry is too large");
  std::ifstream in(registry_path);
  std::stringstream text;
  text << in.rdbuf();
  const json registry = helper::ParseJsonInput(text.str());
  const auto listed = registry.is_object() ? registry.find("accounts") : registry.end();
  if (!registry.is_object() || listed == registry.end() || !listed->is_array()) {
    return helper::MakeError("bad_request", "the fleet registry is not the fleet command's");
  }

  const json report = HostReport((std::filesystem::path(dir) / "bridge" / "host.sock").string());
  std::map<std::string, json> served;
  std::set<std::string> waiting;
  if (report.is_object()) {
    for (const auto& item : report.value("accounts", json::array()))
      if (item.is_object()) served[Text(item, "name")] = item;
    for (const auto& item : report.value("over_capacity", json::array()))
      if (item.is_string()) waiting.insert(item.get<std::string>());
  }

  std::vector<Account> accounts;
  for (const auto& entry : *listed) {
    if (!entry.is_object()) continue;
    Account account;
    account.name = Text(entry, "name");
    if (account.name.empty()) continue;
    const auto port = entry.find("port");
    account.port = port != entry.end() && port->is_number_integer() ? port->get<int>() : 0;
    account.url = Text(entry, "url");
    if (const auto it = served.find(account.name); it != served.end()) {
      account.state = StateOf(it->second);
      account.jid = Text(it->second, "jid");
      account.last_connected_at = Text(it->second, "last_connected_at");
    } else if (!report.is_object()) {
      account.state = "host not running";
    } else {
      account.state = waiting.contains(account.name) ? "over capacity" : "not served";
    }
    accounts.push_back(std::move(account));
  }
  return accounts;
}

}  // namespace zelvora::fleet
