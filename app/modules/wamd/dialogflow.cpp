// app/modules/wamd/dialogflow.cpp: service-account token, its cache, and the detectIntent call.
#include "modules/wamd/dialogflow.hpp"
#include "helper/json_input.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "helper/encoding.hpp"
#include "helper/httpclient.hpp"
#include "helper/shortcode.hpp"
#include "helper/urlescape.hpp"
#include "modules/appconfig/appconfig.hpp"

namespace zelvora::wamd {
namespace {

using nlohmann::json;

// Both endpoint defaults give way to configuration through ConfigOr. The token URL does double
// duty: AccessToken posts to it and also names it as the audience inside the signed claims.
constexpr std::string_view kDefaultTokenUrl = "https://oauth2.googleapis.com/token";
constexpr std::string_view kDefaultApiUrl = "https://dialogflow.googleapis.com";
constexpr std::string_view kScope = "https://www.googleapis.com/auth/dialogflow";
// Validity requested in the JWT's exp claim, and the assumed token lifetime when the endpoint's
// answer has no expires_in.
constexpr auto kTokenLifetime = std::chrono::seconds(3600);
// A token is renewed this long before it expires, so no call starts with one about to lapse.
constexpr auto kTokenMargin = std::chrono::seconds(60);
// Upper bound on what DetectIntentText reads from the credentials file; bytes beyond it are
// ignored, so a longer JSON document would be cut and fail to parse.
constexpr std::size_t kMaxCredentialsBytes = 64 * 1024;
const helper::HttpLimits kLimits{.timeout = std::chrono::seconds(15),
                                 .connect_timeout = std::chrono::seconds(5),
                                 .max_body_bytes = 1024 * 1024};

// The deadline already has kTokenMargin taken off, so a reader only compares it with the current
// time. It uses the steady clock, which wall-clock adjustments don't move.
struct CachedToken {
  std::string token;
  std::chrono::steady_clock::time_point expires;
};
std::mutex token_mutex;                     // guards: tokens
std::map<std::string, CachedToken> tokens;  // client e-mail + token URL -> token

// An empty configured value counts as unset, so a key can't be used to blank out an endpoint.
std::string ConfigOr(std::string_view key, std::string_view fallback) {
  auto value = appconfig::GetString(key);
  return value.empty() ? std::string(fallback) : value;
}

// JWT parts use the URL-safe Base64 alphabet without padding. The bytes FB FF encode to "+/8=" and
// leave here as "-_8".
std::string Base64Url(std::string_view bytes) {
  auto text = helper::Base64Encode(bytes);
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// Returns the cached token while it is fresh; otherwise signs a new assertion, trades it at the
// token endpoint and caches the answer. Errors are not cached, so the next call tries again.
helper::Result<std::string> AccessToken(const json& credentials) {
  const auto email = credentials.value("client_email", std::string());
  const auto key = credentials.value("private_key", std::string());
  if (email.empty() || key.empty())
    return helper::MakeError("dialogflow", "credentials without client_email/private_key");
  const auto token_url = ConfigOr("with_dialogflow.token_url", kDefaultTokenUrl);
  const auto cache_key = email + "\n" + token_url;
  {
    // The lock covers only the lookup and is released before the network call, so a slow token
    // endpoint doesn't hold up other threads. Two threads that miss together may both fetch a
    // token; the later store replaces the earlier one.
    std::lock_guard lock(token_mutex);
    auto it = tokens.find(cache_key);
    if (it != tokens.end() && std::chrono::steady_clock::now() < it->second.expires) return it->second.token;
  }
  // The claims need Unix time, hence the system clock here and the steady clock for the cache.
  // With now = 1700000000, exp becomes 1700003600.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const json claims = {{"iss", email},
                       {"scope", kScope},
                       {"aud", token_url},
                       {"iat", now},
                       {"exp", now + kTokenLifetime.count()}};
  auto jwt = SignJwtRs256(claims.dump(), key);
  if (!jwt) return jwt.error();
  // The body is form-encoded, where "&" and "=" separate fields, so both values are escaped.
  const std::string form =
      "grant_type=" + helper::QueryEscape("urn:ietf:params:oauth:grant-type:jwt-bearer") +
      "&assertion=" + helper::QueryEscape(*jwt);
  auto reply = helper::HTTPPostWithHeaders(token_url, form,
                                           {{"Content-Type", "application/x-www-form-urlencoded"}}, kLimits);
  if (!reply) return reply.error();
  const auto answer = helper::ParseJsonInput(reply->body);
  // The token's type is checked before get<std::string>(), which throws on anything but a string.
  // The error carries the status alone, never the reply body.
  if (reply->status != 200 || !answer.is_object() || !answer.contains("access_token") ||
      !answer["access_token"].is_string()) {
    return helper::MakeError("dialogflow", "token endpoint answered " + std::to_string(reply->status));
  }
  // An expires_in of 3599 makes the entry usable for 3539 seconds. A value of 60 or less stores an
  // entry that has already lapsed, so the next call fetches again.
  std::int64_t lifetime = answer.value("expires_in", static_cast<std::int64_t>(kTokenLifetime.count()));
  CachedToken cached{answer["access_token"].get<std::string>(),
                     std::chrono::steady_clock::now() + std::chrono::seconds(lifetime) - kTokenMargin};
  std::lock_guard lock(token_mutex);
  tokens[cache_key] = cached;
  return cached.token;
}

// A string is returned as it is, because dump() would add quotes around it. Other values are
// wrapped as {"v": value} since the helper converts the members of an object; if that yields no
// "v", the JSON text is used.
std::string DefaultText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  auto as_map = helper::JsonStringToMapString(json{{"v", value}}.dump());
  return as_map && as_map->count("v") ? as_map->at("v") : value.dump();
}

}  // namespace

