// app/modules/appserver/response.cpp: header and cookie bookkeeping of a Response.
#include "modules/appserver/response.hpp"

#include <algorithm>
#include <cctype>

namespace zelvora::appserver {

// Keeps a reply's headers and cookies as ordered lists and turns a cookie into its header text.
// Header lookup and removal go through IEquals, so "content-type" and "Content-Type" are the same
// header. Redirect and Send build on SetHeader, so calling either again replaces its own header
// and leaves other headers and the cookies in place.
bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

void Response::SetHeader(std::string_view name, std::string_view value) {
  // Erasing first clears duplicates left by AddHeader and moves a header that is set again to the
  // end of the list.
  RemoveHeader(name);
  headers.emplace_back(std::string(name), std::string(value));
}

void Response::AddHeader(std::string_view name, std::string_view value) {
  headers.emplace_back(std::string(name), std::string(value));
}

std::string Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (IEquals(key, name)) return value;
  return {};
}

void Response::RemoveHeader(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return IEquals(h.first, name); });
}

void Response::ClearCookie(std::string_view name, std::string_view path) {
  // The age of -1 selects the delete branch in FormatSetCookie. Path must equal the one the cookie
  // was set with, since browsers treat the same name under another path as a different cookie.
  cookies.push_back({std::string(name), "", std::chrono::seconds{-1}, std::string(path)});
}

void Response::Redirect(std::string_view location, int code) {
  status = code;
  SetHeader("Location", location);
}

void Response::Send(int code, std::string text, std::string_view content_type) {
  status = code;
  SetHeader("Content-Type", content_type);
  body = std::move(text);
}

std::string FormatSetCookie(const SetCookie& cookie, Transport transport) {
  std::string out = cookie.name + "=" + cookie.value;
  if (cookie.max_age) {
    // A negative age means "delete now"; browsers expect Max-Age=0 plus a past Expires for that.
    if (cookie.max_age->count() < 0) {
      out += "; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
    } else {
      // Zero seconds also lands here and gives Max-Age=0 without an Expires.
      out += "; Max-Age=" + std::to_string(cookie.max_age->count());
    }
  }
  if (!cookie.path.empty()) out += "; Path=" + cookie.path;
  if (cookie.scripts == CookieScripts::kHidden) out += "; HttpOnly";
  out += "; SameSite=Lax";
  if (transport == Transport::kTls) out += "; Secure";
  return out;
}

}  // namespace zelvora::appserver
