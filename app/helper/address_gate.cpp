// app/helper/address_gate.cpp: the connection-time address check on libcurl's open-socket callback.
#include "helper/address_gate.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include "helper/netaddr.hpp"

namespace zelvora::helper {
namespace {

// curl calls this for every connection it opens with the resolved address it is about to connect to.
curl_socket_t OpenCheckedSocket(void* user, curlsocktype, curl_sockaddr* target) {
  auto* gate = static_cast<AddressGate*>(user);
  if (gate->reach == Reach::kPublicOnly) {
    const auto address = FromSockaddr(&target->addr, target->addrlen);
    if (!address || (IsInternalAddress(*address) && !AddressInList(*address, gate->allowed_internal))) {
      gate->refused = true;
      return CURL_SOCKET_BAD;
    }
  }
  // Close-on-exec: a bridge child started meanwhile must not inherit the connection.
  return ::socket(target->family, target->socktype | SOCK_CLOEXEC, target->protocol);
}

}  // namespace

void InstallAddressGate(void* curl_easy_handle, AddressGate& gate) {
  auto* handle = static_cast<CURL*>(curl_easy_handle);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, OpenCheckedSocket);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &gate);
}

}  // namespace zelvora::helper