helper::Result<std::string> SignJwtRs256(const std::string& claims_json, const std::string& private_key_pem) {
  // The BIO reads straight from the caller's string without copying it, so private_key_pem must
  // outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())), &BIO_free);
  if (!bio) return helper::MakeError("jwt", "out of memory");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!pkey) return helper::MakeError("jwt", "private key unreadable");
  // The signature covers the two encoded parts joined by a dot, not the raw JSON, so this exact
  // string must also open the result.
  const std::string input = Base64Url(R"({"alg":"RS256","typ":"JWT"})") + "." + Base64Url(claims_json);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t length = 0;
  // With a null output buffer EVP_DigestSign only reports the largest signature size; the second
  // call below does the signing. The context is tested first because EVP_DigestSignInit needs a
  // valid one.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) != 1) {
    return helper::MakeError("jwt", "signing failed");
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    return helper::MakeError("jwt", "signing failed");
  }
  // The first call gave an upper bound, the second the real length. A 2048-bit RSA key gives 256
  // bytes, or 342 characters once encoded.
  signature.resize(length);
  return input + "." + Base64Url(signature);
}

void ForgetDialogflowTokens() {
  std::lock_guard lock(token_mutex);
  tokens.clear();
}

// The credentials file is read again on each call, so a replaced file takes effect without a
// restart. A token cached for the same e-mail and token URL is still used until its deadline.
helper::Result<DialogflowResult> DetectIntentText(const std::string& project_id,
                                                  const std::string& session_id, const std::string& text,
                                                  const std::string& language_code) {
  const auto path = appconfig::GetString("with_dialogflow.credentials_path");
  std::ifstream file(path, std::ios::binary);
  if (path.empty() || !file) return helper::MakeError("dialogflow", "Credentials file not found");
  if (project_id.empty() || session_id.empty()) {
    return helper::MakeError("dialogflow",
                             "Received empty project (" + project_id + ") or session (" + session_id + ")");
  }
  std::string content(kMaxCredentialsBytes, '\0');
  file.read(content.data(), static_cast<std::streamsize>(content.size()));
  // gcount() is what was really read; without the trim the unused rest of the buffer would reach
  // the parser as NUL bytes.
  content.resize(static_cast<std::size_t>(file.gcount()));
  const auto credentials = helper::ParseJsonInput(content);
  if (!credentials.is_object()) return helper::MakeError("dialogflow", "credentials file is not JSON");
  auto token = AccessToken(credentials);
  if (!token) return token.error();

  // Both ids are escaped as single path segments, so a "/" in a session id can't change the path.
  // Project "demo" and session "62812" end in /v2/projects/demo/agent/sessions/62812:detectIntent.
  const auto url = ConfigOr("with_dialogflow.api_url", kDefaultApiUrl) + "/v2/projects/" +
                   helper::PathSegmentEscape(project_id) + "/agent/sessions/" +
                   helper::PathSegmentEscape(session_id) + ":detectIntent";
  const json request = {{"queryInput", {{"text", {{"text", text}, {"languageCode", language_code}}}}}};
  // The replace handler swaps invalid UTF-8 in the user's text for U+FFFD; the default handler
  // would throw.
  auto reply = helper::HTTPPostWithHeaders(
      url, request.dump(-1, ' ', false, json::error_handler_t::replace),
      {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + *token}}, kLimits);
  if (!reply) return reply.error();
  const auto answer = helper::ParseJsonInput(reply->body);
  if (reply->status != 200 || !answer.is_object()) {
    return helper::MakeError("dialogflow", "detectIntent answered " + std::to_string(reply->status));
  }
  // Absent members fall back to empty values, so a 200 answer without queryResult gives an empty
  // result and not an error.
  const auto query = answer.value("queryResult", json::object());
  const auto intent = query.value("intent", json::object());
  DialogflowResult result;
  result.fulfillment_text = query.value("fulfillmentText", std::string());
  result.intent_display_name = intent.value("displayName", std::string());
  result.intent_name = intent.value("name", std::string());
  result.is_fallback = intent.value("isFallback", false);
  const auto parameters = query.value("parameters", json::object());
  // A "parameters" member that is present but null comes back as null, not as the default object,
  // hence the check.
  if (parameters.is_object()) {
    for (const auto& [name, value] : parameters.items()) result.parameters[name] = DefaultText(value);
  }
  return result;
}

}  // namespace zelvora::wamd
