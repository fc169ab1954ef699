// tests/unit/http/dataapi_fixture.cpp: see dataapi_fixture.hpp.
#include "dataapi_fixture.hpp"

#include "helper/random.hpp"
#include "modules/appserver/appserver.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/utils/access.hpp"

namespace zelvora::testing {

// Gives tests a signed-in identity and sends requests under it, on the fixed SQLite fixture or on
// a chosen database backend. Credentials are random values stored as settings; SendAs reads them
// back for every request, so a changed setting takes effect on the next call. Both fixtures
// install the default settings first and then overwrite the credentials, and the server must be
// running before anything is sent.
void SetTestCredentials() {
  appsetting::Set("app.device_api_key", "test-key-" + helper::RandomString());
  appsetting::Set("app.web_session", helper::RandomString());
  appsetting::Set("app.web_fingerprint", helper::RandomString());
}

HttpReply SendAs(unsigned short port, const std::string& method, const std::string& target,
                 const std::string& body, As as, const std::string& content_type) {
  HttpCall call{.method = method, .target = target, .headers = {}, .body = body};
  if (!body.empty()) call.headers.emplace_back("Content-Type", content_type);
  // An anonymous call matches neither branch and goes out without credentials.
  if (as == As::kApiKey)
    call.headers.emplace_back("Authorization", "Bearer " + utils::SettingOrEmpty("app.device_api_key"));
  if (as == As::kSession)
    call.headers.emplace_back("Cookie", "_rivoza_token=" + utils::SettingOrEmpty("app.web_session") +
                                            "; _rivoza_fp=" + utils::SettingOrEmpty("app.web_fingerprint"));
  return Fetch(port, call);
}

void DataApiFixture::SetUp() {
  AppServerFixture::SetUp();
  SetTestCredentials();
}

nlohmann::json DataApiFixture::Call(const std::string& method, const std::string& target,
                                    const std::string& body, As as) {
  // Exceptions are turned off, so a reply that is not JSON gives a discarded value and the test
  // fails on its own comparison instead of on a parse error.
  return nlohmann::json::parse(Send(method, target, body, as).body, nullptr, false);
}

void BackendApiFixture::SetUp() {
  DatabaseFixture::SetUp();
  // A skip in the base SetUp only returns from that function. Without this check the code below
  // would go on to open a database that is not available.
  if (IsSkipped()) return;
  LoadConfig();
  OpenAndMigrate();
  appsetting::ResetForTest();
  appsetting::PrepareSettings();
  SetTestCredentials();
}

void BackendApiFixture::TearDown() {
  // Stops serving before the base class takes the database away.
  server_.reset();
  router_.reset();
  DatabaseFixture::TearDown();
}

void BackendApiFixture::StartServer() {
  router_ = std::make_unique<appserver::Router>(appserver::BuildRouter());
  server_ = std::make_unique<RunningServer>(*router_);
  ASSERT_EQ(server_->error(), "");
}

nlohmann::json BackendApiFixture::Call(const std::string& method, const std::string& target,
                                       const std::string& body, As as) {
  return nlohmann::json::parse(SendAs(server_->port(), method, target, body, as).body, nullptr, false);
}

}  // namespace zelvora::testing
