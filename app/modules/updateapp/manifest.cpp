// app/modules/updateapp/manifest.cpp: the release manifest, its signature and what it must promise.
// The signature covers the manifest's exact text, so the version, the product and the expiry are the
// update service's word, not a claim anyone on the path can make: an older signed program announced as
// "9.9.9" carries its own, older, manifest.
#include <nlohmann/json.hpp>

#include "helper/encoding.hpp"
#include "helper/json_input.hpp"
#include "helper/rsa.hpp"
#include "modules/updateapp/updateapp.hpp"

namespace zelvora::updateapp {
namespace {

// A manifest is a few hundred bytes; a larger text is no manifest.
constexpr std::size_t kMaxManifestBytes = 4096;
constexpr std::size_t kSha256HexDigits = 64;

bool IsLowerHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

helper::Result<ReleaseManifest> OpenManifest(std::string_view text, std::string_view signature_base64,
                                             std::string_view public_key_pem) {
  if (text.empty()) return helper::MakeError("bad_manifest", "the reply carries no manifest");
  if (text.size() > kMaxManifestBytes) return helper::MakeError("bad_manifest", "the manifest is too large");
  if (public_key_pem.empty()) return helper::MakeError("bad_key", "update.repo_public_key is not configured");
  auto signature = helper::Base64Decode(signature_base64);
  if (!signature || signature->empty())
    return helper::MakeError("bad_signature", "the manifest's signature is missing or not base64");
  if (auto verified = helper::RsaVerifySha256(text, *signature, public_key_pem); !verified)
    return helper::MakeError("bad_signature", "the manifest's signature does not verify");

  const auto json = helper::ParseJsonInput(text);
  if (!json.is_object()) return helper::MakeError("bad_manifest", "the manifest is not a JSON object");
  ReleaseManifest manifest;
  auto text_member = [&](const char* name, std::string& out) {
    const auto found = json.find(name);
    if (found == json.end() || !found->is_string()) return false;
    out = found->get<std::string>();
    return !out.empty();
  };
  const auto expires = json.find("expires_at");
  if (!text_member("product", manifest.product) || !text_member("version", manifest.version) ||
      !text_member("sha256", manifest.sha256) || expires == json.end() || !expires->is_number_integer())
    return helper::MakeError("bad_manifest", "the manifest lacks product, version, sha256 or expires_at");
  manifest.expires_at = expires->get<std::int64_t>();
  if (manifest.sha256.size() != kSha256HexDigits || !IsLowerHex(manifest.sha256))
    return helper::MakeError("bad_manifest", "the manifest's sha256 is not 64 lower-case hex digits");
  return manifest;
}

std::optional<std::string> ManifestRefusal(const ReleaseManifest& manifest, const ReleaseCheck& check) {
  if (manifest.product != kProductName) return "the manifest is for another product: " + manifest.product;
  if (manifest.expires_at <= check.now) return "the manifest has expired";
  if (manifest.version != check.announced)
    return "the manifest is for version " + manifest.version + ", not the announced " + check.announced;
  const auto order = CompareVersions(manifest.version, check.running);
  if (!order) return "the manifest's version is unreadable: " + manifest.version;
  if (*order <= 0) return "version " + manifest.version + " is not newer than the running " + check.running;
  if (!check.floor.empty()) {
    const auto above = CompareVersions(manifest.version, check.floor);
    if (!above || *above < 0) return "version " + manifest.version + " is below the floor " + check.floor;
  }
  return std::nullopt;
}

std::string HigherVersion(std::string_view a, std::string_view b) {
  const auto order = CompareVersions(a, b);
  if (!order) return CompareVersions(a, a) ? std::string(a) : CompareVersions(b, b) ? std::string(b) : "";
  return std::string(*order >= 0 ? a : b);
}

}  // namespace zelvora::updateapp
