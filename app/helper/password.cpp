// app/helper/password.cpp: bcrypt through libxcrypt's reentrant calls.
#include "helper/password.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <memory>
#include <optional>

#include "helper/random.hpp"

namespace zelvora::helper {
namespace {

constexpr int kMinCost = 4;
constexpr int kMaxCost = 31;
constexpr std::size_t kSaltEntropyBytes = 16;  // what bcrypt's salt holds

// crypt_rn wants a `struct crypt_data` (about 32 KiB): kept on the heap, not on a thread's stack.
std::optional<std::string> Crypt(const std::string& phrase, const std::string& setting) {
  // make_unique also zeroes the struct, so crypt_rn starts from a clean state.
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  // libxcrypt marks a failure with a result starting "*"
  if (out == nullptr || out[0] == '*') return std::nullopt;
  return std::string(out);
}

}  // namespace

Result<std::string> HashPassword(std::string_view password, int cost) {
  // The cost is a power of two: 12 means 4096 rounds, and each step up doubles the time.
  if (cost < kMinCost || cost > kMaxCost) return MakeError("bad_cost", "bcrypt cost out of range");
  // crypt_rn reads a C string, so everything after a NUL would be ignored and different passwords
  // would share a hash.
  if (password.find('\0') != std::string_view::npos) {
    return MakeError("bad_password", "password holds a NUL byte");
  }
  const std::string entropy = SecureRandomBytes(kSaltEntropyBytes);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Writes prefix, cost and encoded salt into `setting`; Crypt takes all three from there.
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), entropy.data(),
                       static_cast<int>(entropy.size()), setting, sizeof setting) == nullptr) {
    return MakeError("crypto", "bcrypt salt could not be made");
  }
  auto hash = Crypt(std::string(password), setting);
  if (!hash) return MakeError("crypto", "bcrypt hashing failed");
  return *hash;
}

bool CheckPasswordHash(std::string_view password, std::string_view hash) {
  // The stored text selects the algorithm in crypt_rn, so other schemes are turned away before it
  // is called.
  const bool bcrypt_form = hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$");
  if (!bcrypt_form || password.find('\0') != std::string_view::npos) return false;
  // The stored hash serves as the setting: it begins with its own cost and salt, so the right
  // password reproduces it exactly.
  const auto computed = Crypt(std::string(password), std::string(hash));
  // Sizes must match first, as CRYPTO_memcmp reads hash.size() bytes from both; its running time
  // does not reveal where they differ.
  return computed && computed->size() == hash.size() &&
         CRYPTO_memcmp(computed->data(), hash.data(), hash.size()) == 0;
}

}  // namespace zelvora::helper
