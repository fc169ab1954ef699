// app/modules/appserver/api/authrouter/authrouter.hpp: dashboard sign-in and sign-out.
//
// One operator account (app.login + the bcrypt hash app.password) and one valid session at a time
// (app.web_session): every successful sign-in replaces it, sign-out empties it.
// One-time codes: a LoginOtp row per request, bound to the browser (identity = its form token), valid
// 15 minutes, "pending" -> "success" (used) or "failed" (too many tries). At most five wrong tries per
// code, even under concurrent validation: each try first claims an attempt with one conditional UPDATE
// (attempts < 5), so two requests can never both take the fifth.
// A failed password login does not tell a wrong name from a wrong password (one text for both), and
// failures slow down each (address, login name) pair on its own.
// bcrypt (cost 14, ~1 s of CPU) runs behind a small semaphore so that password guesses cannot occupy
// every worker and core at once.
// Thread: handlers run on workers, any number at once.
#pragma once

#include <string>

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::authrouter {

void LoginRoute(Request& request, Response& response);
// POST only: any other method gets `code` 405 (HTTP 200, Allow: POST) and signs nobody out.
void LogOutRoute(Request& request, Response& response);
void LoginOTPController(Request& request, Response& response);
void ValidateLoginOTPController(Request& request, Response& response);

// True when password matches the stored bcrypt hash (an empty or malformed hash never matches, and
// neither does any password while every bcrypt slot is taken).
bool periksaPassword(const std::string& password);

// bcrypt costs about a second of one core; a few slots keep the other requests served. A check that
// finds no free slot is not queued (a queue of waiting logins would hold every worker): it is kBusy.
enum class PasswordVerdict { kMatch, kMismatch, kBusy };
PasswordVerdict CheckPasswordNow(const std::string& password);

// Forgets the failed-login back-off and the code request counts (tests start every case afresh).
void ResetLoginLimits();
// Six characters, each a random digit from "1" to "9".
std::string randomCode();
// The browser identity a code is bound to: the request's form token.
std::string GenerateIdentity(const Request& request);

// Registers the routes of this group (in the route table's order).
void SetRouter(Router& router);

// Attempts a code allows before it is marked failed.
inline constexpr int kMaxOtpAttempts = 5;
// Unexpired pending codes one browser identity may hold; a further request is refused until one is used,
// failed or expired.
inline constexpr int kMaxPendingOtpPerIdentity = 3;
// Code requests per hour from one address, and from everyone together (each sends a Telegram message).
inline constexpr int kMaxOtpRequestsPerAddressHour = 10;
inline constexpr int kMaxOtpRequestsPerHour = 60;

}  // namespace zelvora::appserver::api::authrouter
