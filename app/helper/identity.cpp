// app/helper/identity.cpp: interface listing and the machine identifier.
#include "helper/identity.hpp"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "helper/crypto.hpp"
#include "helper/encoding.hpp"
#include "helper/timeutil.hpp"
#include "modules/appconfig/appconfig.hpp"

namespace zelvora::helper {
namespace {

// Derives a machine identifier by hashing either a configured value or the network hardware
// addresses joined with the host's machine-id. The address listing also works on its own and
// reports a system failure as an error, which the identifier replaces with a fixed word.
constexpr const char* kMachineIdFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

std::string ReadMachineId() {
  for (const char* path : kMachineIdFiles) {
    std::ifstream in(path);
    std::string id;
    // The extraction stops at white space, so the file's trailing newline never reaches the hash.
    // An unreadable or empty file moves on to the next path.
    if (in >> id && !id.empty()) return id;
  }
  return "";
}

std::string FormatHardwareAddress(const unsigned char* bytes, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0) out += ':';
    out += HexLower(std::string_view(reinterpret_cast<const char*>(bytes + i), 1));
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> GetMacAddr() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0)
    return MakeError("interfaces", std::string("getifaddrs: ") + std::strerror(errno));
  std::map<int, std::string> by_index;  // the system's interface order is its index order
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    // The reported length can exceed the array in sockaddr_ll, so it is capped to keep the reads
    // inside it.
    const std::size_t size = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
    const bool all_zero =
        std::all_of(link->sll_addr, link->sll_addr + size, [](unsigned char b) { return b == 0; });
    if (size == 0 || all_zero) continue;
    // The map sorts by interface index, so a listing that gives 3 before 2 still yields 2 first;
    // emplace keeps the first entry for an index.
    by_index.emplace(link->sll_ifindex, FormatHardwareAddress(link->sll_addr, size));
  }
  ::freeifaddrs(list);
  std::vector<std::string> out;
  for (auto& [index, address] : by_index) out.push_back(std::move(address));
  return out;
}

std::string GetMachineID() {
  const std::string configured = appconfig::GetString("app.goosmachine");
  if (!configured.empty()) return GetMD5Hash(configured);

  std::string hardware;
  if (auto addresses = GetMacAddr()) {
    for (const auto& address : *addresses) hardware += address;
  } else {
    // Used only when the listing fails; a successful but empty one leaves hardware empty, so the
    // hashed text starts with "|".
    hardware = "blank";
  }
  std::string host = ReadMachineId();
  if (host.empty()) host = UnixTimestampString();
  return GetMD5Hash(hardware + "|" + host);
}

}  // namespace zelvora::helper
