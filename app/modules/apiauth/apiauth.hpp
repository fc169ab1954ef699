// app/modules/apiauth/apiauth.hpp: access tokens: an RSA-sealed record binding the API key to a client
// kind, an address and (for the dashboard) the current session.
// Token text = base64(RSA PKCS#1 v1.5 under app.rsa_public_key (JSON of the record)). Tokens are stored
// nowhere: one stays valid while the values it embeds stay current and the key pair is unchanged.
// Thread: any.
#pragma once

#include <string>

#include "helper/result.hpp"
#include "modules/appserver/request.hpp"

namespace zelvora::apiauth {

struct DataOtorisasi {
  std::string Client;   // "web", "android_app" or "wp_plugin"
  std::string ApiKey;   // the API key the client holds
  std::string IP;       // the client address the token was made for
  std::string Session;  // "web": the dashboard session at issue time

  // The token text, or the encryption error (e.g. the record is over 245 bytes of JSON).
  helper::Result<std::string> Encrypt() const;
  // True when the record authorises this request (rules per client kind; an empty API key never does).
  bool Validated(const appserver::Request& request) const;
};

// The record sealed in a token, or the error of the step that failed (base64, RSA, JSON).
helper::Result<DataOtorisasi> Decrypt(const std::string& token);

// A "web" token for this browser: the current API key, its address and the current session.
helper::Result<std::string> BuildWebToken(const appserver::Request& request);

// True when the bearer token is the API key itself, or an access token that Validated accepts.
bool IsRequestAPIValidated(const appserver::Request& request);

// True when the request holds the dashboard session: by its cookies (utils::IsLoggedIn) when it carries no
// Authorization header, else by that header alone, which must hold a "web" access token of the current
// session (what the dashboard's pages send with every call).
bool HoldsSession(const appserver::Request& request);

}  // namespace zelvora::apiauth
