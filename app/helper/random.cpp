// app/helper/random.cpp: random identifiers.
#include "helper/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "helper/encoding.hpp"
#include "modules/logger/console.hpp"

namespace zelvora::helper {

std::string SecureRandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const auto got = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      logger::Log("secure random source failed:", std::strerror(errno));
      logger::Flush();
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::string UUIDv4() {
  std::string bytes = SecureRandomBytes(16);
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);  // variant 10xx
  const std::string hex = HexLower(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string RandomString() {
  std::string id = UUIDv4();
  std::erase(id, '-');
  return id;
}

std::string RandomStringWithPrefix(std::string_view prefix) {
  return std::string(prefix) + RandomString();
}

std::string RandomStringWithLength(std::size_t length) {
  return RandomString().substr(0, length);
}

}  // namespace zelvora::helper
