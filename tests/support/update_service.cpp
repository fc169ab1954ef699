// tests/support/update_service.cpp
#include "support/update_service.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "helper/encoding.hpp"

namespace zelvora::testsupport {
namespace {

// Produces the parts of an update check's answer with OpenSSL and nlohmann::json. SealDownloadLink
// encrypts the link and SignSha256Base64 signs the file's bytes; both return base64 text, which
// CheckReplyJson can place beside the version and checksum. OpenSSL objects are held in unique_ptr
// with their own free functions.
const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string SealDownloadLink(std::string link, std::string_view key_base64) {
  const std::string key = helper::Base64Decode(key_base64).value();
  // The key length picks the cipher: 16 bytes give AES-128, 24 give AES-192, and a 32-byte key
  // takes the last branch.
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                             : key.size() == 24 ? EVP_aes_192_cbc()
                                                : EVP_aes_256_cbc();
  // A 45-character link leaves 45 % 16 = 13, so 3 blanks bring it to 48; an exact multiple of 16
  // gets none.
  if (link.size() % 16 != 0) link.append(16 - link.size() % 16, ' ');
  std::string iv(16, '\0');
  // A fresh IV makes the same link seal to a different text each time, so it has to travel with
  // the ciphertext.
  RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), 16);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  std::string out(link.size(), '\0');
  int written = 0;
  EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, Bytes(key), Bytes(iv));
  // The link already fills whole blocks. With OpenSSL's padding off, the output is exactly as long
  // as the input and one update call writes it all.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written, Bytes(link),
                    static_cast<int>(link.size()));
  // The colon is not a base64 character, so it separates the two parts without ambiguity.
  return helper::Base64Encode(helper::Base64Encode(out) + ":" + helper::Base64Encode(iv));
}

std::string SignSha256Base64(std::string_view bytes, const std::string& private_pem) {
  // Length -1 makes OpenSSL read up to the terminating null, which std::string provides.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(private_pem.data(), -1), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t size = 0;
  EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get());
  // With a null buffer this call only asks for the largest signature size. The second call writes
  // the signature and sets its real size, which can be smaller for some key types, hence the
  // resize.
  EVP_DigestSign(ctx.get(), nullptr, &size, Bytes(bytes), bytes.size());
  std::string signature(size, '\0');
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, Bytes(bytes),
                 bytes.size());
  signature.resize(size);
  return helper::Base64Encode(signature);
}

SignedManifest SignManifest(const ManifestFields& fields, const std::string& private_pem) {
  const std::string text = nlohmann::json{
      {"product", fields.product},
      {"version", fields.version},
      {"sha256", fields.sha256},
      {"expires_at",
       fields.expires_at}}.dump();
  return {text, SignSha256Base64(text, private_pem)};
}

std::string CheckReplyJson(std::string_view latest_version, std::string_view sealed_link,
                           std::string_view checksum, std::string_view signature,
                           const SignedManifest& manifest) {
  nlohmann::json reply = {{"success", true},
                          {"message", ""},
                          {"data",
                           {{"latest_version", latest_version},
                            {"download", sealed_link},
                            {"checksum", checksum},
                            {"signature", signature}}}};
  if (!manifest.text.empty()) {
    reply["data"]["manifest"] = manifest.text;
    reply["data"]["manifest_signature"] = manifest.signature;
  }
  return reply.dump();
}

}  // namespace zelvora::testsupport
