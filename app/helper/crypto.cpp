// app/helper/crypto.cpp: MD5 and AES-CBC on OpenSSL 3's EVP interfaces.
#include "helper/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

#include "helper/encoding.hpp"
#include "helper/random.hpp"

namespace zelvora::helper {
namespace {

// Hashes text with MD5 and converts between plaintext and two base64-wrapped AES-CBC formats. The
// public functions check or build key, vector and ciphertext, then hand them to RunCbc, which does
// one complete pass in memory. A box brings its own vector and is opened with a raw key, while the
// salted format derives both from pass phrase and salt in DeriveSalted, which encrypting and
// decrypting must share to match.
constexpr std::size_t kBlockSize = 16;
constexpr std::string_view kSaltedMagic = "Salted__";
constexpr std::size_t kSaltSize = 8;
// Any fixed phrase serves: the self-test only proves the cipher runs; its output is thrown away.
constexpr std::string_view kSelfTestPassphrase = "zelvoraok";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Null marks a size AES does not have; BoxDecrypt tests for it before it calls RunCbc.
const EVP_CIPHER* AesCbcForKeySize(std::size_t size) {
  switch (size) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
    default:
      return nullptr;
  }
}

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// These values go to OpenSSL as plain ints, so they must keep their numbers.
enum class Direction { kEncrypt = 1, kDecrypt = 0 };
enum class Padding { kNone = 0, kPkcs7 = 1 };

// One whole CBC pass; the error text is `failure` (OpenSSL's own texts name internals, not the cause).
Result<std::string> RunCbc(const EVP_CIPHER* cipher, std::string_view key, std::string_view iv,
                           std::string_view input, Direction direction, Padding padding,
                           std::string_view failure) {
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // The spare block is room for padding: 16 bytes of input become 32 under PKCS#7.
  std::string out(input.size() + kBlockSize, '\0');
  int written = 0;
  int tail = 0;
  auto* out_bytes = reinterpret_cast<unsigned char*>(out.data());
  // Stops at the first call that fails, a failed context allocation included. Padding is set after
  // the init, which prepares the context, and before any data goes in. The final call writes
  // behind what the update produced, hence the offset.
  const bool ok =
      ctx &&
      EVP_CipherInit_ex(ctx.get(), cipher, nullptr, Bytes(key), Bytes(iv), static_cast<int>(direction)) ==
          1 &&
      EVP_CIPHER_CTX_set_padding(ctx.get(), static_cast<int>(padding)) == 1 &&
      EVP_CipherUpdate(ctx.get(), out_bytes, &written, Bytes(input), static_cast<int>(input.size())) == 1 &&
      EVP_CipherFinal_ex(ctx.get(), out_bytes + written, &tail) == 1;
  if (!ok) return MakeError("crypto", std::string(failure));
  // Cuts the buffer to what was produced: for "test" with padding the update yields 0 bytes and
  // the final call 16.
  out.resize(static_cast<std::size_t>(written + tail));
  return out;
}

// Sized in advance because EVP_BytesToKey writes through bare pointers: 32 bytes of key and 16 of
// vector, together three MD5 digests.
struct KeyAndVector {
  std::string key = std::string(32, '\0');
  std::string iv = std::string(kBlockSize, '\0');
};

// EVP_BytesToKey with MD5 and one round, as `openssl enc -md md5` derives them:
// D1 = MD5(pass + salt), Di = MD5(Di-1 + pass + salt); key = D1 D2, vector = D3.
KeyAndVector DeriveSalted(std::string_view passphrase, std::string_view salt) {
  KeyAndVector out;
  // OpenSSL takes no salt length and reads 8 bytes, so `salt` must hold kSaltSize bytes.
  EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), Bytes(salt), Bytes(passphrase),
                 static_cast<int>(passphrase.size()), 1, reinterpret_cast<unsigned char*>(out.key.data()),
                 reinterpret_cast<unsigned char*>(out.iv.data()));
  return out;
}

}  // namespace

namespace {
std::string HexDigest(std::string_view text, const EVP_MD* kind) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, kind, nullptr);
  return HexLower(std::string_view(reinterpret_cast<const char*>(digest), size));
}
}  // namespace

