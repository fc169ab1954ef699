// app/helper/httpclient.cpp: the outbound calls on libcurl, one easy handle per call.
#include "helper/httpclient.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

#include "modules/logger/console.hpp"

namespace zelvora::helper {
namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// One redirect more ends the transfer with a curl error, which Perform reports under the code
// "transport".
constexpr long kMaxRedirects = 10;

// Concurrent first callers wait in call_once until the set-up has finished, so no transfer starts
// on a half-initialised library.
void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
  std::string body;
  std::size_t limit = 0;
  bool overflowed = false;
};

// curl may call this many times per answer. A chunk that would pass the limit is dropped whole,
// while a body of exactly the limit is accepted: with a limit of 100 and 90 bytes held, 10 more
// fit and 11 end the transfer.
std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  if (sink->body.size() + bytes > sink->limit) {
    // The flag lets Perform tell this deliberate stop from other write errors.
    sink->overflowed = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body.append(data, bytes);
  return bytes;
}

// Checks that curl can use the URL before any request is made; the reason names no part of the URL.
std::optional<std::string> UrlProblem(const std::string& url, const TransportPolicy& policy) {
  UrlHandle handle(curl_url(), &curl_url_cleanup);
  if (!handle) return "out of memory";
  const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) return curl_url_strerror(code);
  char* scheme = nullptr;
  curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0);
  const std::string lower = scheme ? scheme : "";
  curl_free(scheme);
  if (!SchemeAllowed(lower, policy)) return "unsupported protocol scheme \"" + lower + "\"";
  return std::nullopt;
}

// A failed transfer may still carry the part of the body that arrived, which HTTPGet passes on.
// The status is meaningful only when error is empty.
struct Reply {
  std::string body;
  std::optional<std::string> error;  // transport failure, safe to log
  long status = 0;
  std::string_view code = "transport";  // the error's code when `error` is set
};

// One request with every safety setting; `post_body` null means GET.
Reply Perform(const std::string& url, const std::string* post_body, curl_slist* headers,
              const HttpLimits& limits) {
  GlobalInitOnce();
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return {"", "curl could not start"};
  BodySink sink{"", limits.max_body_bytes, false};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  ApplyTransportPolicy(h, limits.transport);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM for resolver time limits
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (headers != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  AddressGate gate{.reach = limits.reach, .allowed_internal = limits.allowed_internal};
  InstallAddressGate(h, gate);
  if (post_body != nullptr) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  }
  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // a declared length over the limit stops before the body (FILESIZE_EXCEEDED); an undeclared one in the sink
  if (sink.overflowed || code == CURLE_FILESIZE_EXCEEDED) {
    return {std::move(sink.body), "response body larger than the limit"};
  }
  if (code != CURLE_OK && gate.refused) return {"", "the URL points to an internal address", 0, "refused"};
  if (code == CURLE_OPERATION_TIMEDOUT)
    return {std::move(sink.body), curl_easy_strerror(code), status, "timeout"};
  if (code != CURLE_OK) return {std::move(sink.body), curl_easy_strerror(code), status};
  return {std::move(sink.body), std::nullopt, status};
}

// `Post "https://host/…": reason`: the request's form without path, query or credentials.
std::string Describe(std::string_view verb, const std::string& url, const std::string& reason) {
  // Both the request line and the reason end up in logs and errors, so the URL goes through
  // RedactedUrl first.
  return std::string(verb) + " \"" + RedactedUrl(url) + "/…\": " + reason;
}

Result<std::string> Post(const std::string& url, std::string_view json, std::string_view authorization,
                         const HttpLimits& limits) {
  if (const auto problem = UrlProblem(url, limits.transport)) {
    const auto text = Describe("Post", url, *problem);
    logger::Log("Error http", text);
    return MakeError("bad_url", text);
  }
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
  if (!authorization.empty())
    list = curl_slist_append(list, ("Authorization: " + std::string(authorization)).c_str());
  HeaderList headers(list, &curl_slist_free_all);
  const std::string body(json);
  auto reply = Perform(url, &body, headers.get(), limits);
  if (reply.error) return MakeError("transport", "Error post data: " + Describe("Post", url, *reply.error));
  return std::move(reply.body);
}

}  // namespace

