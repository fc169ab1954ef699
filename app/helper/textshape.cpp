// app/helper/textshape.cpp: shape tests for e-mail addresses, IP addresses, URLs and numeric texts.
#include "helper/textshape.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zelvora::helper {
namespace {

// ---- RFC 5322 single address -------------------------------------------------------------------------
// A recursive-descent reader over the grammar subset an address needs:
//   address = name-addr / addr-spec;  name-addr = [phrase] "<" addr-spec ">"
//   addr-spec = (dot-atom / quoted-string) "@" (dot-atom / domain-literal)
// with folding white space and (nested) comments allowed between tokens. Bytes from 0x80 up count as
// atom text so that internationalised addresses (RFC 6532) pass.
class AddressReader {
 public:
  explicit AddressReader(std::string_view text) : s_(text) {}

  bool ReadWholeAddress() {
    const std::size_t start = pos_;
    if (ReadAddrSpec() && AtEnd()) return true;
    pos_ = start;
    ReadPhrase();  // the display name is optional
    SkipCfws();
    if (!Eat('<')) return false;
    if (!ReadAddrSpec()) return false;
    if (!Eat('>')) return false;
    return AtEnd();
  }

 private:
  static bool IsAtext(unsigned char c) {
    if (c >= 0x80) return true;
    if (std::isalnum(c)) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
  }
  static bool IsWsp(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  bool AtEnd() {
    SkipCfws();
    return pos_ == s_.size();
  }
  bool Eat(char c) {
    SkipCfws();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Skips white space and comments; an unterminated comment stops the skip and fails later parsing.
  void SkipCfws() {
    for (;;) {
      while (pos_ < s_.size() && IsWsp(s_[pos_])) ++pos_;
      if (pos_ >= s_.size() || s_[pos_] != '(') return;
      std::size_t depth = 0;
      std::size_t i = pos_;
      for (; i < s_.size(); ++i) {
        if (s_[i] == '\\') {
          ++i;
        } else if (s_[i] == '(') {
          ++depth;
        } else if (s_[i] == ')' && --depth == 0) {
          break;
        }
      }
      if (i >= s_.size()) return;
      pos_ = i + 1;
    }
  }
  bool ReadAtom() {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && IsAtext(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    return pos_ > start;
  }
  bool ReadDotAtom() {
    SkipCfws();
    if (!ReadAtom()) return false;
    while (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!ReadAtom()) return false;
    }
    return true;
  }
  bool ReadQuotedString() {
    SkipCfws();
    if (pos_ >= s_.size() || s_[pos_] != '"') return false;
    ++pos_;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      if (s_[pos_] == '\\') ++pos_;
      ++pos_;
    }
    if (pos_ >= s_.size()) return false;
    ++pos_;
    return true;
  }
  bool ReadDomainLiteral() {
    SkipCfws();
    if (pos_ >= s_.size() || s_[pos_] != '[') return false;
    ++pos_;
    while (pos_ < s_.size() && s_[pos_] != ']') {
      if (s_[pos_] == '[' || s_[pos_] == '\\') return false;
      ++pos_;
    }
    if (pos_ >= s_.size()) return false;
    ++pos_;
    return true;
  }
  bool ReadAddrSpec() {
    SkipCfws();
    const bool local = (pos_ < s_.size() && s_[pos_] == '"') ? ReadQuotedString() : ReadDotAtom();
    if (!local || !Eat('@')) return false;
    SkipCfws();
    return (pos_ < s_.size() && s_[pos_] == '[') ? ReadDomainLiteral() : ReadDotAtom();
  }
  // phrase = 1*(atom / quoted-string), dots tolerated as in common display names ("J. Doe").
  void ReadPhrase() {
    for (;;) {
      SkipCfws();
      if (pos_ >= s_.size()) return;
      if (s_[pos_] == '"') {
        if (!ReadQuotedString()) return;
      } else if (s_[pos_] == '.' || IsAtext(static_cast<unsigned char>(s_[pos_]))) {
        while (pos_ < s_.size() && (s_[pos_] == '.' || IsAtext(static_cast<unsigned char>(s_[pos_])))) ++pos_;
      } else {
        return;
      }
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// ---- Unicode decimal digits --------------------------------------------------------------------------
// The first code point ("zero") of every block of ten decimal digits in Unicode 15 (category Nd). Every Nd
// character lies in exactly one such block, so a code point is a digit when zero <= cp <= zero + 9.
constexpr std::array<char32_t, 68> kDigitZeros = {
    0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,
    0x0C66,  0x0CE6,  0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
    0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0};

bool IsUnicodeDigit(char32_t cp) {
  return std::any_of(kDigitZeros.begin(), kDigitZeros.end(),
                     [cp](char32_t zero) { return cp >= zero && cp <= zero + 9; });
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

bool HasNonEmptyPart(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return false;
  std::unique_ptr<char, CurlTextDeleter> text(raw);
  return text && text.get()[0] != '\0';
}

}  // namespace

std::optional<char32_t> DecodeUtf8(std::string_view s, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  int length = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (i + length > s.size()) return std::nullopt;
  for (int k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (next & 0x3F);
  }
  constexpr std::array<char32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += length;
  return cp;
}

bool IsEmailAddress(std::string_view text) {
  return AddressReader(text).ReadWholeAddress();
}

bool IsIPAddress(std::string_view text) {
  const std::string copy(text);  // inet_pton wants a terminated string; it rejects zones and prefixes
  if (copy.find('\0') != std::string::npos) return false;
  unsigned char buffer[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, copy.c_str(), buffer) == 1 || inet_pton(AF_INET6, copy.c_str(), buffer) == 1;
}

bool IsValidUrl(std::string_view text) {
  // Request targets never hold blanks or control characters; curl would otherwise be asked to guess.
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url) return false;
  const std::string copy(text);
  // No default scheme: text without "scheme://" (a bare path, "host/x", "mailto:a@b") is refused here.
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return false;
  return HasNonEmptyPart(url.get(), CURLUPART_SCHEME) && HasNonEmptyPart(url.get(), CURLUPART_HOST);
}

bool IsNumeric(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto cp = DecodeUtf8(text, i);
    if (!cp || !IsUnicodeDigit(*cp)) return false;
  }
  return true;
}

bool IsDigit(std::string_view text) {
  return IsNumeric(text);
}

}  // namespace zelvora::helper
