// app/helper/web_request.hpp: credentials carried by a request: the bearer token and the form token.
// The form token binds a login form to one browser at one address: MD5 of a fixed salt word, the
// visitor address and the User-Agent. It is the same for every instance and every page load, so it only
// stops naive cross-site posts; sessions and passwords stay the real checks.
// Thread: any (pure functions of the request).
#pragma once

#include <string>
#include <string_view>

#include "modules/appserver/request.hpp"

namespace zelvora::helper {

// The "Authorization" header with the first "Bearer " (case-sensitive, wherever it stands) removed and
// surrounding white space trimmed; "" without the header.
std::string GetBearerToken(const appserver::Request& request);

// 32 lower-case hex characters: MD5 of "<salt>|<visitor address>|<User-Agent>".
std::string Csrf(const appserver::Request& request);
// True exactly when token equals Csrf(request) (compared in constant time).
bool ValidateCsrfToken(const appserver::Request& request, std::string_view token);

// Equality without an early exit, so a timing probe learns nothing about a secret's prefix.
bool SecretEquals(std::string_view a, std::string_view b);

}  // namespace zelvora::helper
