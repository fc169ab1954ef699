// tests/unit/http/app_fixture.cpp: see app_fixture.hpp.
#include "app_fixture.hpp"

#include "helper/password.hpp"
#include "helper/rsa.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appserver/api/authrouter/authrouter.hpp"
#include "modules/appserver/appserver.hpp"
#include "modules/appserver/web/templates.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/access.hpp"
#include "state/state.hpp"

namespace zelvora::testing {

// Builds and tears down the complete application around each test, with its config, database and
// uploads in a temporary folder. SetUp works in dependency order: the config names the database,
// the schema must exist before settings are stored, and the defaults are installed before some are
// replaced. The server is not started here, so a test can still change settings or add rows before
// calling StartServer.
void AppServerFixture::SetUp() {
  const auto db = (folder_.path() / "zelvora.db").string();
  folder_.Write("config.yaml", "app:\n  timezone: \"Asia/Jakarta\"\n  upload_folder: \"" +
                                   (folder_.path() / "uploads").string() +
                                   "\"\ndatabase:\n  connection: \"sqlite\"\n  file_path: \"" + db +
                                   "\"\n  prefix: \"zlv_\"\n");
  appconfig::LoadForTest((folder_.path() / "config.yaml").string());
  ASSERT_TRUE(orm::Open().ok());
  ASSERT_TRUE(orm::MigrateSchema().ok());
  appsetting::ResetForTest();
  appsetting::PrepareSettings();
  // A fresh key pair and a cheap password hash keep the suite fast; everything else is the defaults.
  const auto keys = helper::GenRsaKey();
  appsetting::Set("app.rsa_private_key", keys.private_pem);
  appsetting::Set("app.rsa_public_key", keys.public_pem);
  appsetting::Set("app.password", *helper::HashPassword("s3cret", 4));
  appsetting::Set("app.login", "operator@example.com");
  // The template path is absolute, built from the source directory, so the suite does not depend
  // on its working directory.
  appsetting::Set("server.template_dir", std::string(ZELVORA_SOURCE_DIR) + "/resources/template");
  appserver::web::ConfigureTemplates(std::string(ZELVORA_SOURCE_DIR) + "/resources/template",
                                     appserver::web::TemplateReload::kNever);
  // Runtime state and login limits outlive a fixture object, so they are cleared here; otherwise
  // failed logins in one test could block the next.
  state::ResetForTest();
  appserver::api::authrouter::ResetLoginLimits();
}

void AppServerFixture::TearDown() {
  // The server runs on the router, so it goes first, and the database closes only after both are
  // gone.
  server_.reset();
  router_.reset();
  orm::Close();
}

void AppServerFixture::StartServer() {
  router_ = std::make_unique<appserver::Router>(appserver::BuildRouter());
  server_ = std::make_unique<RunningServer>(*router_);
  ASSERT_EQ(server_->error(), "");
}

// Reads the settings at each call, so a cookie taken before a test changes the session no longer
// matches.
std::string AppServerFixture::SessionCookie() const {
  return "_rivoza_token=" + utils::SettingOrEmpty("app.web_session") +
         "; _rivoza_fp=" + utils::SettingOrEmpty("app.web_fingerprint");
}

std::string AppServerFixture::ApiKey() const {
  return utils::SettingOrEmpty("app.device_api_key");
}

}  // namespace zelvora::testing
