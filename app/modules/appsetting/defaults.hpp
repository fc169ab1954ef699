// app/modules/appsetting/defaults.hpp: the settings every installation starts with.
//
// Deployment values that must not be built into the program come from the configuration file and are empty
// when it does not set them:
//   update.repo_public_key   PEM text of the update service's RSA public key  -> app.repo_public_key
//   template.assets_host     host that serves the dashboard's scripts/styles  -> server.assets_url
//   ("//host/")
// The initial operator password is generated per installation; only its bcrypt hash is stored.
// Thread: any.
#pragma once

#include <string>
#include <vector>

namespace zelvora::appsetting {

struct DefaultSetting {
  std::string key;
  std::string data_type;  // "string", "bool", "int" or "int64": informative only
  std::string value;
};

struct DefaultSettingList {
  std::vector<DefaultSetting> entries;  // in insertion order
  std::string initial_password;         // the plain password behind app.password's hash: print, never store
};

// Builds the list; every generated value (keys, tokens, identifiers, key pair, password) is fresh per call.
DefaultSettingList DefaultSettings();

// The built-in page shells stored in server.template_auth and server.template_dashboard.
std::string BuiltinAuthTemplate();
std::string BuiltinDashboardTemplate();

// Fetches each empty page template (server.template_auth, server.template_dashboard) from the template
// server, the configuration key template.server_url: over https only, redirects included, so no one on
// the path can write the dashboard page (which carries an access token). Without an https address
// nothing is fetched and the templates stay as they are (the built-in ones, by default). A failed fetch
// stores what came back (an empty text: the next start tries again).
void FetchTemplates();

// Tells the operator the generated password on standard output with the command that changes it (this
// program, this configuration file), and writes both once to the private file initial-password.txt (0600)
// beside the configuration file, whose path it prints.
void PrintInitialPassword(const std::string& password);

}  // namespace zelvora::appsetting
