// app/helper/address_gate.cpp: the connection-time address check on libcurl's open-socket callback.
#include "helper/address_gate.hpp"

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "helper/netaddr.hpp"

namespace zelvora::helper {
namespace {

bool Refused(const IpAddress& address, std::string_view allowed_internal) {
  return IsInternalAddress(address) && !AddressInList(address, allowed_internal);
}

// curl calls this for every connection it opens with the resolved address it is about to connect to.
curl_socket_t OpenCheckedSocket(void* user, curlsocktype, curl_sockaddr* target) {
  auto* gate = static_cast<AddressGate*>(user);
  if (gate->reach == Reach::kPublicOnly) {
    const auto address = FromSockaddr(&target->addr, target->addrlen);
    if (!address || Refused(*address, gate->allowed_internal)) {
      gate->refused = true;
      return CURL_SOCKET_BAD;
    }
  }
  // Close-on-exec: a bridge child started meanwhile must not inherit the connection.
  return ::socket(target->family, target->socktype | SOCK_CLOEXEC, target->protocol);
}

// The host part of a URL as curl reads it (IPv6 literals without their brackets); "" when there is none.
std::string HostOf(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  const std::string text(url);
  char* host = nullptr;
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK ||
      curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr)
    return "";
  std::string out = host;
  curl_free(host);
  if (out.size() >= 2 && out.front() == '[' && out.back() == ']') out = out.substr(1, out.size() - 2);
  return out;
}

}  // namespace

Status CheckUrlIsPublic(std::string_view url, std::string_view allowed_internal) {
  const auto host = HostOf(url);
  if (host.empty()) return MakeError("bad_url", "the URL has no host");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  for (const addrinfo* item = found; item != nullptr; item = item->ai_next) {
    const auto address = FromSockaddr(item->ai_addr, item->ai_addrlen);
    if (address && Refused(*address, allowed_internal))
      return MakeError("refused", "the URL points to an internal address");
  }
  return {};
}

void InstallAddressGate(void* curl_easy_handle, AddressGate& gate) {
  auto* handle = static_cast<CURL*>(curl_easy_handle);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, OpenCheckedSocket);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &gate);
}

}  // namespace zelvora::helper
