// app/helper/netaddr.hpp: IP addresses as bytes: parsing, network lists and the internal ranges.
// Stateless. Thread: any.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zelvora::helper {

struct IpAddress {
  int family = 0;  // AF_INET or AF_INET6
  std::array<unsigned char, 16> bytes{};
  std::size_t size() const { return family == AF_INET ? 4 : 16; }
};

// "10.0.0.1" or "fe80::1"; nullopt for anything else (host names included).
std::optional<IpAddress> ParseIpAddress(std::string_view text);
// The address of an IPv4 or IPv6 socket address of `length` bytes; nullopt for other families or a
// length too short for the family.
std::optional<IpAddress> FromSockaddr(const sockaddr* address, socklen_t length);

// True when address lies in the network "a.b.c.d/n" or "x::/n"; a malformed network matches nothing.
bool InNetwork(const IpAddress& address, std::string_view cidr);
// True when address equals or lies in an item of the comma-separated list of addresses and networks.
// Invalid items match nothing.
bool AddressInList(const IpAddress& address, std::string_view list);

// Loopback, private (10/8, 172.16/12, 192.168/16), carrier-grade NAT (100.64/10), link-local
// (169.254/16, fe80::/10, where cloud metadata services answer), unique-local (fc00::/7), unspecified,
// multicast, broadcast and reserved ranges; IPv4-mapped IPv6 addresses are judged by their IPv4 part.
// Such addresses reach this host or its own network, never the public internet.
bool IsInternalAddress(const IpAddress& address);

}  // namespace zelvora::helper
