// tests/support/api_client.cpp: see api_client.hpp.
#include "support/api_client.hpp"

#include <curl/curl.h>

namespace zelvora::testsupport {
namespace {

// Sends one blocking HTTP request per call through libcurl and hands back the reply body. ApiText
// does the transfer, with Collect appending each received chunk to the string; ApiCall parses that
// text and MetricSample searches it. The HTTP status is not examined, so an error reply comes back
// as its body like any other.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One call; the body, and the HTTP status in *status when given.
std::optional<std::string> Perform(int port, const std::string& method, const std::string& target,
                                   const std::string& bearer, const std::string& json_body, long* status) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::nullopt;
  std::string body;
  const auto url = "http://127.0.0.1:" + std::to_string(port) + target;
  curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + bearer).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!json_body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json_body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const auto result = curl_easy_perform(curl);
  if (status != nullptr) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK) return std::nullopt;
  return body;
}

}  // namespace

std::optional<std::string> ApiText(int port, const std::string& method, const std::string& target,
                                   const std::string& bearer, const std::string& json_body) {
  return Perform(port, method, target, bearer, json_body, nullptr);
}

ApiReply ApiExchange(int port, const std::string& method, const std::string& target,
                     const std::string& bearer, const std::string& json_body) {
  ApiReply reply;
  const auto body = Perform(port, method, target, bearer, json_body, &reply.status);
  reply.body = body ? nlohmann::json::parse(*body, nullptr, false) : nlohmann::json();
  return reply;
}

nlohmann::json ApiCall(int port, const std::string& method, const std::string& target,
                       const std::string& bearer, const std::string& json_body) {
  const auto body = ApiText(port, method, target, bearer, json_body);
  if (!body) return nullptr;
  // With exceptions off, malformed text gives a discarded value, for which is_object() is false.
  return nlohmann::json::parse(*body, nullptr, false);
}

double MetricSample(int port, const std::string& bearer, const std::string& series) {
  const auto text = ApiText(port, "GET", "/metrics", bearer).value_or("");
  // A match counts only at the start of a line and when a space follows the series. For
  // "sent_total", the text "x_sent_total 4\nsent_total 7" skips the first hit and gives 7.
  for (auto at = text.find(series + " "); at != std::string::npos; at = text.find(series + " ", at + 1)) {
    if (at == 0 || text[at - 1] == '\n') return std::stod(text.substr(at + series.size() + 1));
  }
  return 0.0;
}

}  // namespace zelvora::testsupport
