// app/helper/web_request.cpp: see web_request.hpp.
#include "helper/web_request.hpp"

#include <openssl/crypto.h>

#include "helper/crypto.hpp"
#include "helper/trim.hpp"
#include "modules/logger/console.hpp"

namespace zelvora::helper {
namespace {
// The salt word of the form token: twelve characters shared by every instance (the one-time login codes
// store the token as the browser identity, so it must stay stable across versions).
constexpr std::string_view kCsrfSalt = "zelvoraForm1";
static_assert(kCsrfSalt.size() == 12);

}  // namespace

bool SecretEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string GetBearerToken(const appserver::Request& request) {
  auto header = request.Header("Authorization");
  const auto at = header.find("Bearer ");
  if (at != std::string::npos) header.erase(at, 7);
  logger::Verbose("Bearer token:", header.empty() ? "(none)" : "(present)");
  return std::string(TrimSpace(header));
}

std::string Csrf(const appserver::Request& request) {
  return GetMD5Hash(std::string(kCsrfSalt) + "|" + request.remote_ip + "|" + request.Header("User-Agent"));
}

bool ValidateCsrfToken(const appserver::Request& request, std::string_view token) {
  return SecretEquals(token, Csrf(request));
}

}  // namespace zelvora::helper
