// app/modules/appserver/api/authrouter/authrouter.cpp: see authrouter.hpp.
#include "modules/appserver/api/authrouter/authrouter.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <optional>
#include <semaphore>

#include "helper/httpclient.hpp"
#include "helper/identity.hpp"
#include "helper/password.hpp"
#include "helper/random.hpp"
#include "helper/textshape.hpp"
#include "helper/timeutil.hpp"
#include "helper/web_request.hpp"
#include "model/model.hpp"
#include "modules/apiauth/apiauth.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/access.hpp"
#include "modules/utils/rate_limit.hpp"
#include "modules/utils/reply.hpp"
#include "modules/utils/telegram.hpp"
#include "modules/utils/urls.hpp"

namespace zelvora::appserver::api::authrouter {
namespace {

using utils::Envelope;
using utils::SendJSON;

// bcrypt checks that may run at once; others are answered 429. Two keeps one core free for the rest.
std::counting_semaphore<> bcrypt_slots{2};
// 900 seconds are 15 minutes. The value is added once, when the code is stored; validation then
// compares the stored expiry with the current time, so a change here does not affect codes already
// issued.
constexpr std::chrono::seconds kOtpLifetime{900};
// Expired codes are kept a day (a trace of what was asked), then deleted.
constexpr std::chrono::hours kOtpKeepAfterExpiry{24};

// Failed logins per (address, login name): 5 free tries, then a wait that doubles per failure up to 15
// minutes. Keyed by both so that guesses from many addresses slow down each guesser and never lock the
// operator out at their own address (a count over all addresses would).
utils::BackOff failed_logins({.free_failures = 5,
                              .first_delay = std::chrono::seconds{1},
                              .max_delay = std::chrono::seconds{900},
                              .forget_after = std::chrono::seconds{3600}});
// The one answer to a wrong login name, a wrong password or both: it must not tell which was wrong.
constexpr std::string_view kWrongCredentials = "Username atau password salah";
constexpr std::string_view kEverywhere = "*";
utils::WindowCounter otp_requests_by_address(kMaxOtpRequestsPerAddressHour, std::chrono::hours{1});
utils::WindowCounter otp_requests_everywhere(kMaxOtpRequestsPerHour, std::chrono::hours{1});

// HTTP 429 with the envelope and Retry-After: the client should come back later, nothing was checked.
void SendTooMany(Response& response, std::chrono::seconds retry_after, std::string message) {
  response.status = 429;
  response.SetHeader("Retry-After", std::to_string(std::max<std::int64_t>(1, retry_after.count())));
  SendJSON(response, Envelope{.code = 429, .message = std::move(message)});
}

// A new session: "<machine id>_<32 hex>", stored as the only valid one and handed to the browser.
void StartSession(Response& response) {
  const auto token = helper::GetMachineID() + "_" + helper::RandomString();
  response.AddCookie({.name = "_rivoza_token", .value = token, .max_age = utils::kCookieLifetime});
  // Both login ways write this one setting, so a login in a second browser replaces the token of
  // the first.
  appsetting::Set("app.web_session", token);
  appsetting::ReloadIfChanged();
}

void sendNotification(const std::string& code) {
  const auto bot = utils::SettingOrEmpty("telegramlog.bot_token");
  const auto chat = utils::SettingOrEmpty("telegramlog.user_id");
  if (bot.empty() || chat.empty()) return;
  const nlohmann::json message = {{"chat_id", chat},
                                  {"parse_mode", "HTML"},
                                  {"text", "<b>" + code + "</b> \nUse this code to log in to your account."}};
  auto reply = helper::HTTPPost2(utils::TelegramApiUrl() + "/bot" + bot + "/sendMessage", message.dump());
  if (!reply) return logger::Log("Bot error:", reply.error().text);
  logger::Log("Bot response:", *reply);
}

// Gives the expiry in the zone of WaktuSekarang(), with its offset, so the client can place the
// instant whatever its own zone is.
std::string ExpiryText(orm::Time expire_at) {
  const auto local = date::make_zoned(helper::WaktuSekarang().get_time_zone(), expire_at);
  auto text = date::format("%Y-%m-%dT%H:%M:%S%z", local);  // "+0700"
  text.insert(text.size() - 2, ":");                       // RFC 3339 wants "+07:00"
  return text;
}

// The name is joined into the SQL text, where a placeholder cannot stand, so it is quoted here;
// values go in through "?".
std::string OtpTable() {
  return orm::QuoteName(orm::TableName(model::kLoginOtp));
}

// Why a new code may not be issued now (nullopt: it may). Deletes long-expired codes on the way, so the
// table holds at most a day's worth of requests.
std::optional<std::string> OtpRequestRefusal(const Request& request, const std::string& identity) {
  const auto table = OtpTable();
  (void)orm::Exec("DELETE FROM " + table + " WHERE expire_at < ?", {orm::Now() - kOtpKeepAfterExpiry});
  // Counts codes that could still be used. Expired, failed and successful ones do not hold up a
  // new request.
  auto pending = orm::Query(
      "SELECT COUNT(*) AS n FROM " + table + " WHERE identity = ? AND login_status = ? AND expire_at > ?",
      {orm::Text(identity), orm::Text("pending"), orm::Now()});
  if (pending && !pending->empty() && pending->front().IntOf("n") >= kMaxPendingOtpPerIdentity)
    return "Too many pending codes, use one or wait until they expire";
  // The order matters: when the address has no request left, || stops there and the shared count
  // is not touched. One busy address thus cannot use up everyone's share with refused requests.
  if (!otp_requests_by_address.TryTake(request.remote_ip) || !otp_requests_everywhere.TryTake(kEverywhere))
    return "Too many code requests, try again later";
  return std::nullopt;
}

}  // namespace

// Answers at once instead of waiting for a slot. kBusy says nothing about the password and must
// not be counted as a wrong one. With no stored hash there is nothing to match, so no slot is
// taken.
PasswordVerdict CheckPasswordNow(const std::string& password) {
  const auto hash = utils::SettingOrEmpty("app.password");
  if (hash.empty()) return PasswordVerdict::kMismatch;
  if (!bcrypt_slots.try_acquire()) return PasswordVerdict::kBusy;
  const bool ok = helper::CheckPasswordHash(password, hash);
  // Each acquired slot must be given back; a return added between acquire and release would lose
  // one of the two for good.
  bcrypt_slots.release();
  return ok ? PasswordVerdict::kMatch : PasswordVerdict::kMismatch;
}

// Folds kBusy into false. A caller that has to tell a wrong password from an occupied checker
// needs CheckPasswordNow.
bool periksaPassword(const std::string& password) {
  return CheckPasswordNow(password) == PasswordVerdict::kMatch;
}

void ResetLoginLimits() {
  failed_logins.Clear();
  otp_requests_by_address.Clear();
  otp_requests_everywhere.Clear();
}

std::string randomCode() {
  // Six bytes suffice when none is redrawn; each rejected one costs a further single-byte draw in
  // the loop.
  const auto bytes = helper::SecureRandomBytes(6);
  std::string code;
  // 252 = 9 * 28: values from 252 up are redrawn so every digit 1-9 is equally likely.
  for (std::size_t i = 0; code.size() < 6; ++i) {
    const auto byte =
        static_cast<unsigned char>(i < bytes.size() ? bytes[i] : helper::SecureRandomBytes(1)[0]);
    // Byte 0 gives "1", 100 gives "2" (100 % 9 = 1) and 251 gives "9" (251 % 9 = 8). Without the
    // bound, 252 to 255 would favour "1" to "4". Zero does not occur, so there are 9^6 = 531441
    // codes.
    if (byte < 252) code += static_cast<char>('1' + byte % 9);
  }
  return code;
}

// Ties a code to the CSRF value of the request that asked for it. Validation computes the same
// value again, so a client whose value has changed in between no longer finds its code.
std::string GenerateIdentity(const Request& request) {
  return helper::Csrf(request);
}

void LoginRoute(Request& request, Response& response) {
  if (utils::IsLoggedIn(request))
    return SendJSON(response, Envelope{.code = 400, .message = "Already logged in", .success = false});
  auto fields = request.Fields();
  if (!fields) return SendJSON(response, Envelope{.code = 400, .message = "Request error"});
  const auto login_name = fields->Get("login");
  // The name is bounded so that a guesser cannot grow the table with long keys.
  const auto guesser = request.remote_ip + "|" + login_name.substr(0, 256);
  const auto wait = failed_logins.WaitFor(guesser);
  if (wait.count() > 0) return SendTooMany(response, wait, "Too many failed logins, try again later");
  const auto verdict = CheckPasswordNow(fields->Get("password"));
  if (verdict == PasswordVerdict::kBusy)
    return SendTooMany(response, std::chrono::seconds{1}, "Too many logins at once, try again later");
  nlohmann::json errors = nlohmann::json::object();
  const auto login = utils::SettingOrEmpty("app.login");
  const bool name_ok = !login.empty() && helper::SecretEquals(login_name, login);
  if (!name_ok || verdict != PasswordVerdict::kMatch) {
    errors["login"].push_back(kWrongCredentials);
    failed_logins.Failed(guesser);
  }
  if (!helper::ValidateCsrfToken(request, fields->Get("csrf")))
    errors["csrf"].push_back("CSRF token invalid");
  if (!errors.empty()) return SendJSON(response, nlohmann::json{{"code", 404}, {"errors", errors}});
  failed_logins.Succeeded(guesser);

  StartSession(response);
  auto api_url = utils::SettingOrEmpty("server.rest_api_url");
  if (api_url.size() > 4 && api_url.starts_with(":")) api_url = "http://localhost" + api_url;
  nlohmann::json reply = {{"code", 200}, {"message", "Login successfully"}};
  utils::SetPath(reply, "data.api_url", api_url);
  utils::SetPath(reply, "data.api_key", utils::SettingOrEmpty("app.device_api_key"));
  SendJSON(response, reply);
}

void LogOutRoute(Request& request, Response& response) {
  // A link or image on any page could sign the operator out by GET: only POST does (and the cross-site
  // guard checks where a POST comes from). Other methods change nothing and say so in the envelope, with
  // HTTP 200 like every refusal of this API (clients read `code`).
  if (request.method != "POST") {
    response.SetHeader("Allow", "POST");
    return SendJSON(response, Envelope{.code = 405, .message = "Method Not Allowed", .success = false});
  }
  if (!apiauth::HoldsSession(request))
    return SendJSON(response, Envelope{.code = 401, .message = "Unauthorized", .success = false});
  appsetting::Set("app.web_session", "");
  appsetting::ReloadIfChanged();
  response.ClearCookie("_rivoza_token");
  SendJSON(response, Envelope{.code = 200, .message = "Logged out successfully"});
}

void LoginOTPController(Request& request, Response& response) {
  auto fields = request.Fields();
  if (!fields) return SendJSON(response, Envelope{.code = 400, .message = "Message format error"});
  nlohmann::json errors = nlohmann::json::object();
  const auto login = fields->Get("login");
  if (login.empty() || !helper::IsEmailAddress(login))
    errors["login"].push_back("Login must be a valid email address");
  // Independent of the check above, so one input can collect two messages: "abc" is no email
  // address and may also differ from the stored login.
  if (login != utils::SettingOrEmpty("app.login")) errors["login"].push_back("Email not found");
  if (!helper::ValidateCsrfToken(request, fields->Get("csrf")))
    errors["csrf"].push_back("Csrf token invalid");
  if (!errors.empty())
    return SendJSON(response, Envelope{.code = 400, .message = "Validation failed", .errors = errors});

  const auto identity = GenerateIdentity(request);
  // Checked after validation, so a request with a wrong login or CSRF token takes nothing from the
  // hourly counts. Each refusal asks for an hour's wait, whichever limit was hit.
  if (auto refused = OtpRequestRefusal(request, identity))
    return SendTooMany(response, std::chrono::hours{1}, *refused);
  const auto code = randomCode();
  // The client gets this id in the reply, while the code itself goes out by the bot message alone;
  // validation needs both.
  const auto sid = helper::UUIDv4();
  const auto expire_at = orm::Now() + kOtpLifetime;
  auto inserted = orm::Insert(model::kLoginOtp, {{"code", orm::Text(code)},
                                                 {"_id", orm::Text(sid)},
                                                 {"identity", orm::Text(identity)},
                                                 {"expire_at", expire_at},
                                                 {"login_status", orm::Text("pending")},
                                                 {"attempts", orm::Int(0)}});
  if (!inserted) {
    logger::Log("Login OTP insert failed:", inserted.error().text);
    return SendJSON(
        response,
        Envelope{.code = 400, .message = "Login with OTP code failed", .errors = nlohmann::json::object()});
  }
  // Sent after the insert, so a code that arrives belongs to a stored row. The reply is a success
  // even when sending failed.
  sendNotification(code);
  nlohmann::json reply = {{"code", 200}, {"message", "Success"}};
  utils::SetPath(reply, "data.token", sid);
  utils::SetPath(reply, "data.expire_at", ExpiryText(expire_at));
  SendJSON(response, reply);
}

// Finds the code row, spends one try, compares the code and then marks the row used, in that
// order. The conditional updates, not the values read first, decide between requests that arrive
// together.
void ValidateLoginOTPController(Request& request, Response& response) {
  auto fields = request.Fields();
  if (!fields) return SendJSON(response, Envelope{.code = 400, .message = "Message format error"});
  if (!helper::ValidateCsrfToken(request, fields->Get("csrf")))
    return SendJSON(response, Envelope{.code = 400,
                                       .message = "Validation failed",
                                       .errors = nlohmann::json{{"csrf", {"Csrf token invalid"}}}});
  const auto table = OtpTable();
  // The id alone is not enough: the identity must match, and the row must be pending and
  // unexpired. All other cases get the same "not found" answer.
  auto rows = orm::Query("SELECT id, code, attempts FROM " + table +
                             " WHERE _id = ? AND identity = ? AND expire_at > ? AND login_status = ? "
                             "ORDER BY id LIMIT 1",
                         {orm::Text(request.Param("sid")), orm::Text(GenerateIdentity(request)), orm::Now(),
                          orm::Text("pending")});
  if (!rows || rows->empty()) return SendJSON(response, Envelope{.code = 404, .message = "Code not found"});
  const auto& row = rows->front();
  const auto id = row.IntOf("id");
  // Closes the row and sends the reply itself, so callers return straight after it. A closed row
  // is no longer pending and later requests do not find it.
  const auto mark_failed = [&] {
    (void)orm::Exec("UPDATE " + table + " SET login_status = ?, updated_at = ? WHERE id = ?",
                    {orm::Text("failed"), orm::Now(), orm::Int(id)});
    SendJSON(response, Envelope{.code = 400, .message = "OTP validation failed multiple times"});
  };
  // With five tries, the fifth wrong code still gets the ordinary error and leaves attempts at 5;
  // the sixth request stops here and closes the row.
  if (row.IntOf("attempts") >= kMaxOtpAttempts) return mark_failed();
  // Claim one try atomically: of concurrent validations only those that still find attempts < 5 get one.
  auto claimed = orm::Exec("UPDATE " + table + " SET attempts = attempts + 1, updated_at = ? " +
                               "WHERE id = ? AND attempts < ? AND login_status = ?",
                           {orm::Now(), orm::Int(id), orm::Int(kMaxOtpAttempts), orm::Text("pending")});
  if (!claimed || *claimed == 0) return mark_failed();
  // The try is already spent at this point, so a wrong code costs one even when several requests
  // run at once.
  if (!helper::SecretEquals(fields->Get("code"), row.TextOf("code")))
    return SendJSON(
        response,
        Envelope{.code = 400,
                 .message = "Failed to validate OTP code. Please ensure you have entered the correct "
                            "code and try again"});
  // Only one request may turn a pending code into a session.
  auto used =
      orm::Exec("UPDATE " + table + " SET login_status = ?, updated_at = ? WHERE id = ? AND login_status = ?",
                {orm::Text("success"), orm::Now(), orm::Int(id), orm::Text("pending")});
  // Two requests with the right code can both get this far. The first changes the row; the second
  // finds it no longer pending, changes 0 rows and gets no session.
  if (!used || *used == 0) return SendJSON(response, Envelope{.code = 404, .message = "Code not found"});
  StartSession(response);
  SendJSON(response, Envelope{.code = 200, .message = "Success"});
}

// The ":sid" part must keep its name, since validation reads it by that name. Logout accepts every
// method, while the login steps accept POST.
void SetRouter(Router& router) {
  router.Post("/api/login", LoginRoute);
  router.All("/api/logout", LogOutRoute);
  router.Post("/api/login-otp", LoginOTPController);
  router.Post("/api/login-otp/:sid", ValidateLoginOTPController);
}

}  // namespace zelvora::appserver::api::authrouter
