// app/helper/rsa.hpp: the instance RSA key pair and PKCS#1 v1.5 encryption with it.
// Keys are PEM texts: the private key PKCS#1 ("RSA PRIVATE KEY"), the public key PKIX ("PUBLIC KEY"),
// each ending with a line break. Only the first PEM block of a key text is read. Bytes travel in
// std::string. PKCS#1 v1.5 is kept because access tokens and the update service already use it.
// Thread: any.
#pragma once

#include <string>
#include <string_view>

#include "helper/result.hpp"

namespace zelvora::helper {

struct RsaKeyPair {
  std::string private_pem;
  std::string public_pem;
};

// A fresh 2048-bit two-prime key. A failure here means the crypto library is broken: fatal (aborts).
RsaKeyPair GenRsaKey();

// Errors: "public key error" (no PEM block), a parse error, a key that is not RSA, data too long for the
// key (more than 245 bytes at 2048 bits).
Result<std::string> RsaEncrypt(std::string_view data, std::string_view public_pem);

// Checks an RSASSA-PKCS1-v1_5 signature with SHA-256 over `data` (what `openssl dgst -sha256 -sign key.pem`
// makes). Errors: as RsaEncrypt for the key; "signature does not match" for a wrong or damaged signature.
Status RsaVerifySha256(std::string_view data, std::string_view signature, std::string_view public_pem);

// Errors: "private key error!" (no PEM block), a parse error, a wrong key or bad padding.
Result<std::string> RsaDecrypt(std::string_view ciphertext, std::string_view private_pem);

}  // namespace zelvora::helper
