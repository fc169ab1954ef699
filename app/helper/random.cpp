// app/helper/random.cpp: random identifiers.
#include "helper/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "helper/encoding.hpp"
#include "modules/logger/console.hpp"

namespace zelvora::helper {

namespace {

// Fills `out` from the kernel's source; a failure is fatal (see random.hpp).
void FillFromKernel(char* out, std::size_t count) {
  std::size_t filled = 0;
  while (filled < count) {
    const auto got = ::getrandom(out + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      logger::Log("secure random source failed:", std::strerror(errno));
      logger::Flush();
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
}

// Small requests (identifiers, tags, salts) are served from a per-thread block read in one system call:
// the intake asks for two identifiers per message, and a system call each was a measurable share of it.
// Bytes are wiped from the block as they are handed out, so a later memory disclosure cannot replay them.
// The process never forks without exec, so no two processes share a block.
constexpr std::size_t kBlockBytes = 512;
constexpr std::size_t kMaxFromBlock = 64;

struct RandomBlock {
  char bytes[kBlockBytes];
  std::size_t used = kBlockBytes;  // empty until first use

  void Take(char* out, std::size_t count) {
    if (kBlockBytes - used < count) {
      FillFromKernel(bytes, kBlockBytes);
      used = 0;
    }
    std::memcpy(out, bytes + used, count);
    explicit_bzero(bytes + used, count);
    used += count;
  }
};

}  // namespace

std::string SecureRandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (count <= kMaxFromBlock) {
    thread_local RandomBlock block;
    block.Take(bytes.data(), count);
  } else {
    FillFromKernel(bytes.data(), count);
  }
  return bytes;
}

std::string UUIDv4() {
  std::string bytes = SecureRandomBytes(16);
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);  // variant 10xx
  const std::string hex = HexLower(bytes);
  std::string uuid;
  uuid.reserve(36);
  uuid.append(hex, 0, 8).append(1, '-').append(hex, 8, 4).append(1, '-').append(hex, 12, 4);
  uuid.append(1, '-').append(hex, 16, 4).append(1, '-').append(hex, 20, 12);
  return uuid;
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
