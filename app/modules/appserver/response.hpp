// app/modules/appserver/response.hpp: the reply a handler fills.
// Status 200 and an empty body until a handler says otherwise. Headers keep their first spelling; Set
// replaces every earlier value of the same name (case-insensitive), Add appends. Cookies become
// "Set-Cookie" headers when the server writes the reply.
// Thread: one Response belongs to one request task.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvora::appserver {

// Whether page scripts may read a cookie. Sessions and fingerprints are hidden (HttpOnly): a script
// injected into the dashboard must not carry them off; the dashboard takes its token from the page.
enum class CookieScripts { kHidden, kReadable };

struct SetCookie {
  std::string name{};
  std::string value{};
  std::optional<std::chrono::seconds> max_age{};  // none: a browser-session cookie
  std::string path = "/";
  CookieScripts scripts = CookieScripts::kHidden;
};

// How the reply travels: cookies sent over TLS are marked Secure, so a browser never returns them over
// plain HTTP.
enum class Transport { kPlain, kTls };

struct Response {
  // The step that completes a reply the handler left for later (see Later). It runs on the connection's
  // I/O thread, so it must not block.
  using Finish = std::function<void(Response&)>;
  // Called once, from any thread, when the awaited work is done.
  using Resume = std::function<void(Finish)>;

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

  // Finishes the reply after the handler returned, without a thread waiting meanwhile (e.g. for a group
  // commit): the server calls `start` once with a Resume, on the worker as soon as the chain has returned,
  // and writes the reply after the Finish given to it has run. Set by the handler as its last act;
  // middleware after it does not see the final reply.
  void Later(std::function<void(Resume)> start) { later = std::move(start); }
  std::function<void(Resume)> later;
};

// The "Set-Cookie" header value for a cookie: "name=value; Max-Age=604800; Path=/; HttpOnly; SameSite=Lax"
// ("; Secure" added over TLS). SameSite=Lax keeps the cookie off cross-site writes.
std::string FormatSetCookie(const SetCookie& cookie, Transport transport = Transport::kPlain);

// Case-insensitive ASCII comparison of header names and tokens.
bool IEquals(std::string_view a, std::string_view b);

}  // namespace zelvora::appserver