Result<HttpReply> HTTPPostWithHeaders(std::string_view url, std::string_view body, const HttpHeaders& headers,
                                      const HttpLimits& limits) {
  const std::string target(url);
  if (const auto problem = UrlProblem(target, limits.transport))
    return MakeError("bad_url", Describe("Post", target, *problem));
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    // A header line must stay one line: a value carrying CR/LF would smuggle extra headers.
    if (name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      curl_slist_free_all(list);
      return MakeError("bad_header", "header name or value with a line break");
    }
    list = curl_slist_append(list, (name + ": " + value).c_str());
  }
  HeaderList header_list(list, &curl_slist_free_all);
  const std::string text(body);
  auto reply = Perform(target, &text, header_list.get(), limits);
  if (reply.error) return MakeError(std::string(reply.code), Describe("Post", target, *reply.error));
  return HttpReply{reply.status, std::move(reply.body)};
}

std::string GetDomainFromUrl(std::string_view url) {
  UrlHandle handle(curl_url(), &curl_url_cleanup);
  const std::string text(url);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return "";
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return "";
  std::string out = host;
  curl_free(host);
  if (out.rfind("www.", 0) == 0) out.erase(0, 4);
  return out;
}

std::string RedactedUrl(std::string_view url) {
  UrlHandle handle(curl_url(), &curl_url_cleanup);
  const std::string text(url);
  // The failure text doubles as a signal: UrlForLog compares against this exact string, so the two
  // must change together.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return "(invalid URL)";
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(handle.get(), CURLUPART_HOST, &host, 0);
  curl_url_get(handle.get(), CURLUPART_PORT, &port, 0);
  std::string out = std::string(scheme ? scheme : "") + "://" + (host ? host : "");
  if (port != nullptr) out += std::string(":") + port;
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  return out;
}

std::string UrlForLog(std::string_view url) {
  const auto origin = RedactedUrl(url);
  if (origin == "(invalid URL)") return origin;
  UrlHandle handle(curl_url(), &curl_url_cleanup);
  const std::string text(url);
  char* path = nullptr;
  char* query = nullptr;
  if (handle && curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    curl_url_get(handle.get(), CURLUPART_PATH, &path, 0);
    curl_url_get(handle.get(), CURLUPART_QUERY, &query, 0);
  }
  std::string out = origin + (path ? path : "");
  if (query != nullptr) {
    // The names stay (they tell which parameters were there), every value is hidden.
    std::string_view rest(query);
    char separator = '?';
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      const auto pair = rest.substr(0, amp);
      out += separator;
      out += pair.substr(0, pair.find('='));
      if (pair.find('=') != std::string_view::npos) out += "=***";
      separator = '&';
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  curl_free(path);
  curl_free(query);
  return out;
}

std::string HTTPGet(std::string_view url, const HttpLimits& limits) {
  const std::string target(url);
  if (const auto problem = UrlProblem(target, limits.transport)) {
    logger::Log(Describe("Get", target, *problem));
    return "";
  }
  auto reply = Perform(target, nullptr, nullptr, limits);
  if (reply.error) logger::Log(Describe("Get", target, *reply.error));
  return std::move(reply.body);
}

Result<std::string> HTTPPost2(std::string_view url, std::string_view json, const HttpLimits& limits) {
  return Post(std::string(url), json, "", limits);
}

std::string HTTPPostWithAuthorization(std::string_view url, std::string_view json,
                                      std::string_view authorization, const HttpLimits& limits) {
  auto reply = Post(std::string(url), json, authorization, limits);
  if (!reply) {
    // The remaining code, "bad_url", was already logged by Post.
    if (reply.error().code == "transport") logger::Log(reply.error().text);
    return "";
  }
  return std::move(reply.value());
}

}  // namespace zelvora::helper
