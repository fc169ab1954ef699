// app/helper/address_gate.hpp: keeps transfers that follow a caller's URL off this host and its network.
// A URL a caller sent must not make the gateway reach into its own host or network (databases, admin pages,
// the cloud metadata service at 169.254.169.254). The check runs on the address actually connected to, at
// every connection (redirects included) after name resolution, so a host name that resolves inward and a
// DNS answer that changes between check and use are refused too.
// Thread: any; a gate belongs to one transfer.
#pragma once

#include <string_view>

#include "helper/result.hpp"

namespace zelvora::helper {

// Which addresses a transfer may connect to: kPublicOnly for URLs from callers, kAnyAddress for the
// operator's own configuration (which may well point at loopback or the local network).
enum class Reach { kPublicOnly, kAnyAddress };

struct AddressGate {
  Reach reach = Reach::kAnyAddress;
  // With kPublicOnly: internal addresses and networks that may still be reached (comma-separated,
  // "10.1.2.3, 192.168.0.0/16"). Must outlive the transfer.
  std::string_view allowed_internal{};
  bool refused = false;  // set when a connection was refused by the check
};

// Installs the check (and close-on-exec sockets) on a curl easy handle; `gate` must outlive the transfer.
void InstallAddressGate(void* curl_easy_handle, AddressGate& gate);

// The same judgement ahead of time, for a URL a caller wants stored: its host is resolved now and refused
// (code "refused") when any of its addresses is internal and not in `allowed_internal`. A host that does
// not resolve (yet) passes: the gate above judges it again at every connection. Blocks for the name
// lookup (the resolver's own time limits). Error "bad_url" for a URL without a host.
Status CheckUrlIsPublic(std::string_view url, std::string_view allowed_internal);

}  // namespace zelvora::helper
