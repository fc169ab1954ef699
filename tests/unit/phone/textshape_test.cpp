// Shape tests: numeric texts in any script, IP addresses, URLs and single e-mail addresses.
#include <gtest/gtest.h>

#include <string>

#include "helper/textshape.hpp"

namespace zelvora::helper {
namespace {

// Checks four yes-or-no text tests, for digits, URLs, IP addresses and e-mail addresses, with one
// table and one test body. Each row names the function it calls, so rows for different functions
// can stand side by side. Nothing is normalised or returned besides the verdict.
struct ShapeCase {
  const char* name;
  bool (*test)(std::string_view);
  // Held as std::string so that a row can contain a zero byte. The IpEmbeddedNul row passes the
  // length 9 for this reason; without it the text would end at the zero byte and be the valid
  // address 1.2.3.4.
  std::string text;
  bool expected;
};

class Shape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(Shape, GivesTheExpectedVerdict) {
  EXPECT_EQ(GetParam().test(GetParam().text), GetParam().expected) << "text: " << GetParam().text;
}

// An empty text counts as numeric, so callers that need at least one digit must check for that
// themselves. Digits of any script pass, but superscript two does not, nor do broken UTF-8 and the
// two-byte overlong form of "0". A URL needs both a scheme and a host, which rules out mailto.
// IsEmailAddress takes one address with an optional display name; a comma is fine inside quotes
// but not between two addresses. It also accepts an individual JID, so code that must tell the two
// apart can't rely on it alone.
INSTANTIATE_TEST_SUITE_P(
    Table, Shape,
    ::testing::Values(
        ShapeCase{"NumericEmpty", IsNumeric, "", true},
        ShapeCase{"NumericAscii", IsNumeric, "0123456789", true},
        ShapeCase{"NumericArabicIndic", IsNumeric, "\u0661\u0662\u0663", true},
        ShapeCase{"NumericFullwidth", IsNumeric, "\uFF11\uFF12", true},
        ShapeCase{"NumericLetter", IsNumeric, "12a", false}, ShapeCase{"NumericSign", IsNumeric, "-1", false},
        ShapeCase{"NumericSuperscriptIsNotNd", IsNumeric, "\u00B2", false},
        ShapeCase{"NumericInvalidUtf8", IsNumeric, "1\xC3", false},
        ShapeCase{"NumericOverlongZero", IsNumeric, "\xC0\xB0", false},
        ShapeCase{"DigitSameRule", IsDigit, "\u0967", true},
        ShapeCase{"UrlHttps", IsValidUrl, "https://example.com/path?q=1", true},
        ShapeCase{"UrlHostOnly", IsValidUrl, "http://127.0.0.1:8080", true},
        ShapeCase{"UrlNoScheme", IsValidUrl, "example.com/path?q=1", false},
        ShapeCase{"UrlAbsolutePath", IsValidUrl, "/x", false},
        ShapeCase{"UrlMailto", IsValidUrl, "mailto:ana@example.com", false},
        ShapeCase{"UrlNoHost", IsValidUrl, "https://", false},
        ShapeCase{"UrlBlank", IsValidUrl, "https://exa mple.com", false},
        ShapeCase{"UrlEmpty", IsValidUrl, "", false}, ShapeCase{"IpV4", IsIPAddress, "192.168.1.1", true},
        ShapeCase{"IpV6Loopback", IsIPAddress, "::1", true},
        ShapeCase{"IpV6EmbeddedV4", IsIPAddress, "::ffff:192.0.2.1", true},
        ShapeCase{"IpV6Full", IsIPAddress, "2001:db8:0:0:0:0:2:1", true},
        ShapeCase{"IpLeadingZero", IsIPAddress, "192.168.01.1", false},
        ShapeCase{"IpPrefix", IsIPAddress, "10.0.0.0/8", false},
        ShapeCase{"IpPartTooLarge", IsIPAddress, "256.1.1.1", false},
        ShapeCase{"IpThreeParts", IsIPAddress, "1.1.1", false},
        ShapeCase{"IpZone", IsIPAddress, "fe80::1%eth0", false},
        ShapeCase{"IpBrackets", IsIPAddress, "[::1]", false},
        ShapeCase{"IpPort", IsIPAddress, "1.2.3.4:80", false},
        ShapeCase{"IpEmbeddedNul", IsIPAddress, std::string("1.2.3.4\0x", 9), false},
        ShapeCase{"MailPlain", IsEmailAddress, "ana@example.com", true},
        ShapeCase{"MailDisplayName", IsEmailAddress, "Ana Maria <ana@example.com>", true},
        ShapeCase{"MailQuotedDisplayName", IsEmailAddress, "\"Ana, M\" <ana@example.com>", true},
        ShapeCase{"MailQuotedLocal", IsEmailAddress, "\"ana maria\"@example.com", true},
        ShapeCase{"MailDomainLiteral", IsEmailAddress, "ana@[192.0.2.1]", true},
        ShapeCase{"MailJid", IsEmailAddress, "6281234@s.whatsapp.net", true},
        ShapeCase{"MailList", IsEmailAddress, "a@example.com, b@example.com", false},
        ShapeCase{"MailNoAt", IsEmailAddress, "ana.example.com", false},
        ShapeCase{"MailNameWithoutBrackets", IsEmailAddress, "Ana ana@example.com", false},
        ShapeCase{"MailDoubleDot", IsEmailAddress, "ana..m@example.com", false},
        ShapeCase{"MailEmptyDomain", IsEmailAddress, "ana@", false},
        ShapeCase{"MailUnclosedBracket", IsEmailAddress, "Ana <ana@example.com", false},
        ShapeCase{"MailEmpty", IsEmailAddress, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvora::helper
