// app/modules/appserver/response.hpp: the reply a handler fills.
// Status 200 and an empty body until a handler says otherwise. Headers keep their first spelling; Set
// replaces every earlier value of the same name (case-insensitive), Add appends. Cookies become
// "Set-Cookie" headers when the server writes the reply.
// Thread: one Response belongs to one request task.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvora::appserver {

struct SetCookie {
  std::string name{};
  std::string value{};
  std::optional<std::chrono::seconds> max_age{};  // none: a browser-session cookie
  std::string path = "/";
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<SetCookie> cookies;
  std::string body;

  void SetHeader(std::string_view name, std::string_view value);
  void AddHeader(std::string_view name, std::string_view value);
  std::string Header(std::string_view name) const;  // "" when absent
  void RemoveHeader(std::string_view name);

  void AddCookie(SetCookie cookie) { cookies.push_back(std::move(cookie)); }
  // Tells the browser to drop the cookie (empty value, expired).
  void ClearCookie(std::string_view name, std::string_view path = "/");

  // 302 Found to location.
  void Redirect(std::string_view location, int code = 302);
  // Status and body with that content type ("text/plain; charset=utf-8" by default).
  void Send(int code, std::string text, std::string_view content_type = "text/plain; charset=utf-8");
  void Html(std::string html) { Send(status, std::move(html), "text/html; charset=utf-8"); }
};

// The "Set-Cookie" header value for a cookie: "name=value; Max-Age=604800; Path=/".
std::string FormatSetCookie(const SetCookie& cookie);

// Case-insensitive ASCII comparison of header names and tokens.
bool IEquals(std::string_view a, std::string_view b);

}  // namespace zelvora::appserver
