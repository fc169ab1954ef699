// app/helper/textshape.hpp: tests of a text's shape (e-mail address, IP address, URL, numeric).
// Pure functions, no errors: unusable input is simply false. Thread: any.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zelvora::helper {

// Exactly one RFC 5322 address: "a@b.c" or "Name <a@b.c>"; a list or a bare name is not one.
bool IsEmailAddress(std::string_view text);

// A textual IPv4 address (four decimal parts 0-255, no leading zeros) or any RFC 4291 IPv6 form,
// including an embedded IPv4 tail. No zone, port, brackets or prefix length.
bool IsIPAddress(std::string_view text);

// An absolute URL with a non-empty scheme and a non-empty host ("https://host/path"); a bare path, a
// scheme-less host or a mailto address is not.
bool IsValidUrl(std::string_view text);

// Every character, decoded as UTF-8, is a decimal digit of any script (Unicode category Nd).
// The empty text counts as numeric; invalid UTF-8 does not. IsDigit is the same rule under a second name.
bool IsNumeric(std::string_view text);
bool IsDigit(std::string_view text);

// Decodes one UTF-8 sequence at s[i] (i < s.size()), advancing i past it; nullopt for an invalid,
// overlong, cut or surrogate sequence (i is then left as it was).
std::optional<char32_t> DecodeUtf8(std::string_view s, std::size_t& i);

}  // namespace zelvora::helper
