// app/helper/rsa.cpp: RSA on OpenSSL 3's EVP interfaces.
#include "helper/rsa.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "modules/logger/console.hpp"

namespace zelvora::helper {
namespace {

// Generates RSA keys as PEM text and encrypts, decrypts and verifies with keys given in that form.
// Each operation takes the DER bytes from the first PEM block, decodes them into an EVP_PKEY and
// runs one EVP operation on it. OpenSSL objects are held in unique_ptr aliases, so early returns
// release them. OpenSSL's error queue is shared by all calls on a thread, so failing paths empty
// it, either through TakeOpenSslError or directly.
constexpr int kKeyBits = 2048;

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// The most recent OpenSSL error as text, clearing the queue so it does not leak into a later call.
std::string TakeOpenSslError(std::string_view fallback) {
  // Takes the earliest queued entry and drops the rest, so call this once per failure: a second
  // call would find the queue empty and return the fallback.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The DER content of the first PEM block of `pem`, whatever its label; nullopt when there is none.
std::optional<std::string> FirstPemBlock(std::string_view pem) {
  // The BIO reads straight from the caller's buffer without copying it, so pem must stay alive
  // until the block has been read.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  const bool found = bio && PEM_read_bio(bio.get(), &name, &header, &data, &length) == 1;
  // A text without a PEM block leaves a "no start line" error queued, which a later
  // TakeOpenSslError would report as its own.
  ERR_clear_error();
  std::optional<std::string> der;
  // Copied before the buffers are freed below; after a failed read they are still null, which
  // OPENSSL_free accepts.
  if (found) der = std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return der;
}

std::string WritePem(int (*write)(BIO*, const EVP_PKEY*), const EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || write(bio.get(), key) != 1) return "";
  char* data = nullptr;
  // data points into the BIO's own buffer, so it is copied before bio is destroyed. An empty
  // result is how failure reaches GenRsaKey.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

int WritePrivatePkcs1(BIO* bio, const EVP_PKEY* key) {
  // The "traditional" writer gives PKCS#1 for an RSA key, where PEM_write_bio_PrivateKey would
  // give PKCS#8 under another label.
  return PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
}
int WritePublicPkix(BIO* bio, const EVP_PKEY* key) {
  return PEM_write_bio_PUBKEY(bio, key);
}

using PKeyOperationInit = int (*)(EVP_PKEY_CTX*);
using PKeyOperation = int (*)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t);

// One PKCS#1 v1.5 encrypt or decrypt: sizing call, then the real one.
Result<std::string> RunPkcs1(EVP_PKEY* key, PKeyOperationInit init, PKeyOperation operation,
                             std::string_view input) {
  PKeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), &EVP_PKEY_CTX_free);
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  std::size_t size = 0;
  // The order matters: padding can be set only after init has chosen the operation, and the call
  // with a null output then stores the largest possible result size in size.
  if (!ctx || init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      operation(ctx.get(), nullptr, &size, in, input.size()) != 1) {
    return MakeError("crypto", TakeOpenSslError("rsa: operation failed"));
  }
  std::string out(size, '\0');
  if (operation(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size, in, input.size()) != 1) {
    return MakeError("crypto", TakeOpenSslError("rsa: operation failed"));
  }
  // The second call stores the true length in size. A decrypted text is shorter than the key-sized
  // buffer, so without this it would end in NUL bytes.
  out.resize(size);
  return out;
}

// The RSA public key of the first PEM block (PKIX).
Result<PKey> ParseRsaPublicKey(std::string_view public_pem) {
  const auto der = FirstPemBlock(public_pem);
  if (!der) return MakeError("bad_key", "public key error");
  const auto* cursor = reinterpret_cast<const unsigned char*>(der->data());
  PKey key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der->size())), &EVP_PKEY_free);
  if (!key) return MakeError("bad_key", TakeOpenSslError("x509: malformed public key"));
  // d2i_PUBKEY accepts other key types too, such as EC, for which RSA padding has no meaning.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return MakeError("bad_key", "not an RSA public key");
  return key;
}

}  // namespace

RsaKeyPair GenRsaKey() {
  PKey key(EVP_RSA_gen(kKeyBits), &EVP_PKEY_free);
  RsaKeyPair pair;
  if (key) pair = {WritePem(&WritePrivatePkcs1, key.get()), WritePem(&WritePublicPkix, key.get())};
  // Covers a failed generation as well, since pair then keeps its two empty strings.
  if (pair.private_pem.empty() || pair.public_pem.empty()) {
    logger::Log("RSA key generation failed:", TakeOpenSslError("unknown error"));
    logger::Flush();
    std::abort();
  }
  return pair;
}

Result<std::string> RsaEncrypt(std::string_view data, std::string_view public_pem) {
  auto key = ParseRsaPublicKey(public_pem);
  if (!key) return key.error();
  return RunPkcs1(key->get(), &EVP_PKEY_encrypt_init, &EVP_PKEY_encrypt, data);
}

Status RsaVerifySha256(std::string_view data, std::string_view signature, std::string_view public_pem) {
  auto key = ParseRsaPublicKey(public_pem);
  if (!key) return key.error();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Compared with 1 because EVP_DigestVerify may return a negative value for errors, which would
  // count as true. A failed setup is therefore also reported as a signature mismatch.
  const bool verified =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key->get()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  ERR_clear_error();
  if (!verified) return MakeError("bad_signature", "signature does not match");
  return {};
}

Result<std::string> RsaDecrypt(std::string_view ciphertext, std::string_view private_pem) {
  const auto der = FirstPemBlock(private_pem);
  if (!der) return MakeError("bad_key", "private key error!");
  const auto* cursor = reinterpret_cast<const unsigned char*>(der->data());
  // The type is named here because PKCS#1 bytes, unlike a PKIX public key, carry no algorithm
  // identifier.
  PKey key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(der->size())), &EVP_PKEY_free);
  if (!key) return MakeError("bad_key", TakeOpenSslError("x509: malformed private key"));
  return RunPkcs1(key.get(), &EVP_PKEY_decrypt_init, &EVP_PKEY_decrypt, ciphertext);
}

}  // namespace zelvora::helper
