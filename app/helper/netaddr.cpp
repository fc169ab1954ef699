// app/helper/netaddr.cpp: see netaddr.hpp.
#include "helper/netaddr.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "helper/trim.hpp"

namespace zelvora::helper {

// The text is copied because inet_pton needs a terminated string. An IPv4 address fills the first
// 4 bytes and leaves the other 12 zero, which AddressInList relies on when it compares whole
// arrays.
std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  const std::string copy(text);
  IpAddress ip;
  if (inet_pton(AF_INET, copy.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (inet_pton(AF_INET6, copy.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET6;
    return ip;
  }
  return std::nullopt;
}

std::optional<IpAddress> FromSockaddr(const sockaddr* address, socklen_t length) {
  // The length must cover the family field before that field may be read.
  if (address == nullptr || length < sizeof(sa_family_t)) return std::nullopt;
  IpAddress ip;
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    // Copied into a local struct instead of casting the pointer, which avoids alignment and
    // aliasing trouble. The address is already in network order, so bytes[0] is the first octet.
    sockaddr_in v4{};
    std::memcpy(&v4, address, sizeof v4);
    ip.family = AF_INET;
    std::memcpy(ip.bytes.data(), &v4.sin_addr, 4);
    return ip;
  }
  if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, address, sizeof v6);
    ip.family = AF_INET6;
    std::memcpy(ip.bytes.data(), &v6.sin6_addr, 16);
    return ip;
  }
  return std::nullopt;
}

bool InNetwork(const IpAddress& address, std::string_view cidr) {
  const auto slash = cidr.find('/');
  // A plain address without "/n" is not a network; AddressInList compares those itself.
  if (slash == std::string_view::npos) return false;
  const auto network = ParseIpAddress(cidr.substr(0, slash));
  const auto bits_text = cidr.substr(slash + 1);
  // At most three digits keeps the value below 1000, so the sum cannot overflow; the real limit,
  // 32 or 128, is checked after parsing.
  if (!network || bits_text.empty() || bits_text.size() > 3) return false;
  int bits = 0;
  for (char c : bits_text) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + (c - '0');
  }
  if (bits > static_cast<int>(network->size()) * 8 || network->family != address.family) return false;
  for (int i = 0; i < bits; ++i) {
    const int byte = i / 8, mask = 0x80 >> (i % 8);
    if ((network->bytes[byte] & mask) != (address.bytes[byte] & mask)) return false;
  }
  return true;
}

bool AddressInList(const IpAddress& address, std::string_view list) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto item = TrimSpace(list.substr(0, comma));
    // After the last item the list becomes empty, which ends the loop.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (item.empty()) continue;
    if (item.find('/') != std::string_view::npos) {
      if (InNetwork(address, item)) return true;
    } else if (const auto single = ParseIpAddress(item);
               single && single->family == address.family && single->bytes == address.bytes) {
      return true;
    }
  }
  return false;
}

bool IsInternalAddress(const IpAddress& address) {
  static constexpr std::string_view kInternalV4[] = {
      "0.0.0.0/8",    "10.0.0.0/8",     "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
      "192.0.0.0/24", "192.168.0.0/16", "198.18.0.0/15", "224.0.0.0/4", "240.0.0.0/4",
  };
  static constexpr std::string_view kInternalV6[] = {
      "::/128", "::1/128", "fe80::/10", "fc00::/7", "ff00::/8", "64:ff9b:1::/48",
  };
  if (address.family == AF_INET6) {
    // ::ffff:a.b.c.d and 64:ff9b::a.b.c.d (NAT64) reach an IPv4 address: judge that one.
    if (InNetwork(address, "::ffff:0:0/96") || InNetwork(address, "64:ff9b::/96")) {
      IpAddress v4;
      v4.family = AF_INET;
      std::memcpy(v4.bytes.data(), address.bytes.data() + 12, 4);
      return IsInternalAddress(v4);
    }
    for (const auto network : kInternalV6)
      if (InNetwork(address, network)) return true;
    return false;
  }
  for (const auto network : kInternalV4)
    if (InNetwork(address, network)) return true;
  return false;
}

}  // namespace zelvora::helper
