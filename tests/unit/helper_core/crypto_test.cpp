// Digests, base64, the salted and box AES formats, RSA and bcrypt: known vectors and round trips.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "helper/crypto.hpp"
#include "helper/encoding.hpp"
#include "helper/password.hpp"
#include "helper/rsa.hpp"
#include "helper/text.hpp"

namespace zelvora::helper {
namespace {

// Rows of a tab-separated fixture under tests/unit/helper_core/fixtures ("#" lines are comments).
std::vector<std::vector<std::string>> ReadFixture(const std::string& name) {
  std::ifstream in(std::string(ZELVORA_SOURCE_DIR) + "/tests/unit/helper_core/fixtures/" + name);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (auto tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
      cells.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    cells.push_back(line.substr(start));
    rows.push_back(cells);
  }
  return rows;
}

TEST(Digests, KnownVectors) {
  struct Case {
    std::string text;
    std::string md5;
    std::uint32_t crc32;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", 0},
      {"123456789", "25f9e794323b453885f5181f1b624d0b", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6", 0x414FA339u},
      {"6281234567890@s.whatsapp.net", "2db4081d2119439ba9a50843c7cf4f94", 3957594777u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetMD5Hash(c.text), c.md5) << c.text;
    EXPECT_EQ(StringToCRC32(c.text), c.crc32) << c.text;
  }
}

TEST(Base64, RoundTripsTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"},
                                                       {std::string("\xff\x00\xfe", 3), "/wD+"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64Encode(bytes), text);
    auto decoded = Base64Decode(text);
    ASSERT_TRUE(decoded.ok()) << text;
    EXPECT_EQ(*decoded, bytes) << text;
  }
  EXPECT_EQ(*Base64Decode("Zm9v\r\nYmFy\n"), "foobar") << "wrapped lines are accepted";
}

TEST(Base64, RefusesMalformedText) {
  for (const std::string text : {"Zm9", "Zm9v!", "Z===", "Zg=", "Zg==Zg==", "=Zg=", "Zm 9v", "Zm-_"}) {
    auto decoded = Base64Decode(text);
    EXPECT_FALSE(decoded.ok()) << text;
    if (!decoded.ok()) {
      EXPECT_EQ(decoded.error().text.rfind("illegal base64 data at input byte", 0), 0u);
    }
  }
}

TEST(OpenSSLSalted, DecryptsTextsMadeByTheOpensslTool) {
  const auto rows = ReadFixture("openssl_salted.tsv");
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    auto plain = OpenSSLDecrypt(row[2], row[0]);
    ASSERT_TRUE(plain.ok()) << row[1] << ": " << plain.error().text;
    EXPECT_EQ(*plain, row[1]);
    auto wrong = OpenSSLDecrypt(row[2], "wrongpass");
    EXPECT_TRUE(!wrong.ok() || *wrong != row[1]);
  }
}

// Decrypts with the openssl tool itself: what we write must be what `openssl enc -d` reads.
std::string OpensslToolDecrypt(const std::string& salted, const std::string& pass) {
  const std::string command = "printf '%s' '" + salted +
                              "' | openssl enc -d -aes-256-cbc -md md5 -a -A -pass pass:" + pass +
                              " 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

TEST(OpenSSLSalted, EncryptionIsReadableByTheOpensslTool) {
  struct Case {
    std::string plain;
    std::size_t raw_size;  // "Salted__" + salt + ciphertext
  };
  // a length already on a block boundary still gets a full padding block, as the format requires
  const Case cases[] = {
      {"test", 32}, {"hello", 32}, {"exactly sixteen!", 48}, {"", 32}, {std::string(40, 'x'), 64}};
  for (const auto& c : cases) {
    auto salted = OpenSSLEncrypt(c.plain, "zelvoraok");
    ASSERT_TRUE(salted.ok());
    EXPECT_EQ(Base64Decode(*salted)->size(), c.raw_size) << c.plain;
    EXPECT_EQ(salted->rfind("U2FsdGVkX1", 0), 0u) << "starts with base64 of Salted__";
    EXPECT_EQ(*OpenSSLDecrypt(*salted, "zelvoraok"), c.plain);
    if (!c.plain.empty()) {
      EXPECT_EQ(OpensslToolDecrypt(*salted, "zelvoraok"), c.plain);
    }
  }
  EXPECT_NE(*OpenSSLEncrypt("test", "zelvoraok"), *OpenSSLEncrypt("test", "zelvoraok"))
      << "fresh salt per call";
}

TEST(OpenSSLSalted, StartUpSelfTestPasses) {
  EXPECT_TRUE(EncryptionSelfTest());
}

TEST(OpenSSLSalted, RefusesTextsNotInTheFormat) {
  for (const auto& text :
       std::vector<std::string>{"", "not base64!", "U2FsdGVkX18=", Base64Encode(std::string(32, 'a'))}) {
    EXPECT_FALSE(OpenSSLDecrypt(text, "zelvoraok").ok()) << text;
  }
}

TEST(BoxDecrypt, OpensABoxAndKeepsThePadding) {
  const auto rows = ReadFixture("box.tsv");
  ASSERT_EQ(rows.size(), 1u);
  auto plain = BoxDecrypt(rows[0][2], rows[0][0]);
  ASSERT_TRUE(plain.ok()) << plain.error().text;
  EXPECT_EQ(*plain, rows[0][1] + std::string(4, '\x04'));
}

TEST(BoxDecrypt, ReportsEachMalformedPart) {
  const std::string key32 = Base64Encode(std::string(32, 'k'));
  const std::string iv = Base64Encode(std::string(16, 'v'));
  auto box = [](const std::string& inner) { return Base64Encode(inner); };
  struct Case {
    std::string box;
    std::string key;
    std::string error;
  };
  const Case cases[] = {
      {"%%%", key32, "illegal base64 data at input byte 0"},
      {box(Base64Encode(std::string(16, 'c')) + ":" + iv), "%%%", "illegal base64 data at input byte 0"},
      {box("no separator here"), key32, "Invalid ciphertext"},
      {box("a:b:c"), key32, "Invalid ciphertext"},
      {box("not base64!:" + iv), key32, "Invalid ciphertext"},
      {box(Base64Encode(std::string(15, 'c')) + ":" + iv), key32,
       "deciphertext is not a multiple of the block size"},
      {box(Base64Encode(std::string(16, 'c')) + ":" + iv), Base64Encode(std::string(20, 'k')),
       "crypto/aes: invalid key size 20"},
      {box(Base64Encode(std::string(16, 'c')) + ":" + Base64Encode("short")), key32,
       "initialisation vector is not 16 bytes"},
  };
  for (const auto& c : cases) {
    auto plain = BoxDecrypt(c.box, c.key);
    ASSERT_FALSE(plain.ok()) << c.error;
    EXPECT_EQ(plain.error().text, c.error);
  }
  for (const int size : {16, 24, 32}) {
    EXPECT_TRUE(
        BoxDecrypt(box(Base64Encode(std::string(32, 'c')) + ":" + iv), Base64Encode(std::string(size, 'k'))))
        << "AES-" << size * 8;
  }
}

const RsaKeyPair& SharedPair() {
  static const RsaKeyPair pair = GenRsaKey();
  return pair;
}

TEST(Rsa, KeyPairUsesTheStandardPemLabels) {
  const auto& pair = SharedPair();
  EXPECT_EQ(pair.private_pem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(pair.public_pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
  EXPECT_EQ(pair.private_pem.back(), '\n');
  EXPECT_EQ(pair.public_pem.back(), '\n');
}

TEST(Rsa, RoundTripUnderTheMatchingPairOnly) {
  const auto& pair = SharedPair();
  for (const auto& data :
       std::vector<std::string>{"{\"key\":\"value\"}", std::string(245, 'x'), std::string("\0\1\2", 3)}) {
    auto sealed = RsaEncrypt(data, pair.public_pem);
    ASSERT_TRUE(sealed.ok()) << sealed.error().text;
    EXPECT_EQ(sealed->size(), 256u);
    auto opened = RsaDecrypt(*sealed, pair.private_pem);
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    EXPECT_EQ(*opened, data);
  }
  const auto other = GenRsaKey();
  auto sealed = RsaEncrypt("secret", pair.public_pem);
  auto wrong = RsaDecrypt(*sealed, other.private_pem);
  EXPECT_TRUE(!wrong.ok() || *wrong != "secret");
}

TEST(Rsa, RefusesUnusableKeysAndData) {
  const auto& pair = SharedPair();
  constexpr const char* kEcPublicKey =
      "-----BEGIN PUBLIC KEY-----\n"
      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEHHzcjUa+Kbs5cnSp3HxWqzJ7dY7z\n"
      "pQPYdCXn4YhwN0+j8GYHhShotbQxUPeGqzMe0lBl4+ycrvLTZhoT/4ktxw==\n"
      "-----END PUBLIC KEY-----\n";
  EXPECT_EQ(RsaEncrypt("x", "no pem here").error().text, "public key error");
  EXPECT_EQ(RsaDecrypt("x", "no pem here").error().text, "private key error!");
  EXPECT_FALSE(RsaEncrypt("x", pair.private_pem).ok()) << "a private key is no PKIX public key";
  EXPECT_FALSE(RsaDecrypt("x", pair.public_pem).ok());
  EXPECT_EQ(RsaEncrypt("x", kEcPublicKey).error().text, "not an RSA public key");
  EXPECT_FALSE(RsaEncrypt(std::string(246, 'x'), pair.public_pem).ok())
      << "longer than 2048-bit PKCS#1 allows";
  EXPECT_FALSE(RsaDecrypt(std::string(256, 'x'), pair.private_pem).ok());
}

TEST(Password, HashesAndChecks) {
  auto hash = HashPassword("s3cret pass", 4);
  ASSERT_TRUE(hash.ok()) << hash.error().text;
  EXPECT_EQ(hash->rfind("$2b$04$", 0), 0u);
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(CheckPasswordHash("s3cret pass", *hash));
  EXPECT_FALSE(CheckPasswordHash("s3cret pasS", *hash));
  EXPECT_NE(*HashPassword("s3cret pass", 4), *hash) << "fresh salt per hash";
  // hashes made elsewhere with the older "$2a$" prefix still match (OpenBSD test vector)
  EXPECT_TRUE(CheckPasswordHash("U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
  for (const auto& bad :
       std::vector<std::string>{"", "plain text", "$1$abc$def", "$2b$04$short", hash->substr(0, 40)}) {
    EXPECT_FALSE(CheckPasswordHash("s3cret pass", bad)) << bad;
  }
  EXPECT_FALSE(HashPassword("pass", 3).ok());
  EXPECT_FALSE(HashPassword(std::string("pa\0ss", 5), 4).ok());
}

}  // namespace
}  // namespace zelvora::helper
