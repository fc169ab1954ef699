// app/modules/wamd/dialogflow.hpp: Dialogflow (v2 Sessions API) intent detection over REST.
// Authentication is the service-account flow: the credentials file's private key signs a JWT (RS256), the
// token endpoint trades it for an access token, which is cached until shortly before it expires. Both
// endpoints are configuration keys (with_dialogflow.token_url, with_dialogflow.api_url) with Google's as
// defaults, so tests point them at loopback fakes. Nothing here logs the key or the token.
// Thread: any (the token cache is guarded).
#pragma once

#include <map>
#include <string>

#include "helper/result.hpp"

namespace zelvora::wamd {

struct DialogflowResult {
  bool is_fallback = false;
  std::string intent_display_name;
  std::string intent_name;
  std::map<std::string, std::string> parameters;  // values in their default text form
  std::string fulfillment_text;
};

// Errors: "Credentials file not found", "Received empty project (%s) or session (%s)", token or detect failures.
helper::Result<DialogflowResult> DetectIntentText(const std::string& project_id, const std::string& session_id,
                                                  const std::string& text, const std::string& language_code);

// A compact RS256 JWT for the claims, signed with the PEM private key. Exposed for tests.
helper::Result<std::string> SignJwtRs256(const std::string& claims_json, const std::string& private_key_pem);

// Forgets cached access tokens (tests).
void ForgetDialogflowTokens();

}  // namespace zelvora::wamd
