// app/helper/crypto.hpp: MD5 and SHA-256 digests, HMAC-SHA-256 and the two AES-CBC formats the system
// exchanges.
// "Box": base64( base64(ciphertext) ":" base64(16-byte vector) ), key given as base64 of 16/24/32 bytes;
// the update service seals download links this way. "Salted": the format of `openssl enc -aes-256-cbc
// -md md5`: base64("Salted__" + 8 salt bytes + ciphertext), key and vector from EVP_BytesToKey with MD5
// and one round. Bytes travel in std::string. Nothing here logs.
// Thread: any.
#pragma once

#include <string>
#include <string_view>

#include "helper/result.hpp"

namespace zelvora::helper {

// Lower-case hexadecimal MD5 of the bytes (32 characters).
std::string GetMD5Hash(std::string_view text);

// Lower-case hexadecimal SHA-256 of the bytes (64 characters).
std::string GetSHA256Hash(std::string_view text);

// The 32-byte HMAC-SHA-256 of `text` under `key` (raw bytes; "" only if OpenSSL fails).
std::string HmacSha256(std::string_view key, std::string_view text);

// Opens a box. The plaintext keeps its padding bytes: the sealing side's padding is not ours to judge,
// so callers trim what they need. Errors: bad base64 (either part or the key), "Invalid ciphertext"
// (not exactly two parts), a key of another size, "deciphertext is not a multiple of the block size",
// a vector that is not 16 bytes.
Result<std::string> BoxDecrypt(std::string_view box, std::string_view key_base64);

// Encrypts in the salted format with a fresh random salt and standard PKCS#7 padding (a full block when
// the length is already a multiple of 16), so `openssl enc -d` and OpenSSLDecrypt read it back.
Result<std::string> OpenSSLEncrypt(std::string_view plaintext, std::string_view passphrase);

// Start-up dependency check: encrypts "test" with a fixed nine-letter pass phrase and discards the
// result. False when that fails or gives the empty text (the caller aborts: "OpenSSL not installed").
bool EncryptionSelfTest();

// Reads the salted format back; a wrong pass phrase or damaged text gives "bad decrypt".
Result<std::string> OpenSSLDecrypt(std::string_view salted_base64, std::string_view passphrase);

}  // namespace zelvora::helper
