// app/helper/password.hpp: operator passwords as bcrypt hashes (libxcrypt, "$2b$").
// Only the hash is ever stored; the plain text never leaves the caller. bcrypt reads at most 72 bytes
// of a password.
// Thread: any (crypt_rn keeps its state in the caller's buffer).
#pragma once

#include <string>
#include <string_view>

#include "helper/result.hpp"

namespace zelvora::helper {

// The cost every stored password uses; tests pass a small cost to stay fast.
inline constexpr int kBcryptCost = 14;

// A bcrypt hash of `password` with a fresh salt at `cost` (4 to 31). A password holding a NUL byte is
// refused: crypt would silently hash only the part before it.
Result<std::string> HashPassword(std::string_view password, int cost = kBcryptCost);

// True when `password` matches `hash` ("$2a$", "$2b$" or "$2y$"); an empty or malformed hash never matches.
bool CheckPasswordHash(std::string_view password, std::string_view hash);

}  // namespace zelvora::helper
