// app/modules/utils/media_links.cpp: see media_links.hpp.
#include "modules/utils/media_links.hpp"

#include <charconv>
#include <cstdint>

#include "helper/crypto.hpp"
#include "helper/encoding.hpp"
#include "helper/random.hpp"
#include "helper/web_request.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"

namespace zelvora::utils {
namespace {

constexpr std::string_view kKeySetting = "server.media_link_key";
constexpr std::size_t kKeyBytes = 32;

std::int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The key as stored (hexadecimal); "" when none was made yet.
std::string StoredKey() {
  auto key = appsetting::GetString(kKeySetting);
  return key.size() == 2 * kKeyBytes ? key : "";
}

std::string KeyForSigning() {
  auto key = StoredKey();
  if (!key.empty()) return key;
  key = helper::HexLower(helper::SecureRandomBytes(kKeyBytes));
  appsetting::Set(kKeySetting, key);
  logger::Log("Media link key created (setting server.media_link_key)");
  return key;
}

std::string Signature(std::string_view key, std::string_view file, std::int64_t expires) {
  return helper::HexLower(helper::HmacSha256(key, std::string(file) + "\n" + std::to_string(expires)));
}

}  // namespace

std::string SignMediaLink(std::string_view link, std::string_view file) {
  const auto expires = NowUnix() + kMediaLinkLifetime.count();
  return std::string(link) + "?expires=" + std::to_string(expires) +
         "&signature=" + Signature(KeyForSigning(), file, expires);
}

bool MediaSignatureValid(std::string_view file, std::string_view expires, std::string_view signature) {
  std::int64_t when = 0;
  const auto [end, ec] = std::from_chars(expires.data(), expires.data() + expires.size(), when);
  if (ec != std::errc() || end != expires.data() + expires.size() || when < NowUnix()) return false;
  const auto key = StoredKey();
  return !key.empty() && helper::SecretEquals(Signature(key, file, when), signature);
}

}  // namespace zelvora::utils