std::string GetMD5Hash(std::string_view text) {
  return HexDigest(text, EVP_md5());
}

std::string GetSHA256Hash(std::string_view text) {
  return HexDigest(text, EVP_sha256());
}

// Undoes two layers of base64: the outer one gives the two parts joined by a colon, then each part
// is decoded by itself. A colon is not in the base64 alphabet, so it can only be the separator.
Result<std::string> BoxDecrypt(std::string_view box, std::string_view key_base64) {
  auto joined = Base64Decode(box);
  if (!joined) return joined.error();
  auto key = Base64Decode(key_base64);
  if (!key) return key.error();

  const std::string& text = *joined;
  const auto colon = text.find(':');
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
    return MakeError("bad_box", "Invalid ciphertext");
  }
  // A part that is not base64 is refused: decrypting what was decoded before the fault would hand the
  // caller garbage as if it were the sealed text.
  auto ciphertext = Base64Decode(std::string_view(text).substr(0, colon));
  auto iv = Base64Decode(std::string_view(text).substr(colon + 1));
  if (!ciphertext || !iv) return MakeError("bad_box", "Invalid ciphertext");

  const EVP_CIPHER* cipher = AesCbcForKeySize(key->size());
  if (cipher == nullptr) {
    return MakeError("bad_key", "crypto/aes: invalid key size " + std::to_string(key->size()));
  }
  // Without padding a partial block would fail in the final call with just the general error text;
  // here the cause can still be named.
  if (ciphertext->size() % kBlockSize != 0) {
    return MakeError("bad_box", "deciphertext is not a multiple of the block size");
  }
  // OpenSSL gets only a pointer to the vector and reads 16 bytes from it, so the length must be
  // settled before RunCbc.
  if (iv->size() != kBlockSize) return MakeError("bad_box", "initialisation vector is not 16 bytes");
  return RunCbc(cipher, *key, *iv, *ciphertext, Direction::kDecrypt, Padding::kNone, "decryption failed");
}

Result<std::string> OpenSSLEncrypt(std::string_view plaintext, std::string_view passphrase) {
  // A new salt gives each call its own key and vector, so the same text sealed twice differs. It
  // travels in front of the ciphertext because decrypting needs it.
  const std::string salt = SecureRandomBytes(kSaltSize);
  const auto derived = DeriveSalted(passphrase, salt);
  auto ciphertext = RunCbc(EVP_aes_256_cbc(), derived.key, derived.iv, plaintext, Direction::kEncrypt,
                           Padding::kPkcs7, "encryption failed");
  if (!ciphertext) return ciphertext.error();
  return Base64Encode(std::string(kSaltedMagic) + salt + *ciphertext);
}

bool EncryptionSelfTest() {
  auto sealed = OpenSSLEncrypt("test", kSelfTestPassphrase);
  return sealed.ok() && !sealed->empty();
}

Result<std::string> OpenSSLDecrypt(std::string_view salted_base64, std::string_view passphrase) {
  auto raw = Base64Decode(salted_base64);
  if (!raw) return raw.error();
  const std::size_t header = kSaltedMagic.size() + kSaltSize;
  // PKCS#7 pads even an empty text to a full block, so the shortest valid input is 32 bytes: 8 of
  // magic, 8 of salt and 16 of ciphertext.
  if (raw->size() < header + kBlockSize || !raw->starts_with(kSaltedMagic) ||
      (raw->size() - header) % kBlockSize) {
    return MakeError("bad_format", "not in the salted format");
  }
  const auto derived =
      DeriveSalted(passphrase, std::string_view(*raw).substr(kSaltedMagic.size(), kSaltSize));
  // The final call checks and strips the padding; a wrong pass phrase shows up there as a failed
  // padding check.
  return RunCbc(EVP_aes_256_cbc(), derived.key, derived.iv, std::string_view(*raw).substr(header),
                Direction::kDecrypt, Padding::kPkcs7, "bad decrypt");
}

std::string HmacSha256(std::string_view key, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length) == nullptr)
    return "";
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace zelvora::helper
