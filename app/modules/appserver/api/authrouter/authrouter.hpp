// app/modules/appserver/api/authrouter/authrouter.hpp: dashboard sign-in and sign-out.
//
// One operator account (app.login + the bcrypt hash app.password) and one valid session at a time
// (app.web_session): every successful sign-in replaces it, sign-out empties it.
// One-time codes: a LoginOtp row per request, bound to the browser (identity = its form token), valid
// 15 minutes, "pending" -> "success" (used) or "failed" (too many tries). At most five wrong tries per
// code, even under concurrent validation: each try first claims an attempt with one conditional UPDATE
// (attempts < 5), so two requests can never both take the fifth.
// bcrypt (cost 14, ~1 s of CPU) runs behind a small semaphore so that password guesses cannot occupy
// every worker and core at once.
// Thread: handlers run on workers, any number at once.
#pragma once

#include <string>

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::authrouter {

void LoginRoute(Request& request, Response& response);
void LogOutRoute(Request& request, Response& response);
void LoginOTPController(Request& request, Response& response);
void ValidateLoginOTPController(Request& request, Response& response);

// True when password matches the stored bcrypt hash (an empty or malformed hash never matches).
bool periksaPassword(const std::string& password);
// Six characters, each a random digit from "1" to "9".
std::string randomCode();
// The browser identity a code is bound to: the request's form token.
std::string GenerateIdentity(const Request& request);

// Registers the routes of this group (in the route table's order).
void SetRouter(Router& router);

// Attempts a code allows before it is marked failed.
inline constexpr int kMaxOtpAttempts = 5;

}  // namespace zelvora::appserver::api::authrouter
