// app/helper/random.hpp: identifiers and random tokens from the system's secure random source.
// A failing random source is fatal: the process logs the error and aborts rather than hand out
// predictable identifiers.
// Thread: any.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvora::helper {

// `count` bytes from the kernel's secure random source (getrandom).
std::string SecureRandomBytes(std::size_t count);

// Version 4 UUID, RFC 4122 variant, canonical lower-case 8-4-4-4-12 form (36 characters).
std::string UUIDv4();
// A UUIDv4 without its dashes: 32 lower-case hexadecimal characters.
std::string RandomString();
// prefix followed directly by a RandomString.
std::string RandomStringWithPrefix(std::string_view prefix);
// The first `length` characters of a RandomString; all 32 when length is larger.
std::string RandomStringWithLength(std::size_t length);

}  // namespace zelvora::helper
