// tests/support/update_service.hpp: what a test's stand-in for the update service needs to answer a
// check: a sealed download link, a signature of the program file, a signed manifest, and the reply itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvora::testsupport {

// Seals a link as the update service does: AES-CBC (key size from the base64 key), blank padding,
// base64( base64(ciphertext) ":" base64(iv) ).
std::string SealDownloadLink(std::string link, std::string_view key_base64);

// What `openssl dgst -sha256 -sign private.pem file | base64 -w0` prints for `bytes`.
std::string SignSha256Base64(std::string_view bytes, const std::string& private_pem);

// A release manifest as the update service publishes it, and its signature (docs/update-manifest.md).
struct SignedManifest {
  std::string text;
  std::string signature;  // base64
};
struct ManifestFields {
  std::string version{};
  std::string sha256{};
  std::int64_t expires_at = 0;  // Unix seconds
  std::string product = "zelvora";
};
SignedManifest SignManifest(const ManifestFields& fields, const std::string& private_pem);

// {"success": true, "message": "", "data": {latest_version, download, checksum, signature, manifest,
// manifest_signature}}; the manifest members are left out when `manifest` is empty.
std::string CheckReplyJson(std::string_view latest_version, std::string_view sealed_link,
                           std::string_view checksum, std::string_view signature,
                           const SignedManifest& manifest = {});

}  // namespace zelvora::testsupport
